import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AgentList, type AgentListProps } from "../src/agents/AgentList";
import { agentCatalog, type AgentCatalogEntry } from "../src/agents/catalog";
import type { AgentPhase } from "../src/agents/detection";
import { actionLabel, formatInstalls, rowActionFor, runRowAction } from "../src/agents/rowActions";
import { agentDetection } from "./fixtures";

const detection = agentDetection;
const entry = (id: string) => agentCatalog.find((agent) => agent.id === id)!;

function renderList(overrides: Partial<AgentListProps> = {}) {
  const props: AgentListProps = {
    detections: {},
    phases: {},
    activeAgentId: "codex-desktop",
    installedOrder: [],
    busy: false,
    progress: 0,
    statusLine: null,
    onMain: vi.fn(),
    onReconnect: vi.fn(),
    onDiagnose: vi.fn(),
    onRestore: vi.fn(),
    ...overrides,
  };
  const view = render(<AgentList {...props} />);
  const rerender = (more: Partial<AgentListProps>) => view.rerender(<AgentList {...props} {...more} />);
  return Object.assign(props, { rerender });
}

const rowOf = (name: string) => screen.getByText(name).closest(".agentRow") as HTMLElement;
const hint = "未检测到，请先安装";

describe("agent rows", () => {
  it.each([
    ["installed, not configured", "claude-cli", { cliInstalled: true }, "一键接入", false],
    ["detected missing", "codex-desktop", {}, "下载", true],
    ["desktop agent with only its command line", "claude-desktop", { cliInstalled: true, configExists: true }, "下载", true],
    ["configured desktop agent", "codex-desktop", { desktopInstalled: true, configExists: true }, "打开应用", false],
    ["configured command line", "claude-cli", { cliInstalled: true, configExists: true }, "打开终端", false],
  ] as const)("%s offers its next step", (_case, id, found, label, hinted) => {
    renderList({ detections: { [id]: detection(id, found) } });
    const row = rowOf(entry(id).name);
    within(row).getByRole("button", { name: label });
    expect(within(row).queryByText(hint) !== null).toBe(hinted);
    // A configured agent gets the split button; everything else a single one.
    expect(within(row).queryByRole("button", { name: "更多操作" }) !== null).toBe(label.startsWith("打开"));
  });

  it("offers a download without the hint when the agent was never detected", () => {
    renderList();
    const row = rowOf("Codex 命令行");
    within(row).getByRole("button", { name: "下载" });
    expect(within(row).queryByText(hint)).toBeNull();
    within(row).getByText("5.4万次安装");
  });

  it("shows the four unsupported agents as coming soon, without an install count", () => {
    renderList();
    const soon = screen.getAllByRole("button", { name: "即将支持" });
    expect(soon).toHaveLength(4);
    for (const button of soon) {
      expect((button as HTMLButtonElement).disabled).toBe(true);
      expect(button.className).toBe("cta soon");
      expect(button.closest(".agentRow")!.textContent).not.toMatch(/次安装/);
    }
  });

  it("lists connected agents first, in the order first seen, then the rest in catalogue order", () => {
    renderList({ installedOrder: ["codex-cli", "unknown-agent", "claude-desktop"] });
    const names = Array.from(document.querySelectorAll(".agentName"), (node) => node.textContent);
    expect(names).toEqual([
      "Codex 命令行",
      "Claude 客户端",
      "Codex 客户端",
      "Claude Code 命令行",
      "OpenClaw",
      "Gemini CLI",
      "OpenCode",
      "Hermes",
    ]);
  });

  it.each([
    ["moves", false, { "Claude Code 命令行": "0 152px", "Codex 客户端": "0 -76px", "Claude 客户端": "0 -76px", "Codex 命令行": "" }],
    ["jumps with reduced motion", true, { "Claude Code 命令行": "", "Codex 客户端": "", "Claude 客户端": "" }],
  ] as const)("a reordered row starts where it stood: %s", (_case, reduced, offsets) => {
    // jsdom has no layout: stack the rows 76 px apart in document order, below whatever sits above.
    let above = 0;
    vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
      return this.parentElement ? above + Array.prototype.indexOf.call(this.parentElement.children, this) * 76 : 0;
    });
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query) => ({ matches: reduced, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
    );
    const list = renderList();
    // Something appearing above the list shifts every row, but only a new order moves them.
    above = 40;
    list.rerender({ progress: 30 });
    for (const name of Object.keys(offsets)) expect(rowOf(name).style.translate).toBe("");
    list.rerender({ installedOrder: ["claude-cli"] });
    for (const [name, offset] of Object.entries(offsets)) expect(rowOf(name).style.translate).toBe(offset);
  });

  it("draws the logo tile with its fit", () => {
    renderList();
    expect(rowOf("Codex 客户端").querySelector(".agentLogo")!.className).toBe("agentLogo fullBleed");
    const scaled = rowOf("Claude 客户端").querySelector(".agentLogo") as HTMLElement;
    expect(scaled.className).toBe("agentLogo");
    expect(scaled.style.getPropertyValue("--logo-scale")).toBe("0.92");
  });

  it("shows the active row's progress, step and outline while it works", () => {
    renderList({
      activeAgentId: "claude-cli",
      phases: { "claude-cli": "configuring" },
      detections: { "claude-cli": detection("claude-cli", { cliInstalled: true }) },
      progress: 47.6,
      statusLine: "步骤 1/2 · 正在写入模型配置",
    });
    const row = rowOf("Claude Code 命令行");
    expect(row.className).toBe("agentRow working");
    within(row).getByText("步骤 1/2 · 正在写入模型配置");
    expect(within(row).queryByText(/次安装/)).toBeNull();
    within(row).getByText("48%");
    expect((row.querySelector(".installBar") as HTMLElement).style.width).toBe("47.6%");
    expect(row.querySelectorAll(".logoRing .ringTrack, .logoRing .ringArc")).toHaveLength(2);
    const button = within(row).getByRole("button", { name: "接入中" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.className).toBe("cta configuring");
    expect(button.querySelector(".ctaSpinner")).not.toBeNull();
    // Resting rows carry none of it, and never the active row's step text.
    const resting = rowOf("Codex 客户端");
    expect(resting.className).toBe("agentRow");
    expect(resting.querySelector(".logoRing, .installTrack, .installPct, .stepStatus")).toBeNull();
  });

  it("disables every button and the caret while a flow runs", () => {
    renderList({
      busy: true,
      detections: {
        "codex-desktop": detection("codex-desktop", { desktopInstalled: true, configExists: true }),
        "claude-cli": detection("claude-cli", { cliInstalled: true }),
      },
    });
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent || b.getAttribute("aria-label"))).toContain("更多操作");
    for (const button of buttons) expect((button as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("row menu", () => {
  const configured = { "codex-desktop": detection("codex-desktop", { desktopInstalled: true, configExists: true }) };

  function openMenu() {
    const props = renderList({ detections: configured });
    const caret = screen.getByRole("button", { name: "更多操作" });
    caret.getBoundingClientRect = () => ({ top: 100, bottom: 132, left: 600, right: 630, width: 30, height: 32, x: 600, y: 100, toJSON() {} });
    fireEvent.click(caret);
    return { props, caret };
  }

  it("opens in the page body under the caret, right edges aligned", () => {
    const { caret } = openMenu();
    expect(caret.getAttribute("aria-expanded")).toBe("true");
    const menu = screen.getByRole("menu");
    expect(menu.parentElement).toBe(document.body);
    expect(document.querySelector(".agentList")!.contains(menu)).toBe(false);
    // The menu's style sheet shifts it left by its own width from this point.
    expect(menu.style.top).toBe("138px");
    expect(menu.style.left).toBe("630px");
  });

  it.each([
    ["重新接入", "onReconnect"],
    ["断开 Kavuro", "onRestore"],
    ["状态诊断", "onDiagnose"],
  ] as const)("%s runs its action and closes the menu", (item, action) => {
    const { props, caret } = openMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    expect(props[action]).toHaveBeenCalledWith(entry("codex-desktop"));
    for (const other of ["onReconnect", "onRestore", "onDiagnose", "onMain"] as const) {
      if (other !== action) expect(props[other]).not.toHaveBeenCalled();
    }
    expect(screen.queryByRole("menu")).toBeNull();
    expect(caret.getAttribute("aria-expanded")).toBe("false");
  });

  it("closes on a click beside it, running nothing", () => {
    const { props } = openMenu();
    fireEvent.click(document.querySelector(".ctaMenuBackdrop")!);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.querySelector(".ctaMenuBackdrop")).toBeNull();
    expect(props.onReconnect).not.toHaveBeenCalled();
    expect(props.onRestore).not.toHaveBeenCalled();
    expect(props.onDiagnose).not.toHaveBeenCalled();
  });

  it("runs the main action from the split button's main part", () => {
    const props = renderList({ detections: configured });
    fireEvent.click(screen.getByRole("button", { name: "打开应用" }));
    expect(props.onMain).toHaveBeenCalledWith(entry("codex-desktop"));
  });
});

describe("row texts and dispatch", () => {
  it.each([
    [128000, "12.8万次安装"],
    [10000, "1万次安装"],
    [96000, "9.6万次安装"],
    [9999, "9,999次安装"],
    [1000, "1,000次安装"],
    [999, "999次安装"],
  ])("formatInstalls(%i) is %s", (n, text) => {
    expect(formatInstalls(n)).toBe(text);
  });

  const phaseTable: [AgentPhase, boolean, string, string, ReturnType<typeof rowActionFor>][] = [
    // phase, detected installed, label (desktop agent), label (command line), action
    ["awaiting", false, "一键接入", "一键接入", "connect"],
    ["installed", true, "打开应用", "打开终端", "open"],
    ["installing", false, "安装中", "安装中", null],
    ["configuring", true, "接入中", "接入中", null],
    ["diagnosing", true, "诊断中", "诊断中", null],
    ["failed", true, "重新接入", "重新接入", "connect"],
    ["idle", true, "一键接入", "一键接入", "connect"],
    ["idle", false, "下载", "下载", "install"],
  ];

  it.each(phaseTable)("%s (installed: %s) reads %s / %s and runs %s", (phase, installed, desktop, cli, action) => {
    expect(actionLabel(entry("claude-desktop"), phase, installed)).toBe(desktop);
    expect(actionLabel(entry("codex-cli"), phase, installed)).toBe(cli);
    expect(rowActionFor(phase, installed)).toBe(action);
  });

  it("reports the click before running the chosen action, and runs nothing while working", () => {
    const order: string[] = [];
    const handlers = {
      report: vi.fn((event: string) => void order.push(event)),
      connect: vi.fn(() => void order.push("connect")),
      open: vi.fn(() => void order.push("open")),
      install: vi.fn(() => void order.push("install")),
    };
    const agent: AgentCatalogEntry = entry("claude-cli");
    expect(runRowAction(agent, "idle", false, handlers)).toBe("install");
    expect(order).toEqual(["desktop.agent_action_clicked", "install"]);
    expect(handlers.report).toHaveBeenCalledWith("desktop.agent_action_clicked", {
      agentId: "claude-cli",
      agentName: "Claude Code 命令行",
      supported: true,
      phase: "idle",
    });
    expect(handlers.install).toHaveBeenCalledWith(agent);

    order.length = 0;
    expect(runRowAction(agent, "configuring", true, handlers)).toBeNull();
    expect(order).toEqual(["desktop.agent_action_clicked"]);
  });
});
