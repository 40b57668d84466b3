// What the detections say about each agent, and the order in which connected agents are listed.
import type { AgentDetectionResult } from "../records";
import { agentCatalog, isDesktopAgent, type AgentCatalogEntry } from "./catalog";

export type AgentPhase = "idle" | "awaiting" | "installing" | "configuring" | "diagnosing" | "installed" | "failed";

export type Detections = Readonly<Record<string, AgentDetectionResult>>;
export type Phases = Readonly<Record<string, AgentPhase>>;

export const supportedAgents: readonly AgentCatalogEntry[] = agentCatalog.filter((agent) => agent.supported);

export function isAgentInstalled(id: string, detection: AgentDetectionResult | undefined): boolean {
  if (!detection) return false;
  return isDesktopAgent(id) ? detection.desktopInstalled : detection.cliInstalled;
}

export function isAgentConfigured(id: string, detection: AgentDetectionResult | undefined): boolean {
  return detection?.configExists === true && isAgentInstalled(id, detection);
}

export function rowPhaseOf(id: string, phases: Phases, detections: Detections): AgentPhase {
  const stored = phases[id];
  if (stored && stored !== "idle") return stored;
  return isAgentConfigured(id, detections[id]) ? "installed" : "idle";
}

// Agents seen connected keep the place where they were first seen; newly connected ones are
// appended in catalogue order. Returns the same list when nothing is new.
export function nextInstalledOrder(order: readonly string[], phases: Phases, detections: Detections): readonly string[] {
  const added = agentCatalog
    .map((agent) => agent.id)
    .filter((id) => !order.includes(id) && (phases[id] === "installed" || isAgentConfigured(id, detections[id])));
  return added.length === 0 ? order : [...order, ...added];
}
