import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { friendlyError } from "../src/client/errors";
import { routerEnvironment } from "../src/config";
import type { LoginResult, ModelDiscountsResult, WalletBalanceResult } from "../src/records";
import { commonEventProperties, telemetryUserBlock, trackEvent, type TelemetryProperties } from "../src/telemetry/telemetry";
import { discountText, formatMoney } from "../src/wallet/money";
import { plainSiteAddress, sitePages } from "../src/wallet/sitePages";
import { inviteEngagedKey, useWallet, type Wallet } from "../src/wallet/useWallet";
import { WalletBalanceRow, WalletInviteButton } from "../src/wallet/WalletControls";
import { fail, installBridge, type Handler } from "./mockBridge";

const account: LoginResult = { apiKey: "sk-belvo-abc", authToken: "tok", userId: "u1", username: "kv_1" };
const wallet: WalletBalanceResult = { balance: 12.5, currency: "CNY" };
const discounts: ModelDiscountsResult = {
  gpt: { hasData: true, latestPct: 50 },
  claude: { hasData: true, latestPct: 35 },
  gemini: { hasData: false },
};

interface Context {
  account: LoginResult | null;
  activeAgentId: string;
  activePhase: string;
}

// Stands where the root component stands: owns account, wallet and toast, reports like it does.
let hook: Wallet;
let signOut: (() => void) | undefined;
let setPhase: ((phase: string) => void) | undefined;

function Host(props: { account: LoginResult | null; wallet?: WalletBalanceResult; forceLogout?: () => void; closeUserMenu?: () => void }) {
  const accountRef = useRef(props.account);
  const [current, setCurrent] = useState(props.wallet ?? null);
  const [toast, setToast] = useState("");
  const eventContext = useRef<Context>({ account: props.account, activeAgentId: "codex-desktop", activePhase: "idle" });
  signOut = () => {
    accountRef.current = null;
    eventContext.current = { ...eventContext.current, account: null };
  };
  setPhase = (phase) => {
    eventContext.current = { ...eventContext.current, activePhase: phase };
  };
  const reportEvent = (event: string, properties: TelemetryProperties = {}, context: Context = eventContext.current) =>
    trackEvent(routerEnvironment.siteUrl, event, {
      user: telemetryUserBlock(context.account),
      properties: commonEventProperties(context, properties),
    });
  hook = useWallet({
    accountRef,
    wallet: current,
    setWallet: setCurrent,
    discounts,
    forceLogout: props.forceLogout ?? (() => undefined),
    showToast: setToast,
    reportEvent,
    eventContext,
    closeUserMenu: props.closeUserMenu ?? (() => undefined),
  });
  return (
    <>
      <WalletInviteButton view={hook} />
      <WalletBalanceRow view={hook} wallet={current} discounts={discounts} />
      {toast && <div role="status">{toast}</div>}
    </>
  );
}

function start(handlers: Record<string, Handler>, props: Parameters<typeof Host>[0] = { account, wallet }) {
  const bridge = installBridge({ track_telemetry_event: () => null, ...handlers });
  const view = render(<Host {...props} />);
  return { bridge, view };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

const refreshButton = () => screen.getByRole("button", { name: "刷新余额" }) as HTMLButtonElement;
const amount = () => document.querySelector(".balanceBig")?.textContent;
const pill = () => document.querySelector(".discount")?.textContent;
const toastText = () => screen.queryByRole("status")?.textContent ?? "";
const walletEvents = (bridge: ReturnType<typeof installBridge>) => bridge.events().filter((e) => e.startsWith("desktop.wallet"));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("money and discount texts", () => {
  it.each([
    [null, "--"],
    [{ balance: 1234567.891, currency: "CNY" }, "¥1,234,567.89"],
    [{ balance: 12345.5, currency: "CNY" }, "¥12,345.50"],
    [{ balance: 0.1, currency: "USD" }, "$0.10"],
    [{ balance: 3, currency: "EUR" }, "EUR 3.00"],
    // The shell sends an unreadable balance as null: no made-up zero.
    [{ balance: null, currency: "CNY" }, "--"],
  ])("formats %j as %s", (value, text) => {
    expect(formatMoney(value)).toBe(text);
  });

  it.each([
    [{ hasData: true, latestPct: 35 }, "3.5折"],
    [{ hasData: true, latestPct: 50 }, "5折"],
    [{ hasData: true, latestPct: 12.34 }, "1.2折"],
    [{ hasData: true, latestPct: 5 }, "0.5折"],
    [{ hasData: true, latestPct: 0 }, "--"],
    [{ hasData: true, latestPct: -20 }, "--"],
    [{ hasData: true, latestPct: null }, "--"],
    [{ hasData: false, latestPct: 35 }, "--"],
  ])("writes the gpt summary %j as %s", (gpt, text) => {
    expect(discountText({ ...discounts, gpt }, "gpt")).toBe(text);
  });

  it("has no discount without discounts or without a provider", () => {
    expect(discountText(null, "gpt")).toBe("--");
    expect(discountText(discounts, null)).toBe("--");
  });

  it("shows the card's amount, or -- with no wallet", () => {
    installBridge();
    const view = render(<Host account={account} wallet={{ balance: 1234567.891, currency: "CNY" }} />);
    expect(amount()).toBe("¥1,234,567.89");
    view.unmount();
    render(<Host account={account} />);
    expect(amount()).toBe("--");
  });
});

describe("wallet refresh", () => {
  it("sends one request for two quick presses and stays disabled until 600 ms after the answer", async () => {
    vi.useFakeTimers();
    const answer = deferred<WalletBalanceResult>();
    const { bridge } = start({ get_wallet_balance: () => answer.promise });
    // Both presses land before the page redraws the button as disabled.
    act(() => {
      fireEvent.click(refreshButton());
      fireEvent.click(refreshButton());
    });
    await flush();
    expect(bridge.callsOf("get_wallet_balance")).toEqual([
      { options: { siteUrl: "https://kavuro.com/", authToken: "tok", apiKey: "sk-belvo-abc" } },
    ]);
    expect(refreshButton().disabled).toBe(true);
    expect(refreshButton().className).toBe("walletRefresh spinning");
    // The flow reports with the context it began with, even when the agent phase moved on meanwhile.
    setPhase?.("configuring");
    answer.resolve({ balance: 88, currency: "USD" });
    await flush();
    expect(amount()).toBe("$88.00");
    expect(toastText()).toBe("余额已更新");
    expect(bridge.event("desktop.wallet_refresh_succeeded").properties).toEqual({
      routerEnv: "prod",
      agentPhase: "idle",
      activeAgentId: "codex-desktop",
      currency: "USD",
      balance: 88,
    });
    await act(async () => void vi.advanceTimersByTime(599));
    expect(refreshButton().disabled).toBe(true);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(refreshButton().disabled).toBe(false);
    expect(refreshButton().className).toBe("walletRefresh");
    fireEvent.click(refreshButton());
    await flush();
    expect(bridge.callsOf("get_wallet_balance")).toHaveLength(2);
    expect(walletEvents(bridge)).toEqual([
      "desktop.wallet_refresh_started",
      "desktop.wallet_refresh_succeeded",
      "desktop.wallet_refresh_started",
      "desktop.wallet_refresh_succeeded",
    ]);
  });

  it.each([
    ["no account", null],
    ["an account without credentials", { apiKey: "", userId: "u1" }],
  ])("is refused with %s", async (_, who) => {
    const { bridge } = start({ get_wallet_balance: () => wallet }, { account: who });
    fireEvent.click(refreshButton());
    await flush();
    expect(bridge.callsOf("get_wallet_balance")).toHaveLength(0);
    expect(bridge.event("desktop.wallet_refresh_blocked").properties.reason).toBe("not_logged_in");
    expect(walletEvents(bridge)).toEqual(["desktop.wallet_refresh_blocked"]);
    expect(toastText()).toBe("请先登录后再刷新");
    expect(refreshButton().disabled).toBe(false);
  });

  it.each([
    ["an expired session signs out and says nothing", "HTTP 401 Unauthorized", 1, "", ["desktop.wallet_refresh_started"]],
    [
      "any other failure keeps the wallet and tells the user",
      "Wallet balance request failed: timed out",
      0,
      "余额刷新失败，请稍后再试",
      ["desktop.wallet_refresh_started", "desktop.wallet_refresh_failed"],
    ],
  ])("%s", async (_, failure, logouts, toast, events) => {
    const forceLogout = vi.fn();
    const { bridge } = start({ get_wallet_balance: fail(failure) }, { account, wallet, forceLogout });
    fireEvent.click(refreshButton());
    await flush();
    expect(forceLogout).toHaveBeenCalledTimes(logouts);
    expect(toastText()).toBe(toast);
    expect(walletEvents(bridge)).toEqual(events);
    expect(amount()).toBe("¥12.50");
  });

  it.each([
    ["an answer", (d: ReturnType<typeof deferred<WalletBalanceResult>>) => d.resolve({ balance: 99, currency: "CNY" })],
    ["an expired session", (d: ReturnType<typeof deferred<WalletBalanceResult>>) => d.reject("HTTP 401")],
  ])("drops %s that lands after the account signed out", async (_, settle) => {
    const forceLogout = vi.fn();
    const answer = deferred<WalletBalanceResult>();
    const { bridge } = start({ get_wallet_balance: () => answer.promise }, { account, wallet, forceLogout });
    fireEvent.click(refreshButton());
    await flush();
    signOut?.();
    settle(answer);
    await flush();
    expect(amount()).toBe("¥12.50");
    expect(forceLogout).not.toHaveBeenCalled();
    expect(toastText()).toBe("");
    expect(walletEvents(bridge)).toEqual(["desktop.wallet_refresh_started"]);
  });
});

describe("live discounts", () => {
  it("follows the hovered provider and falls back to GPT", () => {
    start({});
    expect(pill()).toBe("实时折扣：GPT 5折");
    const claude = screen.getByRole("button", { name: "Claude" });
    fireEvent.pointerEnter(claude);
    expect(pill()).toBe("实时折扣：Claude 3.5折");
    fireEvent.pointerLeave(claude);
    expect(pill()).toBe("实时折扣：GPT 5折");
    fireEvent.pointerEnter(screen.getByRole("button", { name: "Gemini" }));
    expect(pill()).toBe("实时折扣：Gemini --");
  });
});

describe("site pages", () => {
  // Under a site served below a path, the top-up and chart stay below it while the others go to the root.
  it.each([
    [sitePages.topUp, "https://example.test/app/dashboard?buy=1"],
    [sitePages.discountChart, "https://example.test/app/#live-discounts"],
    [sitePages.share, "https://example.test/share"],
  ])("resolves the plain address of %j", (page, address) => {
    expect(plainSiteAddress(page, "https://example.test/app/")).toBe(address);
  });

  const signedIn = { siteUrl: "https://kavuro.com/", authToken: "tok", userId: "u1", username: "kv_1" };

  it.each([
    ["the top-up button", () => fireEvent.click(screen.getByRole("button", { name: "充值" })), "/dashboard?buy=1", ["dashboard_buy"], "https://kavuro.com/dashboard?buy=1"],
    ["the discount pill", () => fireEvent.click(document.querySelector(".discount")!), "/#live-discounts", ["discount_chart"], "https://kavuro.com/#live-discounts"],
    ["a model avatar", () => fireEvent.click(screen.getByRole("button", { name: "Gemini" })), "/#live-discounts", ["discount_chart"], "https://kavuro.com/#live-discounts"],
    ["the dashboard item", () => void hook.openSitePath("/dashboard"), "/dashboard", ["dashboard"], "https://kavuro.com/dashboard"],
    ["the invite button", () => fireEvent.click(screen.getByRole("button", { name: "邀请返现" })), "/share", ["share"], "https://kavuro.com/share"],
  ])("%s opens %s signed in, else the plain address", async (_, press, path, pages, plain) => {
    // The shell answers a window when the browser was started.
    const opened = vi.spyOn(window, "open").mockImplementation(() => window);
    const { bridge } = start({ open_site_page: () => null });
    await act(async () => press());
    await flush();
    expect(bridge.callsOf("open_site_page")).toEqual([{ options: { ...signedIn, path } }]);
    expect(opened).not.toHaveBeenCalled();
    expect(bridge.callsOf("track_telemetry_event").flatMap((a) => {
      const payload = a.payload as { event: string; properties: { page?: string } };
      return payload.event === "desktop.external_page_opened" ? [payload.properties.page] : [];
    })).toEqual(pages);

    bridge.on("open_site_page", fail("Site page request failed: network unreachable"));
    await act(async () => press());
    await flush();
    expect(opened).toHaveBeenCalledWith(plain, "_blank");
    expect(toastText()).toBe("已打开浏览器：网络连接异常，请检查网络后重试。");
  });

  it("reports a top-up before trying to open it, with its source", async () => {
    const opened = vi.spyOn(window, "open").mockImplementation(() => window);
    const { bridge } = start({ open_site_page: fail("no browser") });
    await act(async () => hook.openTopUp("open_app_balance_modal"));
    const order = bridge.calls.map((c) =>
      c.cmd === "track_telemetry_event" ? (c.args.payload as { event: string }).event : c.cmd,
    );
    expect(order).toEqual(["billing.buy_modal_requested", "desktop.external_page_opened", "open_site_page"]);
    expect(bridge.event("billing.buy_modal_requested").properties.source).toBe("open_app_balance_modal");
    expect(opened).toHaveBeenCalledWith("https://kavuro.com/dashboard?buy=1", "_blank");
    expect(toastText().startsWith("已打开浏览器：")).toBe(true);
  });

  it("claims no opened browser when the plain address could not be opened either", async () => {
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    start({ open_site_page: fail("Could not open external URL: No such file or directory") });
    await act(async () => hook.openTopUp("open_app_balance_modal"));
    await flush();
    expect(opened).toHaveBeenCalledWith("https://kavuro.com/dashboard?buy=1", "_blank");
    expect(toastText()).not.toMatch(/^已打开浏览器/);
    expect(toastText()).toBe(friendlyError("Could not open external URL: No such file or directory"));
  });

  it("closes the user menu and names the user by id when the account has no user name", async () => {
    const closeUserMenu = vi.fn();
    const { bridge } = start({ open_site_page: () => null }, { account: { apiKey: "sk-belvo-abc", userId: "u9" }, closeUserMenu });
    await act(async () => hook.openSitePath("/dashboard"));
    expect(closeUserMenu).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("open_site_page")).toEqual([
      { options: { siteUrl: "https://kavuro.com/", path: "/dashboard", userId: "u9", username: "u9" } },
    ]);
  });
});

describe("invite button", () => {
  const invite = () => screen.getByRole("button", { name: "邀请返现" });

  it("marks itself engaged once, and starts engaged after a restart", async () => {
    const stored = vi.spyOn(Storage.prototype, "setItem");
    const { bridge, view } = start({ open_site_page: () => null });
    expect(invite().className).toBe("inviteBtn");
    expect(invite().title).toBe("邀请好友得返现");
    fireEvent.click(invite());
    await flush();
    expect(invite().className).toBe("inviteBtn engaged");
    fireEvent.click(invite());
    await flush();
    expect(stored.mock.calls.filter(([key]) => key === inviteEngagedKey)).toEqual([[inviteEngagedKey, "1"]]);
    expect(bridge.callsOf("open_site_page").map((a) => (a.options as { path: string }).path)).toEqual(["/share", "/share"]);
    view.unmount();
    render(<Host account={account} />);
    expect(invite().className).toBe("inviteBtn engaged");
  });

  it("works without storage: starts unengaged and still opens the page", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("storage disabled");
    });
    const { bridge } = start({ open_site_page: () => null });
    expect(invite().className).toBe("inviteBtn");
    fireEvent.click(invite());
    await flush();
    expect(invite().className).toBe("inviteBtn engaged");
    expect(bridge.callsOf("open_site_page")).toHaveLength(1);
  });
});
