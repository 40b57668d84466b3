import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { agentDetection } from "./fixtures";
import { fail, installBridge, type Handler } from "./mockBridge";

const account = { apiKey: "sk-belvo-abc", authToken: "tok", userId: "u1", username: "kv_1", keyId: "key1", billingMode: "wallet_payg" };
const wallet = { balance: 12.5, currency: "CNY" };
const discounts = { claude: { hasData: false }, gpt: { hasData: false }, gemini: { hasData: false } };
const codexDetection = {
  platform: "linux",
  native: { available: true, cliInstalled: true, desktopInstalled: false, configExists: false, configPath: "/h/.codex/config.toml", evidence: [] },
};

// A fresh start: no saved session, an empty clipboard; telemetry fails like an unbuilt command.
function start(handlers: Record<string, Handler> = {}) {
  const bridge = installBridge({
    load_login_session: () => null,
    "plugin:clipboard-manager|read_text": () => "",
    save_login_session: () => null,
    clear_login_session: () => null,
    get_wallet_balance: () => wallet,
    get_user_profile: () => ({ userId: "u1" }),
    get_model_discounts: () => discounts,
    detect_codex: () => codexDetection,
    detect_agent: ({ agentId }) => agentDetection(String(agentId)),
    ...handlers,
  });
  render(<App />);
  return bridge;
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("sign-in form", () => {
  it("keeps the phone's digits and flags a bad number once the field is left", async () => {
    start();
    await flush();
    type("手机号", "138 0013-8000");
    expect(field("手机号").value).toBe("13800138000");
    fireEvent.blur(field("手机号"));
    expect(screen.queryByText("手机号格式不正确，请输入 11 位大陆手机号")).toBeNull();
    type("手机号", "12800138000");
    expect(screen.queryByText("手机号格式不正确，请输入 11 位大陆手机号")).toBeNull();
    fireEvent.blur(field("手机号"));
    expect(screen.getByText("手机号格式不正确，请输入 11 位大陆手机号")).toBeTruthy();
    expect(screen.getByRole("button", { name: "获取验证码" })).toHaveProperty("disabled", true);
  });

  it.each([
    ["phone", "13800138000", "123", "请输入手机号和收到的验证码。"],
    ["phone", "12800138000", "1234", "请输入手机号和收到的验证码。"],
    ["email", "a@b", "123456", "请输入邮箱和收到的验证码。"],
  ])("blocks a %s sign-in with %j and code %j", async (method, identifier, code, text) => {
    const bridge = start();
    await flush();
    if (method === "email") click("邮箱");
    type(method === "phone" ? "手机号" : "邮箱", identifier);
    type("验证码", code);
    click("登录 / 注册");
    await flush();
    expect(screen.getByText("请填写完整")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(bridge.callsOf("login_with_verification_code")).toHaveLength(0);
    expect(bridge.event("desktop.login_blocked").properties).toEqual({
      routerEnv: "prod",
      agentPhase: "idle",
      activeAgentId: "codex-desktop",
      method,
      reason: "incomplete_form",
      hasInviteCode: false,
    });
  });

  it("counts down per method and shows each method's own countdown", async () => {
    vi.useFakeTimers();
    try {
      const bridge = start({ send_verification_code: () => ({ message: "sent", expiresInSeconds: 300 }) });
      await flush();
      type("手机号", "13800138000");
      click("获取验证码");
      await flush();
      expect(bridge.callsOf("send_verification_code")).toEqual([
        { options: { siteUrl: "https://kavuro.com/", loginMethod: "phone", identifier: "13800138000", countryCode: "86" } },
      ]);
      expect(screen.getByText("验证码已发送")).toBeTruthy();
      expect(screen.getByRole("button", { name: "60s" })).toHaveProperty("disabled", true);
      await act(async () => void vi.advanceTimersByTime(3000));
      expect(screen.getByRole("button", { name: "57s" })).toBeTruthy();
      click("邮箱");
      type("邮箱", "a@b.co");
      expect(screen.getByRole("button", { name: "获取验证码" })).toHaveProperty("disabled", false);
      await act(async () => void vi.advanceTimersByTime(2000));
      click("手机");
      expect(field("手机号").value).toBe("13800138000");
      expect(screen.getByRole("button", { name: "55s" })).toBeTruthy();
      expect(bridge.events()).toEqual([
        "desktop.app_started",
        "desktop.verification_code_requested",
        "desktop.verification_code_sent",
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("re-enables the code button at once when sending fails", async () => {
    const bridge = start({ send_verification_code: fail("Too many requests") });
    await flush();
    click("邮箱");
    type("邮箱", "a@b.co");
    click("获取验证码");
    await flush();
    expect(bridge.callsOf("send_verification_code")[0]).toEqual({
      options: { siteUrl: "https://kavuro.com/", loginMethod: "email", identifier: "a@b.co" },
    });
    expect(screen.getByText("发送失败")).toBeTruthy();
    expect(screen.getByText("操作过于频繁，请稍后再试。")).toBeTruthy();
    expect(screen.getByRole("button", { name: "获取验证码" })).toHaveProperty("disabled", false);
    expect(bridge.event("desktop.verification_code_failed").properties).toMatchObject({
      method: "email",
      errorMessage: "操作过于频繁，请稍后再试。",
    });
  });
});

describe("signing in", () => {
  it("adopts a code sign-in's account, saves it and shows the profile's phone", async () => {
    const bridge = start({
      "plugin:clipboard-manager|read_text": () => "邀请码：Q7-abc",
      login_with_verification_code: () => account,
      get_user_profile: () => ({ userId: "u1", username: "kv_1", phone: "#13800138000" }),
    });
    await flush();
    expect(field("邀请码（选填）").value).toBe("Q7-abc");
    expect(field("邀请码（选填）").placeholder).toBe("已自动填入");
    type("手机号", "13800138000");
    type("验证码", "12345");
    fireEvent.keyDown(field("验证码"), { key: "Enter" });
    await flush();
    expect(bridge.callsOf("login_with_verification_code")).toEqual([
      {
        options: {
          siteUrl: "https://kavuro.com/",
          loginMethod: "phone",
          identifier: "13800138000",
          countryCode: "86",
          verifyCode: "12345",
          inviteCode: "Q7-abc",
        },
      },
    ]);
    await waitFor(() => expect(bridge.callsOf("save_login_session")).toHaveLength(2));
    expect(bridge.callsOf("save_login_session")[0]).toEqual({ siteUrl: "https://kavuro.com/", account });
    expect(bridge.callsOf("save_login_session")[1]).toEqual({
      siteUrl: "https://kavuro.com/",
      account: { ...account, username: "13800138000" },
    });
    const succeeded = bridge.event("auth.login_succeeded");
    expect(succeeded.user).toEqual({ userId: "u1", authState: "authenticated", subscriptionType: "wallet_payg", hasPaidLocalClaudeOauth: null });
    expect(succeeded.properties).toEqual({
      routerEnv: "prod",
      method: "phone",
      billingMode: "wallet_payg",
      hasKeyId: true,
      hasInviteCode: true,
      source: "kavuro-desktop",
    });
    const events = bridge.events();
    expect(events.indexOf("desktop.login_succeeded")).toBe(events.indexOf("auth.login_succeeded") + 1);
    expect(bridge.event("desktop.login_succeeded").properties).not.toHaveProperty("source");
    click("账户菜单");
    expect(screen.getByRole("menuitem", { name: "复制账号名：13800138000" })).toBeTruthy();
  });

  it("shows a failed code sign-in and leaves the form usable", async () => {
    const bridge = start({ login_with_verification_code: fail("login failed with HTTP 401: bad verify code") });
    await flush();
    type("手机号", "13800138000");
    type("验证码", "1234");
    click("登录 / 注册");
    await flush();
    expect(screen.getByText("登录失败")).toBeTruthy();
    expect(screen.getByText("验证码错误或已过期，请重新获取验证码后再试。")).toBeTruthy();
    expect(screen.getByRole("button", { name: "登录 / 注册" })).toHaveProperty("disabled", false);
    expect(bridge.event("desktop.login_failed").properties).toMatchObject({
      method: "phone",
      hasInviteCode: false,
      errorMessage: "验证码错误或已过期，请重新获取验证码后再试。",
    });
  });

  it.each([
    ["succeeds", () => ({ apiKey: "sk-belvo-g" }), true],
    ["fails", fail("Timed out waiting for the browser sign-in"), false],
  ])("Google sign-in %s", async (_label, answer, signedIn) => {
    let release: () => void = () => undefined;
    const bridge = start({
      login_with_kavuro: (args) =>
        new Promise((resolve, reject) => {
          release = () => {
            try {
              resolve((answer as Handler)(args));
            } catch (failure) {
              reject(failure);
            }
          };
        }),
    });
    await flush();
    type("邀请码（选填）", "ab c!d");
    click("Google");
    await flush();
    expect(screen.getByText("正在登录")).toBeTruthy();
    expect(field("验证码").disabled).toBe(true);
    expect(bridge.callsOf("login_with_kavuro")).toEqual([
      { siteUrl: "https://kavuro.com/", authProvider: "google", inviteCode: "abcd" },
    ]);
    await act(async () => release());
    await flush();
    expect(bridge.event("desktop.login_started").properties).toMatchObject({ method: "google", hasInviteCode: true });
    if (signedIn) {
      expect(screen.getByRole("button", { name: "账户菜单" })).toBeTruthy();
      expect(bridge.event("auth.login_succeeded").user).toMatchObject({ userId: null, authState: "anonymous" });
    } else {
      expect(screen.getByText("登录失败")).toBeTruthy();
      expect(screen.getByText("请求超时，请检查网络后重试。")).toBeTruthy();
      expect(bridge.event("desktop.login_failed").properties).toMatchObject({ method: "google" });
    }
  });
});

describe("session", () => {
  it("signs out once when every account query finds the session expired", async () => {
    const bridge = start({
      load_login_session: () => account,
      get_wallet_balance: fail("get_wallet_balance failed with HTTP 401: expired"),
      get_user_profile: fail("get_user_profile failed with HTTP 401: expired"),
      get_model_discounts: fail("get_model_discounts failed with HTTP 401: expired"),
    });
    await flush();
    await waitFor(() => expect(screen.getByRole("heading", { name: "登录 / 注册" })).toBeTruthy());
    await flush();
    expect(bridge.callsOf("get_wallet_balance")).toHaveLength(1);
    expect(bridge.callsOf("get_model_discounts")).toHaveLength(1);
    expect(bridge.callsOf("clear_login_session")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.event("desktop.auth_session_restored").properties).toEqual({
      routerEnv: "prod",
      billingMode: "wallet_payg",
      hasKeyId: true,
    });
  });

  it("shows a failed restore on the login screen", async () => {
    const bridge = start({ load_login_session: fail("Could not read session: Permission denied") });
    await flush();
    expect(screen.getByText("恢复登录失败")).toBeTruthy();
    expect(screen.getByText("没有足够的权限完成操作，请检查系统权限设置。")).toBeTruthy();
    expect(bridge.event("desktop.auth_session_restore_failed").properties).toEqual({
      routerEnv: "prod",
      errorMessage: "没有足够的权限完成操作，请检查系统权限设置。",
    });
  });

  it("signing out empties the form and reads the clipboard again", async () => {
    const bridge = start({ load_login_session: () => account, "plugin:clipboard-manager|read_text": fail("no text") });
    await flush();
    expect(bridge.callsOf("plugin:clipboard-manager|read_text")).toHaveLength(1);
    click("账户菜单");
    expect(screen.getByRole("menuitem", { name: "复制账号名：kv_1" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: /退出账号/ }));
    await flush();
    expect(bridge.events()).toContain("desktop.logout_clicked");
    expect(bridge.callsOf("clear_login_session")).toHaveLength(1);
    expect(field("手机号").value).toBe("");
    expect(field("邀请码（选填）").value).toBe("");
    expect(bridge.callsOf("plugin:clipboard-manager|read_text")).toHaveLength(2);
  });

  it("keeps the next account signed in when the last one's session expiry arrives late", async () => {
    let expireFirst: (text: string) => void = () => undefined;
    const next = { ...account, apiKey: "sk-belvo-next", authToken: "tok2" };
    const bridge = start({
      load_login_session: () => account,
      login_with_verification_code: () => next,
      get_wallet_balance: ({ options }) =>
        (options as { apiKey: string }).apiKey === account.apiKey
          ? new Promise((_, reject) => (expireFirst = reject))
          : wallet,
    });
    await flush();
    click("账户菜单");
    fireEvent.click(screen.getByRole("menuitem", { name: /退出账号/ }));
    await flush();
    type("手机号", "13800138000");
    type("验证码", "1234");
    click("登录 / 注册");
    await flush();
    await act(async () => expireFirst("get_wallet_balance failed with HTTP 401: expired"));
    await flush();
    expect(bridge.callsOf("clear_login_session")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "账户菜单" })).toBeTruthy();
  });

  it("drops a profile that arrives after its account was signed out", async () => {
    let answerProfile: (p: unknown) => void = () => undefined;
    const bridge = start({
      load_login_session: () => account,
      get_user_profile: () => new Promise((resolve) => (answerProfile = resolve)),
    });
    await flush();
    click("账户菜单");
    fireEvent.click(screen.getByRole("menuitem", { name: /退出账号/ }));
    await act(async () => answerProfile({ userId: "u1", phone: "13800138000" }));
    await flush();
    expect(bridge.callsOf("save_login_session")).toHaveLength(0);
  });
});

describe("signing out during an agent flow", () => {
  const installed = { cliInstalled: true, desktopInstalled: true };
  const configured = { ...installed, configExists: true };
  const written = { configPath: "/h/.codex/config.toml", apiBaseUrl: "https://api.kavuro.com/v1", envPersistence: [] };
  const rowFor = (name: string) => screen.getByText(name).closest("[data-agent-id]") as HTMLElement;
  // What the list shows: each row's id, its buttons' texts and whether they can be used.
  const rows = () =>
    Array.from(document.querySelectorAll<HTMLElement>("[data-agent-id]")).map((row) => [
      row.dataset.agentId,
      Array.from(row.querySelectorAll("button")).map((b) => `${b.textContent}${b.disabled ? " (disabled)" : ""}`),
    ]);
  const signOut = () => {
    click("账户菜单");
    fireEvent.click(screen.getByRole("menuitem", { name: /退出账号/ }));
  };
  const fromMenu = (row: string, item: string) => () => {
    fireEvent.click(within(rowFor(row)).getByRole("button", { name: "更多操作" }));
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
  };
  const mainButton = (row: string, label: string) => () =>
    fireEvent.click(within(rowFor(row)).getByRole("button", { name: label }));

  // [flow, detections at entry, how it starts, the command held until after the sign-out, its answer,
  //  the event the flow still sends once the answer is in]
  it.each([
    ["a Codex download page", {}, mainButton("Codex 客户端", "下载"), "open_agent_install",
      { installed: false, installedByInstaller: false, requiresManualAction: true, message: "", actions: [] },
      "desktop.agent_download_opened"],
    ["a command-line install", {}, mainButton("Codex 命令行", "下载"), "open_agent_install",
      { installed: true, installedByInstaller: true, requiresManualAction: false, message: "", actions: [] },
      "desktop.agent_install_completed"],
    ["a connect that succeeds", { "codex-cli": installed }, mainButton("Codex 命令行", "一键接入"), "smoke_test",
      { ok: true, status: 200, message: "ok" }, "desktop.agent_configure_succeeded"],
    ["a connect that fails", { "codex-desktop": installed }, mainButton("Codex 客户端", "一键接入"), "smoke_test",
      { ok: false, status: 500, message: "upstream down" }, "desktop.agent_configure_failed"],
    ["a disconnect", { "codex-desktop": configured }, fromMenu("Codex 客户端", "断开 Kavuro"), "restore_agent_config",
      { restored: true, configPath: "/h/.codex/config.toml" }, "desktop.agent_disconnect_completed"],
    ["a diagnosis", { "codex-desktop": configured }, fromMenu("Codex 客户端", "状态诊断"), "smoke_test",
      { ok: false, status: 500, message: "upstream down" }, "desktop.agent_diagnose_completed"],
  ] as const)("%s leaves nothing behind", async (_, found, begin, held, answer, lastEvent) => {
    let release: (value: unknown) => void = () => undefined;
    const bridge = start({
      load_login_session: () => account,
      login_with_verification_code: () => account,
      detect_agent: ({ agentId }) => agentDetection(String(agentId), (found as Record<string, object>)[String(agentId)]),
      detect_agent_env_conflicts: () => [],
      install_codex_config: () => written,
      smoke_test: () => ({ ok: true, status: 200, message: "ok" }),
      restore_agent_config: () => null,
      [held]: () => new Promise((resolve) => (release = resolve)),
    });
    await flush();
    const fresh = rows();
    const heldBefore = bridge.callsOf(held).length;
    begin();
    await waitFor(() => expect(bridge.callsOf(held)).toHaveLength(heldBefore + 1), { timeout: 5000 });
    signOut();
    await flush();
    // The form can be used at once.
    expect(screen.getByRole("button", { name: "登录 / 注册" }).hasAttribute("disabled")).toBe(false);
    expect(field("手机号").disabled).toBe(false);
    const calledBefore = bridge.calls.length;
    await act(async () => release(answer));
    await waitFor(() => expect(bridge.events()).toContain(lastEvent));
    await flush();
    // Its telemetry keeps the account it began with; it writes nothing for the signed-out account
    // and shows nothing on the login screen.
    expect(bridge.event(lastEvent).user).toMatchObject({ userId: "u1", authState: "authenticated" });
    const writes = ["install_codex_config", "smoke_test", "login_with_kavuro"];
    expect(bridge.calls.slice(calledBefore).filter((c) => writes.includes(c.cmd))).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("button", { name: "登录 / 注册" }).hasAttribute("disabled")).toBe(false);
    type("手机号", "13800138000");
    type("验证码", "1234");
    click("登录 / 注册");
    await flush();
    await flush();
    // The next account starts as a fresh start does.
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
    expect(rows()).toEqual(fresh);
  });
});

describe("agent list", () => {
  it("measures the rows when their order changes, not on each progress tick", async () => {
    let answerSmoke: (value: unknown) => void = () => undefined;
    start({
      load_login_session: () => account,
      detect_agent: ({ agentId }) =>
        agentDetection(String(agentId), agentId === "codex-cli" ? { cliInstalled: true } : {}),
      install_codex_config: () => ({ configPath: "/h/.codex/config.toml", apiBaseUrl: "https://api.kavuro.com/v1", envPersistence: [] }),
      smoke_test: () => new Promise((resolve) => (answerSmoke = resolve)),
    });
    await flush();
    const row = screen.getByText("Codex 命令行").closest("[data-agent-id]") as HTMLElement;
    const order = () => Array.from(document.querySelectorAll<HTMLElement>("[data-agent-id]"), (r) => r.dataset.agentId);
    const reads = vi.spyOn(HTMLElement.prototype, "offsetTop", "get");
    fireEvent.click(within(row).getByRole("button", { name: "一键接入" }));
    // Two ticks of the bar while the check runs.
    const percent = () => within(row).getByRole("progressbar").getAttribute("aria-valuenow");
    for (let tick = 0; tick < 2; tick++) {
      const shown = percent();
      await waitFor(() => expect(percent()).not.toBe(shown));
    }
    expect(reads).not.toHaveBeenCalled();
    await act(async () => answerSmoke({ ok: true, status: 200, message: "ok" }));
    await waitFor(() => expect(order()[0]).toBe("codex-cli"));
    expect(reads).toHaveBeenCalled();
  });
});

describe("main-screen entry", () => {
  it("detects Codex and every supported agent on each visit of the main screen", async () => {
    const bridge = start({ load_login_session: () => account, login_with_verification_code: () => account });
    await flush();
    expect(bridge.callsOf("detect_codex")).toHaveLength(1);
    expect(bridge.callsOf("detect_agent").map((a) => a.agentId)).toEqual([
      "codex-desktop",
      "claude-desktop",
      "claude-cli",
      "codex-cli",
    ]);
    const subject = { agentId: "codex-desktop", agentName: "Codex", source: "main_entry" };
    expect(bridge.event("desktop.agent_detect_started").properties).toEqual({
      routerEnv: "prod",
      agentPhase: "idle",
      activeAgentId: "codex-desktop",
      ...subject,
    });
    expect(bridge.event("desktop.agent_detect_started").user).toMatchObject({ userId: "u1", authState: "authenticated" });
    expect(bridge.event("desktop.agent_detect_completed").properties).toEqual({
      routerEnv: "prod",
      agentPhase: "idle",
      activeAgentId: "codex-desktop",
      ...subject,
      platform: "linux",
      nativeAvailable: true,
      cliInstalled: true,
      desktopInstalled: false,
      configExists: false,
      wslAvailable: null,
    });
    click("账户菜单");
    fireEvent.click(screen.getByRole("menuitem", { name: /退出账号/ }));
    await flush();
    expect(bridge.callsOf("detect_codex")).toHaveLength(1);
    type("手机号", "13800138000");
    type("验证码", "1234");
    click("登录 / 注册");
    await flush();
    expect(bridge.callsOf("detect_codex")).toHaveLength(2);
    expect(bridge.callsOf("detect_agent")).toHaveLength(8);
  });

  it("checks for updates on the main screen only", async () => {
    const bridge = start({ login_with_verification_code: () => account, "plugin:updater|check": () => null });
    await flush();
    fireEvent.focus(window);
    await flush();
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(0);
    type("手机号", "13800138000");
    type("验证码", "1234");
    click("登录 / 注册");
    await flush();
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
    fireEvent.focus(window);
    await flush();
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(2);
  });

  it("shows a failed Codex detection, but not failures of the rows", async () => {
    const bridge = start({
      load_login_session: () => account,
      detect_codex: fail("Failed to run sh: Permission denied"),
      detect_agent: fail("Unsupported agent"),
    });
    await flush();
    expect(screen.getByText("检测 Codex 失败")).toBeTruthy();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(bridge.event("desktop.agent_detect_failed").properties).toMatchObject({
      agentId: "codex-desktop",
      source: "main_entry",
      errorMessage: "没有足够的权限完成操作，请检查系统权限设置。",
    });
  });

  it("drops a Codex failure that arrives after signing out", async () => {
    let failCodex: (text: string) => void = () => undefined;
    const bridge = start({
      load_login_session: () => account,
      detect_codex: () => new Promise((_, reject) => (failCodex = reject)),
    });
    await flush();
    click("账户菜单");
    fireEvent.click(screen.getByRole("menuitem", { name: /退出账号/ }));
    await act(async () => failCodex("detect failed"));
    await flush();
    expect(screen.getByRole("heading", { name: "登录 / 注册" })).toBeTruthy();
    expect(screen.queryByText("检测 Codex 失败")).toBeNull();
    expect(bridge.events()).toContain("desktop.agent_detect_failed");
  });
});

describe("user menu and notices", () => {
  it("copies the user name and shows the copied mark for 1.5 s", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    try {
      start({ load_login_session: () => account });
      await flush();
      click("账户菜单");
      fireEvent.click(screen.getByRole("menuitem", { name: "复制账号名：kv_1" }));
      await flush();
      expect(writeText).toHaveBeenCalledWith("kv_1");
      expect(screen.getByText("已复制")).toBeTruthy();
      await act(async () => void vi.advanceTimersByTime(1499));
      expect(screen.getByText("已复制")).toBeTruthy();
      await act(async () => void vi.advanceTimersByTime(1));
      expect(screen.getByText("复制")).toBeTruthy();
    } finally {
      vi.useRealTimers();
      Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    }
  });

  it("shows 已登录 for an account without a user name and copies nothing", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      const { username: _, ...nameless } = account;
      start({ load_login_session: () => nameless, get_user_profile: () => ({}) });
      await flush();
      click("账户菜单");
      const row = screen.getByRole("menuitem", { name: "复制账号名" });
      expect(row.textContent).toContain("已登录");
      fireEvent.click(row);
      await flush();
      expect(writeText).not.toHaveBeenCalled();
      expect(screen.queryByText("已复制")).toBeNull();
    } finally {
      Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    }
  });

  it("keeps a failed session save in view on the main screen", async () => {
    start({ login_with_verification_code: () => account, save_login_session: fail("No space left on device") });
    await flush();
    type("手机号", "13800138000");
    type("验证码", "1234");
    click("登录 / 注册");
    await flush();
    expect(screen.getByText("登录状态保存失败")).toBeTruthy();
    expect(screen.getByRole("button", { name: "账户菜单" })).toBeTruthy();
  });

  it("lets a second toast replace the first and stay 2.6 s from its own call", async () => {
    vi.useFakeTimers();
    try {
      start({ send_verification_code: () => ({ message: "sent", expiresInSeconds: 300 }) });
      await flush();
      type("手机号", "13800138000");
      click("获取验证码");
      await flush();
      await act(async () => void vi.advanceTimersByTime(1000));
      click("邮箱");
      type("邮箱", "a@b.co");
      click("获取验证码");
      await flush();
      expect(screen.getAllByRole("status")).toHaveLength(1);
      await act(async () => void vi.advanceTimersByTime(2000));
      expect(screen.getByRole("status").textContent).toBe("验证码已发送");
      await act(async () => void vi.advanceTimersByTime(600));
      expect(screen.queryByRole("status")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("contact dialog", () => {
  it("switches to the site's live QR code once it loads, also after the dialog closed, and retries a failure", async () => {
    const loads: { src: string; onload?: () => void; onerror?: () => void }[] = [];
    const RealImage = window.Image;
    window.Image = class {
      src = "";
      onload?: () => void;
      onerror?: () => void;
      constructor() {
        loads.push(this);
      }
    } as unknown as typeof Image;
    try {
      start({ load_login_session: () => account });
      await flush();
      const openContact = () => fireEvent.click(screen.getByRole("button", { name: "联系客服" }));
      const qr = () => (screen.getByAltText("扫码联系客服") as HTMLImageElement).src;
      openContact();
      expect(loads.map((l) => l.src)).toEqual(["https://kavuro.com/contact-qr.png"]);
      await act(async () => loads[0].onerror?.());
      fireEvent.click(screen.getByRole("button", { name: "关闭" }));
      openContact();
      expect(loads).toHaveLength(2);
      fireEvent.click(screen.getByRole("button", { name: "关闭" }));
      await act(async () => loads[1].onload?.());
      openContact();
      expect(qr()).toBe("https://kavuro.com/contact-qr.png");
      expect(loads).toHaveLength(2);
    } finally {
      window.Image = RealImage;
    }
  });
});
