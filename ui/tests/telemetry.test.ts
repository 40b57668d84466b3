import { describe, expect, it, vi } from "vitest";
import {
  browserNameOf,
  buildTelemetryPayload,
  commonEventProperties,
  getDeviceId,
  telemetryUserBlock,
  trackEvent,
} from "../src/telemetry/telemetry";
import { fail, installBridge } from "./mockBridge";

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe("telemetry payload", () => {
  it("has its members in order and a device id that lasts", () => {
    const first = buildTelemetryPayload("desktop.app_started", { properties: { routerEnv: "prod" } });
    expect(Object.keys(first)).toEqual([
      "eventId",
      "event",
      "timestamp",
      "client",
      "clientVersion",
      "deviceId",
      "user",
      "deviceInfo",
      "properties",
    ]);
    expect(first.eventId).toMatch(/^evt_/);
    expect(first.eventId.slice(4)).toMatch(uuid);
    expect(first.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(first).toMatchObject({ client: "kavuro-desktop", clientVersion: "0.1.4", properties: { routerEnv: "prod" } });
    expect(first.deviceId.slice(0, 4)).toBe("dev_");
    expect(first.deviceId.slice(4)).toMatch(uuid);
    expect(first.user).toEqual({ userId: null, authState: "anonymous", subscriptionType: null, hasPaidLocalClaudeOauth: null });
    expect(first.deviceInfo).toMatchObject({ deviceClass: "desktop", isMobile: false, isWeChat: false });
    expect(Object.keys(first.deviceInfo)).toEqual([
      "platform",
      "browserName",
      "browserVersion",
      "language",
      "deviceClass",
      "isMobile",
      "isWeChat",
    ]);
    expect(buildTelemetryPayload("x").deviceId).toBe(first.deviceId);
    expect(getDeviceId()).toBe(first.deviceId);
  });

  it("makes a fresh device id each time when storage fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const a = getDeviceId();
    const b = getDeviceId();
    expect(a).toMatch(/^dev_/);
    expect(a).not.toBe(b);
  });

  it("copies the properties rather than sharing them", () => {
    const properties = { method: "phone" };
    const payload = buildTelemetryPayload("x", { properties });
    properties.method = "email";
    expect(payload.properties).toEqual({ method: "phone" });
  });

  it.each([
    [null, { userId: null, authState: "anonymous", subscriptionType: null }],
    [{ apiKey: "k" }, { userId: null, authState: "anonymous", subscriptionType: null }],
    [
      { apiKey: "k", userId: "u1", billingMode: "wallet_payg" },
      { userId: "u1", authState: "authenticated", subscriptionType: "wallet_payg" },
    ],
  ])("user block of %j", (account, block) => {
    expect(telemetryUserBlock(account)).toEqual(block);
    expect(buildTelemetryPayload("x", { user: telemetryUserBlock(account) }).user).toEqual({
      ...block,
      hasPaidLocalClaudeOauth: null,
    });
  });

  it("lets an event's own property replace a common one", () => {
    expect(
      commonEventProperties({ activePhase: "idle", activeAgentId: "codex-desktop" }, { agentPhase: "installed", x: 1 }),
    ).toEqual({ routerEnv: "prod", agentPhase: "installed", activeAgentId: "codex-desktop", x: 1 });
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36", "chrome"],
    ["Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/130.0 Safari/537.36 Edg/130.0", "edge"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", "unknown"],
    ["Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15", "safari"],
    ["Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "firefox"],
  ])("browserNameOf(%j) = %s", (agent, name) => {
    expect(browserNameOf(agent)).toBe(name);
  });

  it("sends through the forwarding command and swallows its failure", async () => {
    const bridge = installBridge({ track_telemetry_event: fail("Command track_telemetry_event not found") });
    // An unhandled rejection would fail the run on its own.
    trackEvent("https://kavuro.com/", "desktop.app_started", { properties: { routerEnv: "prod", platform: "linux" } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.callsOf("track_telemetry_event")[0]).toMatchObject({
      siteUrl: "https://kavuro.com/",
      payload: { event: "desktop.app_started", properties: { routerEnv: "prod", platform: "linux" } },
    });
  });
});
