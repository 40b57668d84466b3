// Judgements the agent flows make about answers: smoke results, wallets, keys and the texts of
// a diagnosis.
import { isDesktopAgent, type AgentCatalogEntry } from "../agents/catalog";
import { mockKeyPrefix } from "../config";
import type { AgentDetectionResult, EnvConflict, SmokeResult } from "../records";

// A test request refused only for want of balance still proves the route works.
export function isInsufficientBalance(result: SmokeResult): boolean {
  return (
    result.errorType === "insufficient_balance" ||
    result.errorCode === 402 ||
    result.status === 402 ||
    /insufficient balance|余额不足/i.test(result.message ?? "")
  );
}

// Opening an agent needs at least this much in the wallet's currency.
export const walletThreshold = 0.1;

export const isMockKey = (apiKey: string | undefined) => Boolean(apiKey?.startsWith(mockKeyPrefix));

export const smokeFailedReason = (message: string) => `配置已写入，但测试请求失败:${message}`;

// Texts of the four diagnosis checks, in the order they run.
export const diagnosisChecks = {
  install: "本地安装状态",
  config: "Kavuro 配置状态",
  env: "全局环境变量覆盖风险",
  gateway: "Kavuro 网关连通性",
} as const;

export function configIssues(agent: AgentCatalogEntry, detection: AgentDetectionResult): string[] {
  const issues: string[] = [];
  if (!detection.configExists) issues.push("未检测到 Kavuro 接入配置。");
  if (isDesktopAgent(agent.id)) {
    if (!detection.desktopInstalled) issues.push(`未检测到 ${agent.name} 客户端应用。`);
  } else if (!detection.cliInstalled) {
    issues.push(`未检测到 ${agent.name} 命令行。`);
  }
  return issues;
}

export const envConflictIssue = (agent: AgentCatalogEntry, count: number) =>
  `检测到 ${count} 个全局环境变量可能覆盖 Belvo 写入的 ${agent.name} 配置，请检查后重启终端或应用。`;
export const signedOutGatewayIssue = "当前客户端未恢复登录状态，无法验证 Kavuro 网关连通性。";
export const gatewayIssue = (message: string) => `网关连通性测试失败：${message}`;
export const diagnosisFailedIssue = (text: string) => `诊断过程失败：${text}`;

export const envSourceLabel = (conflict: EnvConflict) =>
  conflict.sourcePath === "Process Environment" ? "当前进程环境" : conflict.sourcePath;
