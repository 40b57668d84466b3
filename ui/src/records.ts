// Records that cross the command interface; optional members are absent, never null.

export interface LoginResult {
  apiKey: string;
  authToken?: string;
  userId?: string;
  username?: string;
  keyId?: string;
  billingMode?: string;
}

export interface AuthenticatedRouterOptions {
  siteUrl: string;
  authToken?: string;
  apiKey?: string;
}

export interface SendVerificationCodeOptions {
  siteUrl: string;
  loginMethod: string;
  identifier: string;
  countryCode?: string;
}

export interface VerificationCodeLoginOptions {
  siteUrl: string;
  loginMethod: string;
  identifier: string;
  countryCode?: string;
  verifyCode: string;
  inviteCode?: string;
}

export interface OpenSitePageOptions {
  siteUrl: string;
  path: string;
  authToken?: string;
  userId?: string;
  username?: string;
}

export interface InstallOptions {
  agentId: string;
  target: string;
  siteUrl: string;
  apiKey: string;
  model: string;
}

export interface SmokeOptions {
  apiBaseUrl: string;
  apiKey: string;
  model: string;
}

export interface CodexInstallResult {
  installed: boolean;
  installedByInstaller: boolean;
  requiresManualAction: boolean;
  message: string;
  downloadUrl?: string;
  fallbackDownloadUrl?: string;
  actions: string[];
}

export interface WalletBalanceResult {
  balance: number | null;
  currency: string;
  userId?: string;
  totalBalance?: number | null;
  frozenBalance?: number | null;
  availableBalance?: number | null;
  lifetimeSpent?: number | null;
  status?: string;
  expiredTimeDeadline?: number;
}

export interface AgentDetectionResult {
  platform: string;
  agentId: string;
  agentName: string;
  available: boolean;
  cliInstalled: boolean;
  desktopInstalled: boolean;
  configExists: boolean;
  configPath: string;
  evidence: string[];
}

export interface ProviderDiscountSummaryResult {
  latestPct?: number | null;
  hasData: boolean;
  generatedAt?: string;
}

export interface ModelDiscountsResult {
  claude: ProviderDiscountSummaryResult;
  gpt: ProviderDiscountSummaryResult;
  gemini: ProviderDiscountSummaryResult;
}

export interface EnvConflict {
  varName: string;
  varValue: string;
  sourceType: string;
  sourcePath: string;
}

export interface SmokeResult {
  ok: boolean;
  status?: number;
  errorCode?: number;
  errorType?: string;
  message: string;
}

export interface NativeDetection {
  available: boolean;
  cliInstalled: boolean;
  desktopInstalled: boolean;
  configExists: boolean;
  configPath: string;
  evidence: string[];
}

export interface WslDetection {
  available: boolean;
  home?: string;
  configPath?: string;
  evidence: string[];
}

export interface DetectionResult {
  platform: string;
  native: NativeDetection;
  wsl?: WslDetection;
}

export interface InstallResult {
  configPath: string;
  backupPath?: string;
  apiBaseUrl: string;
  envPersistence: string[];
}

export interface RestoreResult {
  restored: boolean;
  configPath: string;
  backupPath?: string;
}

export interface CodeSendResult {
  message: string;
  expiresInSeconds: number;
  verifyCode?: string;
}

export interface UserProfileResult {
  userId: string;
  username?: string;
  email?: string;
  phone?: string;
  accountName?: string;
  lastLoginTime?: number;
  lastLoginSource?: string;
}
