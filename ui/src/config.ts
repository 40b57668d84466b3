// Deployment constants, one place each. The page always talks to the production service.
export const routerEnvironment = {
  name: "prod",
  siteUrl: "https://kavuro.com/",
  apiBaseUrl: "https://api.kavuro.com/v1",
} as const;

export const appVersion = "0.1.4";
export const telemetryClient = "kavuro-desktop";

// Service API keys issued to this client begin with this prefix; test accounts add "mock".
export const serviceKeyPrefix = "sk-belvo-";
export const mockKeyPrefix = "sk-belvo-mock";

export const defaultAgentId = "codex-desktop";
