// Failure texts: the native side answers in English; the screens show these Chinese texts.

export const sessionExpiredMessage = "登录已过期，请重新登录。";

export class AuthSessionExpiredError extends Error {
  constructor(message: string = sessionExpiredMessage) {
    super(message);
    this.name = "AuthSessionExpiredError";
  }
}

// Text of any failure value: an error's message, a text as it is, else its JSON (or plain) form.
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain form
  }
  return String(failure);
}

const unauthorizedPattern =
  /HTTP 401|\b401\b|unauthorized|invalid_bearer_token|missing_auth_credential|invalid bearer token/i;

export function isUnauthorizedText(text: string): boolean {
  return unauthorizedPattern.test(text);
}

// First matching pattern wins, so the order of this table is part of its meaning.
// "messageHandlers" is the object through which the shell injects the page's bridge.
const friendlyPatterns: ReadonlyArray<readonly [RegExp, string]> = [
  [/invoke|ipc|messageHandlers/i, "无法连接应用服务，请在 Belvo 客户端内操作，或重启应用后重试。"],
  [/verification ?code|verify ?code/i, "验证码错误或已过期，请重新获取验证码后再试。"],
  [/401|unauthorized/i, "登录验证未通过，请检查手机号和验证码后重试。"],
  [/429|too many|rate ?limit/i, "操作过于频繁，请稍后再试。"],
  [/timeout|timed out/i, "请求超时，请检查网络后重试。"],
  [/network|fetch|connection|dns/i, "网络连接异常，请检查网络后重试。"],
  [/denied|permission/i, "没有足够的权限完成操作，请检查系统权限设置。"],
];

export function friendlyError(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  for (const [pattern, shown] of friendlyPatterns) {
    if (pattern.test(text)) return shown;
  }
  return text;
}

export function clientPlatform(platformText: string = navigator.platform ?? ""): string {
  const lower = platformText.toLowerCase();
  if (lower.includes("mac")) return "darwin";
  if (lower.includes("win")) return "win32";
  if (lower.includes("linux")) return "linux";
  return platformText || "unknown";
}
