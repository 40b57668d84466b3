import { describe, expect, it } from "vitest";
import { isAgentConfigured, isAgentInstalled, nextInstalledOrder, rowPhaseOf, type Phases } from "../src/agents/detection";
import { agentDetection } from "./fixtures";

const detected = agentDetection;

describe("what a detection says about an agent", () => {
  it.each([
    ["never detected", "codex-cli", undefined, false, false],
    ["command line found", "codex-cli", { cliInstalled: true }, true, false],
    ["command line found and configured", "claude-cli", { cliInstalled: true, configExists: true }, true, true],
    // A desktop agent counts only its app: a configured command line alone offers the download.
    ["desktop agent with only its command line", "codex-desktop", { cliInstalled: true, configExists: true }, false, false],
    ["desktop app found and configured", "claude-desktop", { desktopInstalled: true, configExists: true }, true, true],
    ["configuration without the program", "claude-cli", { configExists: true }, false, false],
  ])("%s", (_, id, found, installed, configured) => {
    const detection = found ? detected(id, found) : undefined;
    expect(isAgentInstalled(id, detection)).toBe(installed);
    expect(isAgentConfigured(id, detection)).toBe(configured);
    expect(rowPhaseOf(id, {}, detection ? { [id]: detection } : {})).toBe(configured ? "installed" : "idle");
  });

  it("prefers a stored phase other than idle over the detection", () => {
    const detections = { "codex-cli": detected("codex-cli", { cliInstalled: true, configExists: true }) };
    expect(rowPhaseOf("codex-cli", { "codex-cli": "failed" }, detections)).toBe("failed");
    expect(rowPhaseOf("codex-cli", { "codex-cli": "idle" }, detections)).toBe("installed");
  });
});

describe("order of connected agents", () => {
  it("keeps the first connected agent on top and each later one below it, also after a disconnect", () => {
    const configured = (id: string) => detected(id, { cliInstalled: true, desktopInstalled: true, configExists: true });
    let order = nextInstalledOrder([], {}, { "codex-cli": configured("codex-cli") });
    expect(order).toEqual(["codex-cli"]);
    order = nextInstalledOrder(order, {}, { "codex-cli": configured("codex-cli"), "codex-desktop": configured("codex-desktop") });
    expect(order).toEqual(["codex-cli", "codex-desktop"]);
    const disconnected: Phases = { "codex-cli": "failed" };
    const same = nextInstalledOrder(order, disconnected, { "codex-desktop": configured("codex-desktop") });
    expect(same).toBe(order);
    expect(nextInstalledOrder(order, { "claude-cli": "installed", "claude-desktop": "installed" }, {})).toEqual([
      "codex-cli",
      "codex-desktop",
      "claude-desktop",
      "claude-cli",
    ]);
  });
});
