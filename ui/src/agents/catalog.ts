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

export const isDesktopAgent = (id: string) => id === "codex-desktop" || id === "claude-desktop";
export const isCliAgent = (id: string) => id === "codex-cli" || id === "claude-cli";

// The model written into an agent's configuration, and the one its test request asks for.
export const defaultModelFor = (agentId: string) =>
  agentId === "claude-cli" || agentId === "claude-desktop" ? "claude-sonnet-4-6" : "gpt-5.5";
export const smokeModelFor = defaultModelFor;

export const openActionLabel = (agentId: string) => (isCliAgent(agentId) ? "打开终端" : "打开应用");

// The steps each flow shows while it runs, in order.
export const stepLabels = {
  configure: ["正在写入模型配置", "正在验证模型连接"],
  install: ["正在准备安装", "正在写入模型配置", "正在验证模型连接"],
  diagnose: ["检查本地安装状态", "检查 Kavuro 配置", "检查全局环境变量", "检查 Kavuro 网关连接"],
} as const;
export type StepTable = keyof typeof stepLabels;
