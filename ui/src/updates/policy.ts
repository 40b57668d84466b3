// How the service steers the prompting: an optional object in the update manifest.

export type UpdateMode = "none" | "prompt" | "force";

export interface UpdatePolicy {
  mode: UpdateMode;
  title: string;
  message: string;
}

// What the page keeps of an update found by a check.
export interface UpdateInfo {
  version: string;
  notes: string;
  policy: UpdatePolicy;
}

export const defaultUpdatePolicy: UpdatePolicy = {
  mode: "none",
  title: "发现新版本",
  message: "建议升级到最新版，获得更稳定的体验。",
};

const modes: readonly string[] = ["none", "prompt", "force"];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Only string members count; they are trimmed, and an empty one falls back to the default.
function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function readUpdatePolicy(rawJson: unknown): UpdatePolicy {
  const manifest = isObject(rawJson) ? rawJson : {};
  const snake = manifest.desktop_update;
  const value = snake === undefined || snake === null ? manifest.desktopUpdate : snake;
  if (!isObject(value)) return defaultUpdatePolicy;
  const mode = trimmedText(value.mode);
  return {
    // Case matters: "Force" is not a mode the service means.
    mode: modes.includes(mode) ? (mode as UpdateMode) : "none",
    title: trimmedText(value.title) || defaultUpdatePolicy.title,
    message: trimmedText(value.message) || defaultUpdatePolicy.message,
  };
}
