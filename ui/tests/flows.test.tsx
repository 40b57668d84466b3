import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { agentCatalog, type AgentCatalogEntry } from "../src/agents/catalog";
import { commandClient } from "../src/client/commandClient";
import { routerEnvironment } from "../src/config";
import { AgentFlowDialogs } from "../src/flows/AgentFlowDialogs";
import { progressTarget } from "../src/flows/progress";
import { isInsufficientBalance, useAgentFlows, type AgentFlows } from "../src/flows/useAgentFlows";
import type { AgentDetectionResult, LoginResult, WalletBalanceResult } from "../src/records";
import { SessionProvider, useSession, type EventContext } from "../src/session/SessionProvider";
import { BannerView } from "../src/ui/Banner";
import { agentDetection } from "./fixtures";
import { fail, installBridge, type Handler, type MockBridge } from "./mockBridge";

const agent = (id: string) => agentCatalog.find((entry) => entry.id === id) as AgentCatalogEntry;
const account: LoginResult = { apiKey: "sk-belvo-abc", authToken: "tok", userId: "u1" };

const detection = (agentId: string, found: Partial<AgentDetectionResult> = {}) =>
  agentDetection(agentId, { platform: "darwin", ...found });
const installedNow = (agentId: string) => detection(agentId, { cliInstalled: true, desktopInstalled: true });
const configuredNow = (agentId: string) =>
  detection(agentId, { cliInstalled: true, desktopInstalled: true, configExists: true });

const written = { configPath: "/h/.codex/config.toml", apiBaseUrl: "https://api.kavuro.com/v1", envPersistence: [] };
const smokeOk = { ok: true, status: 200, message: "ok" };

interface Reported {
  event: string;
  properties: Record<string, unknown>;
  context: EventContext;
}

interface Setup {
  account?: LoginResult | null;
  wallet?: WalletBalanceResult | null;
  handlers?: Record<string, Handler>;
}

let flows: AgentFlows;

// The main screen's part of the state around the hook under test, inside the real session provider.
function FlowsUnderTest({ spies }: { spies: Spies }) {
  const { banner, clearBanner } = useSession();
  const [detections, setDetections] = useState<Record<string, AgentDetectionResult>>({});
  const [busy, setBusy] = useState(false);
  flows = useAgentFlows({
    detections,
    setDetections,
    setBusy,
    openContact: spies.openContact,
    detectCodexAtEntry: () => commandClient.detectCodex(),
  });
  return (
    <>
      {banner && <BannerView banner={banner} onClose={clearBanner} />}
      <output data-testid="busy">{String(busy)}</output>
      <AgentFlowDialogs
        flows={flows}
        busy={busy}
        contactQrSrc="contact-qr.png"
        openContact={spies.openContact}
        openTopUp={spies.openTopUp}
      />
    </>
  );
}

interface Spies {
  openContact: () => void;
  openTopUp: (source: string) => void;
}

// The account comes back as the saved session and its wallet from the service, as at start-up.
async function mount(setup: Setup = {}) {
  const who = setup.account === undefined ? account : setup.account;
  const wallet = setup.wallet === undefined ? { balance: 5, currency: "CNY" } : setup.wallet;
  const bridge = installBridge({
    load_login_session: () => who,
    get_wallet_balance: wallet ? () => wallet : fail("wallet unavailable"),
    detect_agent: ({ agentId }) => installedNow(String(agentId)),
    detect_codex: () => ({ platform: "darwin", native: {} }),
    open_agent_install: () => ({ installed: true, installedByInstaller: false, requiresManualAction: false, message: "", actions: [] }),
    install_codex_config: () => written,
    smoke_test: () => smokeOk,
    relaunch_agent: () => null,
    restore_agent_config: () => ({ restored: true, configPath: "/h/.codex/config.toml" }),
    detect_agent_env_conflicts: () => [],
    login_with_kavuro: () => ({ apiKey: "sk-belvo-new", userId: "u9" }),
    ...setup.handlers,
  });
  const log: Reported[] = [];
  const spies: Spies = { openContact: vi.fn(), openTopUp: vi.fn() };
  render(
    <SessionProvider sendEvent={(event, properties, context) => log.push({ event, properties, context })}>
      <FlowsUnderTest spies={spies} />
    </SessionProvider>,
  );
  await settle();
  // What the tests look at is what the flows call, not the start-up's own calls.
  bridge.calls.length = 0;
  const event = (name: string) => {
    const found = log.find((entry) => entry.event === name);
    if (!found) throw new Error(`no event ${name}; sent: ${log.map((entry) => entry.event).join(", ")}`);
    return found.properties;
  };
  return { bridge, log, spies, event, events: () => log.map((entry) => entry.event) };
}

// Lets pending bridge answers land, then moves the clock.
const settle = (ms = 0) =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

const run = async (start: () => Promise<void>, ms = 0) => {
  act(() => void start());
  await settle(ms);
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve, handler: () => promise };
}

const dialog = (name: string) => screen.getByRole("dialog", { name });
const clickIn = (box: HTMLElement, name: string) => fireEvent.click(within(box).getByRole("button", { name }));
const phaseOf = (id: string) => flows.phases[id] ?? "idle";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("progress of the active row", () => {
  it.each([
    ["configure", [48, 96], 2],
    ["install", [32, 64, 96], 3],
    ["diagnose", [24, 48, 72, 96], 4],
  ] as const)("%s steps head for their share of 96", (_, targets, count) => {
    expect(targets.map((_, i) => progressTarget(i + 1, count))).toEqual(targets);
    expect(progressTarget(0, count)).toBe(12);
  });

  it("creeps toward 48 then 96 in a connect, turns slow after 18 s and ends at 100; the next flow starts at its first target", async () => {
    const install = deferred<typeof written>();
    const smoke = deferred<unknown>();
    const { bridge } = await mount({ handlers: { install_codex_config: install.handler, smoke_test: smoke.handler } });
    await run(() => flows.connectAgent(agent("claude-cli")), 120);
    expect(flows.statusLine).toBe("步骤 1/2 · 正在写入模型配置");
    expect(flows.progress).toBeGreaterThan(0);

    await settle(17_000);
    expect(flows.progress).toBeGreaterThan(40);
    expect(flows.progress).toBeLessThanOrEqual(48);
    expect(flows.statusLine).toBe("步骤 1/2 · 正在写入模型配置");
    await settle(1_000);
    expect(flows.statusLine).toBe("步骤 1/2 · 正在写入模型配置，网络较慢请稍候…");

    install.resolve(written);
    await settle(120);
    expect(flows.statusLine).toBe("步骤 2/2 · 正在验证模型连接");
    await settle(60_000);
    expect(flows.progress).toBeGreaterThan(90);
    expect(flows.progress).toBeLessThanOrEqual(96);

    smoke.resolve(smokeOk);
    await settle();
    expect(phaseOf("claude-cli")).toBe("installed");
    expect(flows.progress).toBe(100);
    expect(flows.statusLine).toBeNull();

    fireEvent.click(within(dialog("接入成功")).getByRole("button", { name: "我知道了" }));
    bridge.on("install_codex_config", () => new Promise(() => undefined));
    await run(() => flows.connectAgent(agent("claude-cli")), 120);
    // A new flow starts from where the last one stood, capped at its first target.
    expect(flows.progress).toBe(48);
    expect(flows.statusLine).toBe("步骤 1/2 · 正在写入模型配置");
  });
});

describe("connect and configure", () => {
  it.each([
    ["status 402", { ok: false, status: 402, message: "payment required" }],
    ["errorCode 402", { ok: false, errorCode: 402, message: "x" }],
    ["errorType insufficient_balance", { ok: false, errorType: "insufficient_balance", message: "x" }],
    ["a message with 余额不足", { ok: false, status: 400, message: "账户余额不足" }],
    ["Insufficient Balance in any case", { ok: false, message: "Insufficient Balance" }],
  ])("a smoke test short of balance (%s) connects the agent", async (_, smoke) => {
    const { event } = await mount({ handlers: { smoke_test: () => smoke } });
    await run(() => flows.connectAgent(agent("claude-cli")));
    expect(dialog("接入成功").textContent).toContain("Kavuro 已成功接入 Claude Code 命令行，快去试试吧！");
    expect(phaseOf("claude-cli")).toBe("installed");
    expect(event("install.succeeded")).toMatchObject({ smokeOk: false, insufficientBalanceAccepted: true });
    expect(screen.getByTestId("busy").textContent).toBe("false");
  });

  it.each([
    [
      "a smoke test failing otherwise",
      { smoke_test: () => ({ ok: false, status: 500, message: "upstream 500" }) },
      "配置已写入，但测试请求失败:upstream 500",
    ],
    ["a failing config write", { install_codex_config: fail("network unreachable") }, "网络连接异常，请检查网络后重试。"],
  ])("%s opens the failure dialog without the detail", async (_, handlers, reason) => {
    const { bridge, event, events } = await mount({ handlers });
    await run(() => flows.connectAgent(agent("codex-cli")));
    const box = dialog("接入失败");
    expect(box.textContent).not.toContain("500");
    expect(box.textContent).not.toContain("网络");
    expect(phaseOf("codex-cli")).toBe("failed");
    expect(flows.step).toBe(0);
    expect(flows.progress).toBe(0);
    expect(event("install.failed")).toMatchObject({ agentId: "codex-cli", model: "gpt-5.5", reason });
    expect(event("desktop.agent_configure_failed")).toMatchObject({ reason });
    expect(events().indexOf("install.failed") + 1).toBe(events().indexOf("desktop.agent_configure_failed"));
    expect(bridge.callsOf("restore_agent_config")).toHaveLength(0);

    // Reconnecting writes the configuration again.
    clickIn(box, "重新接入");
    await settle();
    expect(bridge.callsOf("install_codex_config")).toHaveLength(2);
  });

  it("a connect without a key signs in through the browser, yet every event keeps the context of the start", async () => {
    const { bridge, log } = await mount({ account: null });
    await run(() => flows.connectAgent(agent("claude-cli")));
    expect(bridge.callsOf("login_with_kavuro")).toEqual([{ siteUrl: routerEnvironment.siteUrl }]);
    expect(bridge.callsOf("install_codex_config")[0].options).toEqual({
      agentId: "claude-cli",
      target: "native",
      siteUrl: routerEnvironment.siteUrl,
      apiKey: "sk-belvo-new",
      model: "claude-sonnet-4-6",
    });
    expect(bridge.callsOf("smoke_test")[0].options).toEqual({
      apiBaseUrl: written.apiBaseUrl,
      apiKey: "sk-belvo-new",
      model: "claude-sonnet-4-6",
    });
    expect(log.map((entry) => entry.event)).toEqual([
      "desktop.agent_open_clicked",
      "desktop.agent_open_detected",
      "desktop.agent_configure_started",
      "desktop.agent_config_written",
      "install.succeeded",
      "desktop.agent_configure_succeeded",
    ]);
    for (const entry of log) {
      expect(entry.context).toEqual({ account: null, activeAgentId: "codex-desktop", activePhase: "idle" });
      expect(entry.properties.agentId).toBe("claude-cli");
    }
    expect(log[2].properties.hasAccount).toBe(false);
    expect(flows.activeAgentId).toBe("claude-cli");
  });

  it("a missing app opens the not-detected dialog, whose download button installs the same agent", async () => {
    const { bridge, event } = await mount({ handlers: { detect_agent: ({ agentId }) => detection(String(agentId)) } });
    await run(() => flows.connectAgent(agent("claude-desktop")));
    expect(phaseOf("claude-desktop")).toBe("awaiting");
    expect(event("desktop.agent_open_blocked")).toMatchObject({
      agentId: "claude-desktop",
      reason: "agent_not_installed",
      desktopInstalled: false,
      platform: "darwin",
    });
    const box = dialog("未检测到 Claude 客户端");
    fireEvent.click(within(box).getByRole("button", { name: "仍有问题？点此联系客服" }));
    expect(within(box).getByText("扫码联系客服，帮你快速解决安装问题")).toBeTruthy();
    expect(within(box).getByAltText("扫码联系客服").getAttribute("src")).toBe("contact-qr.png");
    expect(flows.notDetectedContactView).toBe(true);
    clickIn(box, "返回");
    clickIn(box, "下载应用");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(flows.notDetectedContactView).toBe(false);
    await settle();
    expect(bridge.callsOf("open_agent_install")).toEqual([{ agentId: "claude-desktop" }]);
  });

  it("a failing detection puts the row back to idle with 打开失败", async () => {
    const { event } = await mount({ handlers: { detect_agent: fail("Command detect_agent not found") } });
    await run(() => flows.connectAgent(agent("codex-desktop")));
    expect(screen.getByText("打开失败")).toBeTruthy();
    expect(phaseOf("codex-desktop")).toBe("idle");
    expect(flows.step).toBe(0);
    expect(event("desktop.agent_open_failed").errorMessage).toBe("Command detect_agent not found");
    expect(screen.getByTestId("busy").textContent).toBe("false");
  });
});

describe("install", () => {
  it.each([
    [true, "desktop.agent_install_completed", { agentId: "claude-cli", agentName: "Claude Code 命令行", requiresManualAction: true }],
    [false, "desktop.agent_already_installed", { agentId: "claude-cli", requiresManualAction: true }],
  ])("an installed answer (by installer %s) reports %s and continues with step 2 of 3", async (byInstaller, name, properties) => {
    const install = deferred<typeof written>();
    const answer = { installed: true, installedByInstaller: byInstaller, requiresManualAction: true, message: "", actions: [] };
    const { event } = await mount({ handlers: { open_agent_install: () => answer, install_codex_config: install.handler } });
    await run(() => flows.startInstall(agent("claude-cli")));
    expect(event(name)).toEqual(properties);
    expect(flows.statusLine).toBe("步骤 2/3 · 正在写入模型配置");
    install.resolve(written);
    await settle();
    expect(phaseOf("claude-cli")).toBe("installed");
  });

  const notInstalled = { installed: false, installedByInstaller: false, requiresManualAction: true, message: "", actions: [] };

  it("an install page opened for Claude leaves the row awaiting under a sticky note", async () => {
    const { event } = await mount({
      handlers: { open_agent_install: () => notInstalled, detect_agent: ({ agentId }) => detection(String(agentId)) },
    });
    await run(() => flows.startInstall(agent("claude-desktop")));
    expect(phaseOf("claude-desktop")).toBe("awaiting");
    expect(screen.getByText("Claude 客户端 安装说明已打开")).toBeTruthy();
    expect(
      screen.getByText("请按页面完成安装；安装完成后回到这里点击「一键接入」，应用会先检测安装状态再写入 Kavuro 配置。"),
    ).toBeTruthy();
    expect(event("desktop.agent_download_opened")).toEqual({
      agentId: "claude-desktop",
      agentName: "Claude 客户端",
      platform: expect.any(String),
    });
    // A connect clears only passing notes.
    await run(() => flows.connectAgent(agent("claude-desktop")));
    expect(screen.getByRole("dialog", { name: "未检测到 Claude 客户端" })).toBeTruthy();
    expect(screen.getByText("Claude 客户端 安装说明已打开")).toBeTruthy();
  });

  it("the Codex download note re-opens the OpenAI page and offers the contact dialog", async () => {
    const { bridge, log, spies } = await mount({ handlers: { open_agent_install: () => notInstalled } });
    await run(() => flows.startInstall(agent("codex-desktop")));
    expect(screen.getByText("Codex已在浏览器内开始下载，请完成后续安装。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "OpenAI官网" }));
    await settle();
    expect(bridge.callsOf("open_agent_install")).toHaveLength(2);
    expect(log.at(-1)?.properties).toEqual({ agentId: "codex-desktop", agentName: "Codex 客户端", source: "banner_link" });
    expect(phaseOf("codex-desktop")).toBe("awaiting");
    fireEvent.click(screen.getByRole("button", { name: "点击这里联系客服" }));
    expect(spies.openContact).toHaveBeenCalledOnce();

    bridge.on("open_agent_install", fail("Permission denied"));
    fireEvent.click(screen.getByRole("button", { name: "OpenAI官网" }));
    await settle();
    expect(screen.getByText("打开下载页失败")).toBeTruthy();
    expect(phaseOf("codex-desktop")).toBe("awaiting");
  });

  it("a failing installer shows 安装失败 and stops the progress", async () => {
    const { event } = await mount({ handlers: { open_agent_install: fail("spawn failed") } });
    await run(() => flows.startInstall(agent("codex-cli")), 1_000);
    expect(screen.getByText("安装失败")).toBeTruthy();
    expect(phaseOf("codex-cli")).toBe("idle");
    expect([flows.step, flows.progress, flows.statusLine]).toEqual([0, 0, null]);
    expect(event("desktop.agent_download_failed")).toEqual({
      agentId: "codex-cli",
      agentName: "Codex 命令行",
      errorMessage: "spawn failed",
    });
    expect(screen.getByTestId("busy").textContent).toBe("false");
  });
});

describe("opening an agent", () => {
  const mockAccount: LoginResult = { apiKey: "sk-belvo-mock-1" };
  it.each([
    ["a balance of exactly 0.1", account, { balance: 0.1, currency: "CNY" }, "codex-desktop", true, null, null],
    ["an unknown balance", account, { balance: null, currency: "CNY" }, "codex-desktop", true, null, null],
    ["a balance of 0.09", account, { balance: 0.09, currency: "CNY" }, "codex-desktop", false, null, "insufficient_balance"],
    ["no wallet (terminal)", account, null, "claude-cli", false, ["余额未加载", "请刷新余额后再打开终端。"], "wallet_not_loaded"],
    ["no wallet (app)", account, null, "claude-desktop", false, ["余额未加载", "请刷新余额后再打开应用。"], "wallet_not_loaded"],
    ["a mock key without wallet", mockAccount, null, "codex-cli", false, null, null],
    ["a mock key with a wallet", mockAccount, { balance: 3, currency: "USD" }, "codex-cli", true, null, null],
    ["no account", null, { balance: 3, currency: "USD" }, "codex-desktop", false, ["打开失败", "请先登录后再打开应用。"], "not_logged_in"],
  ] as const)("with %s", async (_, who, wallet, id, opens, banner, reason) => {
    const { bridge, log } = await mount({ account: who, wallet });
    await run(() => flows.openAgent(agent(id)));
    expect(phaseOf(id)).toBe("installed");
    expect(bridge.callsOf("relaunch_agent")).toEqual(opens ? [{ agentId: id }] : []);
    const blocked = log.filter((entry) => entry.event === "desktop.agent_open_blocked");
    expect(blocked.map((entry) => entry.properties.reason)).toEqual(reason ? [reason] : []);
    if (banner) {
      expect(screen.getByText(banner[0])).toBeTruthy();
      expect(screen.getByText(banner[1])).toBeTruthy();
    } else {
      expect(screen.queryByRole("alert")).toBeNull();
    }
    expect(screen.queryByRole("dialog", { name: "钱包余额不足" }) !== null).toBe(reason === "insufficient_balance");
  });

  it("the insufficient-balance dialog reports the balance and leads to the top-up page", async () => {
    const { spies, event } = await mount({ wallet: { balance: 0.09, currency: "USD" } });
    await run(() => flows.openAgent(agent("codex-desktop")));
    expect(event("desktop.agent_open_blocked")).toEqual({
      agentId: "codex-desktop",
      agentName: "Codex 客户端",
      source: "open_app_button",
      reason: "insufficient_balance",
      currency: "USD",
      balance: 0.09,
    });
    const box = dialog("钱包余额不足");
    expect(within(box).queryByRole("button", { name: "关闭" })).toBeNull();
    clickIn(box, "去充值");
    expect(spies.openTopUp).toHaveBeenCalledWith("open_app_balance_modal");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("disconnect", () => {
  it.each([
    ["claude-desktop", false, "已恢复到官方订阅套餐/初始配置状态。 如 Claude 客户端 仍显示旧状态，请退出并重新打开。"],
    ["claude-cli", true, "已恢复原配置。"],
  ])("%s with restored %s", async (id, restored, lead) => {
    const { event } = await mount({ handlers: { restore_agent_config: () => ({ restored, configPath: "/p/settings.json" }) } });
    await run(() => flows.disconnectAgent(agent(id)));
    expect(within(dialog("已断开 Kavuro")).getByText(lead)).toBeTruthy();
    expect(screen.getByText("已恢复到官方配置。")).toBeTruthy();
    expect(phaseOf(id)).toBe("failed");
    expect(event("desktop.agent_disconnect_completed")).toEqual({
      agentId: id,
      agentName: agent(id).name,
      restored,
      configPath: "/p/settings.json",
    });
  });

  it("Codex desktop is detected again, row then Codex, before its dialog opens", async () => {
    const codex = deferred<unknown>();
    const { bridge } = await mount({ handlers: { detect_codex: codex.handler } });
    await run(() => flows.disconnectAgent(agent("codex-desktop")));
    expect(bridge.calls.map((call) => call.cmd)).toEqual(["restore_agent_config", "detect_agent", "detect_codex"]);
    expect(bridge.callsOf("restore_agent_config")).toEqual([{ agentId: "codex-desktop", target: "native" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    codex.resolve({ platform: "darwin", native: {} });
    await settle();
    expect(dialog("已断开 Kavuro").textContent).toContain("如 Codex 客户端 仍显示旧状态");
  });

  it("a failed restore shows 恢复失败 and leaves the phase", async () => {
    const { event } = await mount({ handlers: { restore_agent_config: fail("Could not write /p: denied") } });
    await run(() => flows.openAgent(agent("claude-cli")));
    await run(() => flows.disconnectAgent(agent("claude-cli")));
    expect(screen.getByText("恢复失败")).toBeTruthy();
    expect(phaseOf("claude-cli")).toBe("installed");
    expect(event("desktop.agent_disconnect_failed").errorMessage).toBe("没有足够的权限完成操作，请检查系统权限设置。");
  });
});

describe("diagnosis", () => {
  const conflicts = [
    { varName: "ANTHROPIC_BASE_URL", varValue: "https://x***", sourceType: "process", sourcePath: "Process Environment" },
    { varName: "ANTHROPIC_API_KEY", varValue: "sk-***", sourceType: "shell", sourcePath: "/home/u/.zshrc:3" },
  ];
  const diagnose = async (bridge: MockBridge, id: string) => {
    await run(() => flows.diagnoseAgent(agent(id)));
    expect(flows.statusLine).toBe("步骤 1/4 · 检查本地安装状态");
    await settle(1_000);
    return bridge;
  };

  it.each([
    ["a passing test", smokeOk],
    ["a test short of balance", { ok: false, status: 402, message: "insufficient balance" }],
  ])("a connected agent with %s is in order", async (_, smoke) => {
    const { bridge, events, event } = await mount({
      handlers: { detect_agent: ({ agentId }) => configuredNow(String(agentId)), smoke_test: () => smoke },
    });
    await diagnose(bridge, "claude-cli");
    const box = dialog("状态诊断结果");
    expect(within(box).getByText("状态正常")).toBeTruthy();
    expect(within(box).getByText("Claude Code 命令行 当前未发现问题。")).toBeTruthy();
    expect(within(box).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "本地安装状态",
      "Kavuro 配置状态",
      "全局环境变量覆盖风险",
      "Kavuro 网关连通性",
    ]);
    expect(within(box).queryByText("诊断结果")).toBeNull();
    expect(within(box).queryByRole("button", { name: "重新接入" })).toBeNull();
    expect(events()).not.toContain("desktop.agent_diagnose_reported");
    expect(event("desktop.agent_diagnose_completed")).toEqual({
      agentId: "claude-cli",
      agentName: "Claude Code 命令行",
      ok: true,
      issueCount: 0,
    });
    expect(bridge.callsOf("smoke_test")[0].options).toEqual({
      apiBaseUrl: routerEnvironment.apiBaseUrl,
      apiKey: account.apiKey,
      model: "claude-sonnet-4-6",
    });
    expect([phaseOf("claude-cli"), flows.step, flows.progress]).toEqual(["installed", 0, 100]);
  });

  it("two global variables make one issue and are listed with their sources", async () => {
    const { bridge, event } = await mount({
      handlers: {
        detect_agent: ({ agentId }) => configuredNow(String(agentId)),
        detect_agent_env_conflicts: () => conflicts,
      },
    });
    await diagnose(bridge, "claude-cli");
    const box = dialog("状态诊断结果");
    const issue = "检测到 2 个全局环境变量可能覆盖 Belvo 写入的 Claude Code 命令行 配置，请检查后重启终端或应用。";
    expect(within(box).getByText("发现异常")).toBeTruthy();
    expect(within(box).getByText("Claude Code 命令行 诊断发现 1 个问题。")).toBeTruthy();
    expect(within(box).getByText(issue)).toBeTruthy();
    expect(within(box).getByText("诊断信息已上报服务器。")).toBeTruthy();
    const lines = within(box).getAllByRole("listitem").map((item) => item.textContent);
    expect(lines.slice(-2)).toEqual([
      "ANTHROPIC_BASE_URL = https://x***（当前进程环境）",
      "ANTHROPIC_API_KEY = sk-***（/home/u/.zshrc:3）",
    ]);
    expect(event("desktop.agent_diagnose_reported")).toMatchObject({ issues: [issue], configExists: true });
    expect(event("desktop.agent_diagnose_completed")).toMatchObject({ ok: false, issueCount: 1 });
    expect(phaseOf("claude-cli")).toBe("installed");

    clickIn(box, "重新接入");
    await settle();
    expect(bridge.callsOf("install_codex_config")).toHaveLength(1);
  });

  it("a failing environment scan ends the checks and is reported as the last issue", async () => {
    const { bridge, event, events } = await mount({
      account: null,
      handlers: { detect_agent_env_conflicts: fail("connection reset") },
    });
    await diagnose(bridge, "codex-desktop");
    const box = dialog("状态诊断结果");
    const failed = "诊断过程失败：网络连接异常，请检查网络后重试。";
    expect(within(box).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "本地安装状态",
      "Kavuro 配置状态",
      "全局环境变量覆盖风险",
      "未检测到 Kavuro 接入配置。",
      failed,
    ]);
    expect(within(box).getByText("诊断信息已上报服务器。")).toBeTruthy();
    expect(event("desktop.agent_diagnose_reported")).toEqual({
      agentId: "codex-desktop",
      agentName: "Codex 客户端",
      issues: ["未检测到 Kavuro 接入配置。", failed],
      checked: ["本地安装状态", "Kavuro 配置状态", "全局环境变量覆盖风险"],
      errorMessage: "网络连接异常，请检查网络后重试。",
    });
    expect(events()).not.toContain("desktop.agent_diagnose_completed");
    expect(bridge.callsOf("smoke_test")).toHaveLength(0);
    expect([phaseOf("codex-desktop"), flows.step]).toEqual(["idle", 0]);
  });

  it("without a key the gateway check names the missing sign-in; a missing app names the agent", async () => {
    const { bridge } = await mount({ account: null, handlers: { detect_agent: ({ agentId }) => detection(String(agentId)) } });
    await diagnose(bridge, "codex-cli");
    expect(within(dialog("状态诊断结果")).getAllByRole("listitem").slice(4).map((item) => item.textContent)).toEqual([
      "未检测到 Kavuro 接入配置。",
      "未检测到 Codex 命令行 命令行。",
      "当前客户端未恢复登录状态，无法验证 Kavuro 网关连通性。",
    ]);
  });
});

describe("isInsufficientBalance", () => {
  it("does not take other failures for a short balance", () => {
    expect(isInsufficientBalance({ ok: false, status: 401, errorCode: 401, errorType: "auth", message: "bad key" })).toBe(false);
  });
});
