import type { AgentDetectionResult } from "../src/records";

// A detection answer that found nothing, with what the test says it found.
export const agentDetection = (agentId: string, found: Partial<AgentDetectionResult> = {}): AgentDetectionResult => ({
  platform: "linux",
  agentId,
  agentName: agentId,
  available: true,
  cliInstalled: false,
  desktopInstalled: false,
  configExists: false,
  configPath: "",
  evidence: [],
  ...found,
});
