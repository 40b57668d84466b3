import { describe, expect, it } from "vitest";
import { commandClient, createAuthedClient } from "../src/client/commandClient";
import { AuthSessionExpiredError, clientPlatform, friendlyError } from "../src/client/errors";
import { fail, installBridge } from "./mockBridge";

const site = "https://kavuro.com/";

describe("commandClient", () => {
  it("sends no key for an absent optional value", async () => {
    const bridge = installBridge({
      send_verification_code: () => ({ message: "ok", expiresInSeconds: 300 }),
      login_with_verification_code: () => ({ apiKey: "k" }),
      login_with_kavuro: () => ({ apiKey: "k" }),
      restore_agent_config: () => ({ restored: true, configPath: "/c" }),
    });
    await commandClient.sendVerificationCode({ siteUrl: site, loginMethod: "email", identifier: "a@b.co" });
    await commandClient.loginWithVerificationCode({
      siteUrl: site,
      loginMethod: "phone",
      identifier: "13800138000",
      countryCode: "86",
      verifyCode: "1234",
    });
    await commandClient.login(site);
    await commandClient.loginWithGoogle(site, "AB12");
    await commandClient.restoreAgent("codex-cli");
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["send_verification_code", { options: { siteUrl: site, loginMethod: "email", identifier: "a@b.co" } }],
      [
        "login_with_verification_code",
        { options: { siteUrl: site, loginMethod: "phone", identifier: "13800138000", countryCode: "86", verifyCode: "1234" } },
      ],
      ["login_with_kavuro", { siteUrl: site }],
      ["login_with_kavuro", { siteUrl: site, authProvider: "google", inviteCode: "AB12" }],
      ["restore_agent_config", { agentId: "codex-cli" }],
    ]);
  });

  it("builds the account queries' options from the account's credentials", async () => {
    expect(createAuthedClient({ apiKey: "" })).toBeNull();
    const bridge = installBridge({ get_user_profile: () => ({ userId: "u1" }) });
    await createAuthedClient({ apiKey: "sk-belvo-1", userId: "u1" })!.getUserProfile();
    expect(bridge.callsOf("get_user_profile")).toEqual([{ options: { siteUrl: site, apiKey: "sk-belvo-1" } }]);
  });

  it.each([
    ["get_wallet_balance failed with HTTP 401: expired", true],
    ["upstream said invalid_bearer_token", true],
    ["missing_auth_credential", true],
    ["get_wallet_balance failed with HTTP 500: boom", false],
    ["code 4010 is not a status", false],
  ])("an account query failing with %j expires the session: %s", async (text, expired) => {
    installBridge({ get_wallet_balance: fail(text) });
    const failure = await commandClient.getWalletBalance({ siteUrl: site, apiKey: "k" }).catch((e) => e);
    if (expired) {
      expect(failure).toBeInstanceOf(AuthSessionExpiredError);
      expect(failure.name).toBe("AuthSessionExpiredError");
      expect(failure.message).toBe("登录已过期，请重新登录。");
    } else {
      expect(failure).toBe(text);
    }
  });

  it("passes the same unauthorized text unchanged from any other command", async () => {
    installBridge({ login_with_verification_code: fail("invalid_bearer_token") });
    const failure = await commandClient
      .loginWithVerificationCode({ siteUrl: site, loginMethod: "phone", identifier: "1", verifyCode: "1" })
      .catch((e) => e);
    expect(failure).toBe("invalid_bearer_token");
  });

  it("fails outside the app window with a text about the bridge", async () => {
    const failure = await commandClient.detectCodex().catch((e) => e);
    expect(friendlyError(failure)).toBe("无法连接应用服务，请在 Belvo 客户端内操作，或重启应用后重试。");
  });
});

describe("friendlyError", () => {
  const service = "无法连接应用服务，请在 Belvo 客户端内操作，或重启应用后重试。";
  const code = "验证码错误或已过期，请重新获取验证码后再试。";
  const auth = "登录验证未通过，请检查手机号和验证码后重试。";
  it.each([
    ["IPC call failed", service],
    ["Could not invoke command", service],
    ["window.webkit.messageHandlers.belvo is not available", service],
    // "ipc" inside a longer word still counts, and beats every later pattern.
    ["shipcode lookup failed with HTTP 401", service],
    ["login failed with HTTP 401: wrong verification code", code],
    ["Verifycode rejected", code],
    // An underscore is not the optional blank: a command name alone does not count.
    ["login_with_verification_code failed with HTTP 401: nope", auth],
    ["login failed with HTTP 401: bad", auth],
    ["Unauthorized", auth],
    ["HTTP 429", "操作过于频繁，请稍后再试。"],
    ["Too many requests", "操作过于频繁，请稍后再试。"],
    ["rate limit reached", "操作过于频繁，请稍后再试。"],
    ["Command timed out: smoke_test", "请求超时，请检查网络后重试。"],
    ["request timeout", "请求超时，请检查网络后重试。"],
    ["DNS lookup failed", "网络连接异常，请检查网络后重试。"],
    ["Connection refused", "网络连接异常，请检查网络后重试。"],
    ["Permission denied", "没有足够的权限完成操作，请检查系统权限设置。"],
    ["Something odd happened", "Something odd happened"],
  ])("%j → %s", (text, shown) => {
    expect(friendlyError(text)).toBe(shown);
  });

  it("reads an error object's message", () => {
    expect(friendlyError(new Error("socket timed out"))).toBe("请求超时，请检查网络后重试。");
  });
});

describe("clientPlatform", () => {
  it.each([
    ["MacIntel", "darwin"],
    ["MACINTOSH", "darwin"],
    ["Win32", "win32"],
    ["Linux x86_64", "linux"],
    ["FreeBSD amd64", "FreeBSD amd64"],
    ["", "unknown"],
  ])("%j → %s", (platform, expected) => {
    expect(clientPlatform(platform)).toBe(expected);
  });
});
