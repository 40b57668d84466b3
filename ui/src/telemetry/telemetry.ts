// Telemetry events are built entirely here; the native side only forwards them.
import { commandClient } from "../client/commandClient";
import { appVersion, routerEnvironment, telemetryClient } from "../config";
import type { LoginResult } from "../records";

export interface TelemetryUser {
  userId?: string | null;
  authState?: string | null;
  subscriptionType?: string | null;
  hasPaidLocalClaudeOauth?: boolean | null;
}

export type TelemetryProperties = Record<string, unknown>;

export interface TelemetryPayload {
  eventId: string;
  event: string;
  timestamp: string;
  client: string;
  clientVersion: string;
  deviceId: string;
  user: {
    userId: string | null;
    authState: string;
    subscriptionType: string | null;
    hasPaidLocalClaudeOauth: boolean | null;
  };
  deviceInfo: {
    platform: string;
    browserName: string;
    browserVersion: string;
    language: string;
    deviceClass: string;
    isMobile: boolean;
    isWeChat: boolean;
  };
  properties: TelemetryProperties;
}

const deviceIdKey = "kavuro.telemetry.device_id";

export function prefixedId(prefix: string): string {
  const cryptoApi = globalThis.crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return `${prefix}_${cryptoApi.randomUUID()}`;
  const random = Math.random().toString(36).split(".")[1] ?? "";
  return `${prefix}_${Date.now().toString(36)}-${random.slice(0, 10)}`;
}

export function getDeviceId(): string {
  try {
    const stored = window.localStorage.getItem(deviceIdKey);
    if (stored) return stored;
    const fresh = prefixedId("dev");
    window.localStorage.setItem(deviceIdKey, fresh);
    return fresh;
  } catch {
    // Without storage the identity simply does not persist.
    return prefixedId("dev");
  }
}

export function browserNameOf(userAgent: string): string {
  if (userAgent.includes("Edg/")) return "edge";
  if (userAgent.includes("Chrome/")) return "chrome";
  if (userAgent.includes("Safari/")) return "safari";
  if (userAgent.includes("Firefox/")) return "firefox";
  return "unknown";
}

export function telemetryUserBlock(account: LoginResult | null | undefined): TelemetryUser {
  return {
    userId: account?.userId ?? null,
    authState: account?.userId ? "authenticated" : "anonymous",
    subscriptionType: account?.billingMode ?? null,
  };
}

export function buildTelemetryPayload(
  event: string,
  options: { user?: TelemetryUser | null; properties?: TelemetryProperties } = {},
): TelemetryPayload {
  const user = options.user ?? undefined;
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return {
    eventId: prefixedId("evt"),
    event,
    timestamp: new Date().toISOString(),
    client: telemetryClient,
    clientVersion: appVersion,
    deviceId: getDeviceId(),
    user: {
      userId: user?.userId ?? null,
      authState: user?.authState ?? "anonymous",
      subscriptionType: user?.subscriptionType ?? null,
      hasPaidLocalClaudeOauth: user?.hasPaidLocalClaudeOauth ?? null,
    },
    deviceInfo: {
      platform: nav?.platform || "",
      browserName: browserNameOf(nav?.userAgent ?? ""),
      browserVersion: nav?.appVersion || "",
      language: nav?.language || "",
      deviceClass: "desktop",
      isMobile: false,
      isWeChat: false,
    },
    properties: { ...(options.properties ?? {}) },
  };
}

// Fire and forget: no flow waits for telemetry and no failure of it is ever shown.
export function trackEvent(
  siteUrl: string,
  event: string,
  options: { user?: TelemetryUser | null; properties?: TelemetryProperties } = {},
): void {
  if (typeof window === "undefined") return;
  try {
    const payload = buildTelemetryPayload(event, options);
    commandClient.trackTelemetryEvent({ siteUrl, payload }).catch(() => undefined);
  } catch {
    // A payload that cannot be built is dropped like a failed send.
  }
}

// Properties every reported event starts with; the event's own properties win on a name clash.
export function commonEventProperties(
  context: { activePhase: string; activeAgentId: string },
  properties: TelemetryProperties,
): TelemetryProperties {
  return { routerEnv: routerEnvironment.name, agentPhase: context.activePhase, activeAgentId: context.activeAgentId, ...properties };
}
