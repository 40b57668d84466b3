// Deployment constants, one place each. Each build serves one deployment, fixed when it is built:
// the production service, unless the build names another site in VITE_BELVO_SITE_URL (and, when
// its API is not at the site's origin + "/v1", VITE_BELVO_API_BASE_URL).
const productionSiteUrl = "https://kavuro.com/";
const productionApiBaseUrl = "https://api.kavuro.com/v1";

function buildSetting(value: string | undefined): string | undefined {
  const trimmed = value?.trim();
  return trimmed ? trimmed : undefined;
}

const builtSiteUrl = buildSetting(import.meta.env.VITE_BELVO_SITE_URL);
const builtApiBaseUrl = buildSetting(import.meta.env.VITE_BELVO_API_BASE_URL);

export const routerEnvironment = {
  name: "prod",
  siteUrl: builtSiteUrl ?? productionSiteUrl,
  apiBaseUrl: builtApiBaseUrl ?? (builtSiteUrl ? `${new URL(builtSiteUrl).origin}/v1` : productionApiBaseUrl),
} as const;

export const appVersion = "0.1.4";
export const telemetryClient = "kavuro-desktop";

// Service API keys issued to this client begin with this prefix; test accounts add "mock".
export const serviceKeyPrefix = "sk-belvo-";
export const mockKeyPrefix = "sk-belvo-mock";

export const defaultAgentId = "codex-desktop";
