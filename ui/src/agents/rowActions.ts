// What a row's main button says and does, decided from the row's shown phase alone.
import { agentCatalog, openActionLabel, type AgentCatalogEntry } from "./catalog";
import type { AgentPhase } from "./detection";

export const workingPhases: readonly AgentPhase[] = ["installing", "configuring", "diagnosing"];
export const isWorkingPhase = (phase: AgentPhase) => workingPhases.includes(phase);

export const reconnectLabel = "重新接入";
export const comingSoonLabel = "即将支持";

export function actionLabel(agent: AgentCatalogEntry, phase: AgentPhase, detectedInstalled: boolean): string {
  switch (phase) {
    case "awaiting":
      return "一键接入";
    case "installed":
      return openActionLabel(agent.id);
    case "installing":
      return "安装中";
    case "configuring":
      return "接入中";
    case "diagnosing":
      return "诊断中";
    case "failed":
      return reconnectLabel;
    case "idle":
      return detectedInstalled ? "一键接入" : "下载";
  }
}

// 128000 → "12.8万次安装", 10000 → "1万次安装", 9999 → "9,999次安装".
export function formatInstalls(n: number): string {
  if (n >= 10000) return `${(n / 10000).toFixed(1).replace(/\.0$/, "")}万次安装`;
  return `${Math.round(n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",")}次安装`;
}

// Listed agents first, in the order they were first seen connected, then the rest in catalogue order.
export function orderAgents(installedOrder: readonly string[]): AgentCatalogEntry[] {
  const listed = installedOrder
    .map((id) => agentCatalog.find((agent) => agent.id === id))
    .filter((agent): agent is AgentCatalogEntry => agent !== undefined);
  return [...listed, ...agentCatalog.filter((agent) => !installedOrder.includes(agent.id))];
}

export type RowAction = "connect" | "open" | "install";

// Working phases have no action: their button is disabled.
export function rowActionFor(phase: AgentPhase, detectedInstalled: boolean): RowAction | null {
  switch (phase) {
    case "failed":
    case "awaiting":
      return "connect";
    case "installed":
      return "open";
    case "idle":
      return detectedInstalled ? "connect" : "install";
    default:
      return null;
  }
}

export interface RowActionHandlers {
  report: (event: string, properties: Record<string, unknown>) => void;
  connect: (agent: AgentCatalogEntry) => void;
  open: (agent: AgentCatalogEntry) => void;
  install: (agent: AgentCatalogEntry) => void;
}

// The main button of a row: the click is reported before anything else happens.
export function runRowAction(
  agent: AgentCatalogEntry,
  phase: AgentPhase,
  detectedInstalled: boolean,
  handlers: RowActionHandlers,
): RowAction | null {
  handlers.report("desktop.agent_action_clicked", {
    agentId: agent.id,
    agentName: agent.name,
    supported: agent.supported,
    phase,
  });
  const action = rowActionFor(phase, detectedInstalled);
  if (action) handlers[action](agent);
  return action;
}
