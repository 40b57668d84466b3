// The agents the app knows, in display order. Only the supported ones are detected and configured.
import hermesLogo from "../../assets/hermes-agent.svg";
import openclawLogo from "../../assets/openclaw-color.svg";
import { claudeAppMark, claudeCodeMark, codexMark, geminiCliMark, opencodeMark } from "../ui/marks";

export interface AgentCatalogEntry {
  id: string;
  name: string;
  logo: string;
  fullBleed?: boolean;
  logoScale?: number;
  installs?: number;
  supported: boolean;
}

export const agentCatalog: readonly AgentCatalogEntry[] = [
  { id: "codex-desktop", name: "Codex 客户端", logo: codexMark, fullBleed: true, installs: 128000, supported: true },
  { id: "claude-desktop", name: "Claude 客户端", logo: claudeAppMark, logoScale: 0.92, installs: 73000, supported: true },
  { id: "claude-cli", name: "Claude Code 命令行", logo: claudeCodeMark, logoScale: 0.95, installs: 96000, supported: true },
  { id: "codex-cli", name: "Codex 命令行", logo: codexMark, fullBleed: true, installs: 54000, supported: true },
  { id: "openclaw", name: "OpenClaw", logo: openclawLogo, logoScale: 0.85, supported: false },
  { id: "gemini-cli", name: "Gemini CLI", logo: geminiCliMark, fullBleed: true, supported: false },
  { id: "opencode", name: "OpenCode", logo: opencodeMark, logoScale: 0.85, supported: false },
  { id: "hermes", name: "Hermes", logo: hermesLogo, logoScale: 0.95, supported: false },
];
