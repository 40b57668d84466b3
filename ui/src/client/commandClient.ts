// Thin wrappers over the native commands: one JSON argument object per call, nothing added.
import { invoke } from "../bridge";
import { routerEnvironment } from "../config";
import type {
  AgentDetectionResult,
  AuthenticatedRouterOptions,
  CodexInstallResult,
  DetectionResult,
  EnvConflict,
  InstallOptions,
  InstallResult,
  LoginResult,
  ModelDiscountsResult,
  OpenSitePageOptions,
  RestoreResult,
  SendVerificationCodeOptions,
  SmokeOptions,
  SmokeResult,
  UserProfileResult,
  VerificationCodeLoginOptions,
  WalletBalanceResult,
} from "../records";
import { AuthSessionExpiredError, errorText, isUnauthorizedText } from "./errors";

type Args = Record<string, unknown>;

// An absent value sends no key at all; the native records treat a missing member as absent.
function present<T extends object>(record: T): T {
  const out: Args = {};
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out as T;
}

function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invoke<T>(cmd, present(args));
}

// Account queries: a 401-like failure means the saved session has expired.
export async function invokeAuthed<T>(cmd: string, args: Args): Promise<T> {
  try {
    return await call<T>(cmd, args);
  } catch (failure) {
    if (isUnauthorizedText(errorText(failure))) throw new AuthSessionExpiredError();
    throw failure;
  }
}

export const commandClient = {
  detectCodex: () => call<DetectionResult>("detect_codex"),
  detectAgent: (agentId: string) => call<AgentDetectionResult>("detect_agent", { agentId }),
  detectAgentEnvConflicts: (agentId: string) =>
    call<EnvConflict[]>("detect_agent_env_conflicts", { agentId }),
  login: (siteUrl: string, inviteCode?: string) =>
    call<LoginResult>("login_with_kavuro", { siteUrl, inviteCode }),
  loginWithGoogle: (siteUrl: string, inviteCode?: string) =>
    call<LoginResult>("login_with_kavuro", { siteUrl, authProvider: "google", inviteCode }),
  openAgentInstall: (agentId: string) => call<CodexInstallResult>("open_agent_install", { agentId }),
  sendVerificationCode: (options: SendVerificationCodeOptions) =>
    call<unknown>("send_verification_code", { options: present(options) }),
  loginWithVerificationCode: (options: VerificationCodeLoginOptions) =>
    call<LoginResult>("login_with_verification_code", { options: present(options) }),
  loadLoginSession: (siteUrl: string) => call<LoginResult | null>("load_login_session", { siteUrl }),
  saveLoginSession: (record: { siteUrl: string; account: LoginResult }) =>
    call<unknown>("save_login_session", { siteUrl: record.siteUrl, account: present(record.account) }),
  clearLoginSession: () => call<unknown>("clear_login_session"),
  install: (options: InstallOptions) => call<InstallResult>("install_codex_config", { options: present(options) }),
  smoke: (options: SmokeOptions) => call<SmokeResult>("smoke_test", { options: present(options) }),
  restoreAgent: (agentId: string, target?: string) =>
    call<RestoreResult>("restore_agent_config", { agentId, target }),
  restartApp: () => call<unknown>("restart_app"),
  relaunchAgent: (agentId: string) => call<unknown>("relaunch_agent", { agentId }),
  getModelDiscounts: (options: AuthenticatedRouterOptions) =>
    invokeAuthed<ModelDiscountsResult>("get_model_discounts", { options: present(options) }),
  getUserProfile: (options: AuthenticatedRouterOptions) =>
    invokeAuthed<UserProfileResult>("get_user_profile", { options: present(options) }),
  getWalletBalance: (options: AuthenticatedRouterOptions) =>
    invokeAuthed<WalletBalanceResult>("get_wallet_balance", { options: present(options) }),
  openSitePage: (options: OpenSitePageOptions) => call<unknown>("open_site_page", { options: present(options) }),
  // The payload goes as it was built: its nulls are values, not absent keys.
  trackTelemetryEvent: (record: { siteUrl: string; payload: unknown }) =>
    invoke<unknown>("track_telemetry_event", { siteUrl: record.siteUrl, payload: record.payload }),
};

export type AuthedClient = {
  getModelDiscounts: () => Promise<ModelDiscountsResult>;
  getUserProfile: () => Promise<UserProfileResult>;
  getWalletBalance: () => Promise<WalletBalanceResult>;
};

export function createAuthedClient(account: LoginResult | null | undefined): AuthedClient | null {
  if (!account || (!account.authToken && !account.apiKey)) return null;
  const options: AuthenticatedRouterOptions = {
    siteUrl: routerEnvironment.siteUrl,
    authToken: account.authToken,
    apiKey: account.apiKey,
  };
  return {
    getModelDiscounts: () => commandClient.getModelDiscounts(options),
    getUserProfile: () => commandClient.getUserProfile(options),
    getWalletBalance: () => commandClient.getWalletBalance(options),
  };
}

// Facilities of the window shell's plugins, reached through the same bridge.
export const shellPlugins = {
  readClipboardText: () => invoke<string>("plugin:clipboard-manager|read_text"),
  startDragging: () => invoke<unknown>("plugin:window|start_dragging"),
};
