// The agent flows of the main screen — install, connect, configure, open, disconnect and
// diagnose — with the phases, the progress of the active row and which dialogs they end in.
import { useMemo, useRef, useState } from "react";
import {
  agentCatalog,
  defaultModelFor,
  isDesktopAgent,
  openActionLabel,
  smokeModelFor,
  type AgentCatalogEntry,
  type StepTable,
} from "../agents/catalog";
import { isAgentConfigured, isAgentInstalled, rowPhaseOf, type AgentPhase, type Phases } from "../agents/detection";
import { runRowAction } from "../agents/rowActions";
import { commandClient } from "../client/commandClient";
import { useLatest } from "../ui/useLatest";
import { clientPlatform, friendlyError } from "../client/errors";
import { defaultAgentId, routerEnvironment } from "../config";
import type {
  AgentDetectionResult,
  CodexInstallResult,
  EnvConflict,
  LoginResult,
  RestoreResult,
  WalletBalanceResult,
} from "../records";
import { useSession, type EventContext } from "../session/SessionProvider";
import type { TelemetryProperties } from "../telemetry/telemetry";
import type { Banner } from "../ui/Banner";
import type { DiagnosisResult } from "./DiagnosisDialog";
import type { DisconnectResult } from "./FlowDialogs";
import { useProgress, type StepState } from "./progress";
import {
  configIssues,
  diagnosisChecks,
  diagnosisFailedIssue,
  envConflictIssue,
  gatewayIssue,
  isInsufficientBalance,
  isMockKey,
  signedOutGatewayIssue,
  smokeFailedReason,
  walletThreshold,
} from "./rules";

export { isInsufficientBalance } from "./rules";

const siteUrl = routerEnvironment.siteUrl;
const target = "native";
const diagnosisPauseMs = 180;

type DetectionMap = Record<string, AgentDetectionResult>;

// What the flows take from the main screen; the account, wallet, banner and telemetry come from
// the session.
export interface AgentFlowsOptions {
  detections: Readonly<DetectionMap>;
  setDetections: (update: (current: DetectionMap) => DetectionMap) => void;
  setBusy: (busy: boolean) => void;
  openContact: () => void;
  // Reports with the given context: a flow passes the one it began with.
  detectCodexAtEntry: (context: EventContext) => Promise<unknown>;
}

// The dialogs the flows have left open, and how each one closes.
export interface FlowDialogState {
  successOpen: boolean;
  failureOpen: boolean;
  notDetectedOpen: boolean;
  contactView: boolean;
  insufficientOpen: boolean;
  disconnectResult: DisconnectResult | null;
  diagnosisResult: DiagnosisResult | null;
  closeSuccess: () => void;
  closeFailure: () => void;
  closeNotDetected: () => void;
  setContactView: (shown: boolean) => void;
  closeInsufficient: () => void;
  closeDisconnect: () => void;
  closeDiagnosis: () => void;
}

export interface AgentFlows {
  phases: Phases;
  activeAgentId: string;
  activePhase: AgentPhase;
  step: number;
  progress: number;
  statusLine: string | null;
  startInstall: (agent: AgentCatalogEntry) => Promise<void>;
  connectAgent: (agent: AgentCatalogEntry) => Promise<void>;
  openAgent: (agent: AgentCatalogEntry) => Promise<void>;
  disconnectAgent: (agent?: AgentCatalogEntry) => Promise<void>;
  diagnoseAgent: (agent: AgentCatalogEntry) => Promise<void>;
  onRowAction: (agent: AgentCatalogEntry) => void;
  reset: () => void;
  notDetectedContactView: boolean;
  dialogs: FlowDialogState;
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const catalogEntry = (id: string): AgentCatalogEntry =>
  agentCatalog.find((agent) => agent.id === id) ?? agentCatalog[0];

export function useAgentFlows(options: AgentFlowsOptions): AgentFlows {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const session = useSession();
  const sessionRef = useRef(session);
  sessionRef.current = session;

  const [phases, phasesRef, setPhases] = useLatest<Phases>({});
  const [activeAgentId, activeIdRef, setActiveAgentId] = useLatest<string>(defaultAgentId);
  const [stepState, setStepState] = useState<StepState>({ table: "configure", step: 0, epoch: 0 });
  const [successOpen, setSuccessOpen] = useState(false);
  const [failureOpen, setFailureOpen] = useState(false);
  const [notDetectedOpen, setNotDetectedOpen] = useState(false);
  const [contactView, setContactView] = useState(false);
  const [insufficientOpen, setInsufficientOpen] = useState(false);
  const [disconnectResult, setDisconnectResult] = useState<DisconnectResult | null>(null);
  const [diagnosisResult, setDiagnosisResult] = useState<DiagnosisResult | null>(null);
  // Counts sign-outs: a flow begun under an earlier count has lost its account and shows nothing more.
  const signOuts = useRef(0);

  const activePhase: AgentPhase = phases[activeAgentId] ?? "idle";
  const { progress, setProgress, statusLine } = useProgress(activePhase, stepState);
  session.eventContext.current = { account: session.account, activeAgentId, activePhase };

  const flows = useMemo(() => {
    const o = () => optionsRef.current;
    const s = () => sessionRef.current;
    const reporter = (context: EventContext) => (event: string, properties: TelemetryProperties) =>
      s().reportEvent(event, properties, context);

    const setPhase = (id: string, phase: AgentPhase) => {
      const next = { ...phasesRef.current };
      if (phase === "idle") delete next[id];
      else next[id] = phase;
      setPhases(next);
    };
    const setStep = (step: number, table?: StepTable) =>
      setStepState((current) => ({ table: table ?? current.table, step, epoch: current.epoch + 1 }));

    // One run of a flow: its telemetry keeps the context it began with, and everything it would
    // show is dropped once the user has signed out since it began.
    const begin = (context: EventContext) => {
      const begun = signOuts.current;
      const live = () => begun === signOuts.current;
      const guard =
        <A extends unknown[]>(apply: (...args: A) => void) =>
        (...args: A) => {
          if (live()) apply(...args);
        };
      return {
        context,
        live,
        report: reporter(context),
        setActiveAgentId: guard(setActiveAgentId),
        setPhase: guard(setPhase),
        setStep: guard(setStep),
        setProgress: guard(setProgress),
        setBusy: guard((busy: boolean) => o().setBusy(busy)),
        setBanner: guard((banner: Banner | null) => s().setBanner(banner)),
        clearTransientBanner: guard(() => s().clearTransientBanner()),
        setDetections: guard((update: (current: DetectionMap) => DetectionMap) => o().setDetections(update)),
        adoptFlowAccount: guard((account: LoginResult) => s().adoptFlowAccount(account)),
        openNotDetected: guard(() => {
          setContactView(false);
          setNotDetectedOpen(true);
        }),
        setSuccessOpen: guard(setSuccessOpen),
        setFailureOpen: guard(setFailureOpen),
        setInsufficientOpen: guard(setInsufficientOpen),
        setDisconnectResult: guard(setDisconnectResult),
        setDiagnosisResult: guard(setDiagnosisResult),
      };
    };
    type Run = ReturnType<typeof begin>;

    const detectAgentRow = async (agent: AgentCatalogEntry, run: Run) => {
      const detection = await commandClient.detectAgent(agent.id);
      run.setDetections((current) => ({ ...current, [agent.id]: detection }));
      return detection;
    };
    const detectionFields = (detection: AgentDetectionResult) => ({
      platform: detection.platform,
      cliInstalled: detection.cliInstalled,
      desktopInstalled: detection.desktopInstalled,
      configExists: detection.configExists,
    });

    const reopenInstallPage = async (agent: AgentCatalogEntry) => {
      const run = begin(s().eventContext.current);
      run.report("desktop.agent_download_opened", { agentId: agent.id, agentName: agent.name, source: "banner_link" });
      try {
        await commandClient.openAgentInstall(agent.id);
      } catch (failure) {
        run.setBanner({ kind: "error", title: "打开下载页失败", text: friendlyError(failure) });
      }
    };

    const showAwaitingBanner = (agent: AgentCatalogEntry, run: Run) => {
      run.setActiveAgentId(agent.id);
      run.setPhase(agent.id, "awaiting");
      run.report("desktop.agent_download_opened", {
        agentId: agent.id,
        agentName: agent.name,
        platform: clientPlatform(),
      });
      if (agent.id === "codex-desktop") {
        run.setBanner({
          kind: "info",
          title: "Codex已在浏览器内开始下载，请完成后续安装。",
          text: "",
          sticky: true,
          segments: [
            "如遇问题，可通过",
            { label: "OpenAI官网", onClick: () => void reopenInstallPage(agent) },
            "自行下载，或",
            { label: "点击这里联系客服", onClick: () => o().openContact() },
          ],
        });
      } else {
        run.setBanner({
          kind: "info",
          title: `${agent.name} 安装说明已打开`,
          text: "请按页面完成安装；安装完成后回到这里点击「一键接入」，应用会先检测安装状态再写入 Kavuro 配置。",
          sticky: true,
        });
      }
    };

    const failConfigure = (reason: string, agent: AgentCatalogEntry, model: string, run: Run) => {
      const { report } = run;
      run.setStep(0);
      run.setPhase(agent.id, "failed");
      run.setFailureOpen(true);
      report("install.failed", { agentId: agent.id, target, model, source: "kavuro-desktop", reason });
      report("desktop.agent_configure_failed", { agentId: agent.id, agentName: agent.name, target, model, reason });
    };

    const configureAgent = async (agent: AgentCatalogEntry, firstStep: number, run: Run) => {
      // Nothing is written for an account that has signed out meanwhile.
      if (!run.live()) return;
      const { report } = run;
      const model = defaultModelFor(agent.id);
      const smokeModel = smokeModelFor(agent.id);
      const subject = { agentId: agent.id, agentName: agent.name, target, model, smokeModel };
      run.setActiveAgentId(agent.id);
      run.setPhase(agent.id, "idle");
      // The key is read once: a sign-in below supplies it when the account has none.
      let apiKey = s().accountRef.current?.apiKey ?? "";
      report("desktop.agent_configure_started", { ...subject, hasAccount: apiKey !== "" });
      run.setBusy(true);
      run.clearTransientBanner();
      run.setPhase(agent.id, "configuring");
      run.setStep(firstStep);
      try {
        if (!apiKey) {
          const signedIn = await commandClient.login(siteUrl);
          if (!run.live()) return;
          run.adoptFlowAccount(signedIn);
          apiKey = signedIn.apiKey;
        }
        const written = await commandClient.install({ agentId: agent.id, target, siteUrl, apiKey, model });
        report("desktop.agent_config_written", {
          ...subject,
          apiBaseUrl: written.apiBaseUrl,
          hasBackup: Boolean(written.backupPath),
          envPersistenceCount: written.envPersistence.length,
        });
        run.setStep(firstStep + 1);
        const smoke = await commandClient.smoke({ apiBaseUrl: written.apiBaseUrl, apiKey, model: smokeModel });
        const shortOfBalance = isInsufficientBalance(smoke);
        if (smoke.ok || shortOfBalance) {
          run.setPhase(agent.id, "installed");
          run.setBanner(null);
          run.setSuccessOpen(true);
          const outcome = {
            smokeOk: smoke.ok,
            smokeStatus: smoke.status ?? null,
            smokeErrorType: smoke.errorType ?? null,
          };
          report("install.succeeded", {
            agentId: agent.id,
            target,
            model,
            smokeModel,
            source: "kavuro-desktop",
            ...outcome,
            insufficientBalanceAccepted: shortOfBalance,
          });
          report("desktop.agent_configure_succeeded", { ...subject, ...outcome });
          detectAgentRow(agent, run).catch(() => undefined);
        } else {
          report("desktop.agent_smoke_failed", {
            ...subject,
            status: smoke.status ?? null,
            errorCode: smoke.errorCode ?? null,
            errorType: smoke.errorType ?? null,
            message: smoke.message,
          });
          failConfigure(smokeFailedReason(smoke.message), agent, model, run);
        }
      } catch (failure) {
        failConfigure(friendlyError(failure), agent, model, run);
      } finally {
        run.setBusy(false);
      }
    };

    const startInstall = async (agent: AgentCatalogEntry, run: Run) => {
      const { report } = run;
      run.setActiveAgentId(agent.id);
      run.setPhase(agent.id, "idle");
      run.setBanner(null);
      report("desktop.agent_install_clicked", {
        agentId: agent.id,
        agentName: agent.name,
        target,
        model: defaultModelFor(agent.id),
        platform: clientPlatform(),
      });
      run.setBusy(true);
      run.setPhase(agent.id, "installing");
      run.setStep(1, "install");
      try {
        let answer: CodexInstallResult;
        try {
          answer = await commandClient.openAgentInstall(agent.id);
        } catch (failure) {
          run.setPhase(agent.id, "idle");
          run.setStep(0);
          report("desktop.agent_download_failed", {
            agentId: agent.id,
            agentName: agent.name,
            errorMessage: friendlyError(failure),
          });
          run.setBanner({ kind: "error", title: "安装失败", text: friendlyError(failure) });
          return;
        }
        await detectAgentRow(agent, run).catch(() => undefined);
        if (answer.installed) {
          if (answer.installedByInstaller) {
            report("desktop.agent_install_completed", {
              agentId: agent.id,
              agentName: agent.name,
              requiresManualAction: answer.requiresManualAction,
            });
          } else {
            report("desktop.agent_already_installed", {
              agentId: agent.id,
              requiresManualAction: answer.requiresManualAction,
            });
          }
          await configureAgent(agent, 2, run);
        } else {
          showAwaitingBanner(agent, run);
        }
      } finally {
        run.setBusy(false);
      }
    };

    const connectAgent = async (agent: AgentCatalogEntry, run: Run) => {
      const { report } = run;
      const subject = { agentId: agent.id, agentName: agent.name };
      run.setActiveAgentId(agent.id);
      run.setPhase(agent.id, "idle");
      run.clearTransientBanner();
      report("desktop.agent_open_clicked", { ...subject, target, model: defaultModelFor(agent.id) });
      run.setBusy(true);
      run.setPhase(agent.id, "configuring");
      run.setStep(1, "configure");
      try {
        let detection: AgentDetectionResult;
        try {
          detection = await detectAgentRow(agent, run);
        } catch (failure) {
          run.setPhase(agent.id, "idle");
          run.setStep(0);
          report("desktop.agent_open_failed", { ...subject, errorMessage: friendlyError(failure) });
          run.setBanner({ kind: "error", title: "打开失败", text: friendlyError(failure) });
          return;
        }
        if (!isAgentInstalled(agent.id, detection)) {
          run.setPhase(agent.id, "awaiting");
          report("desktop.agent_open_blocked", {
            ...subject,
            reason: "agent_not_installed",
            ...detectionFields(detection),
          });
          run.openNotDetected();
          return;
        }
        report("desktop.agent_open_detected", { ...subject, ...detectionFields(detection) });
        await configureAgent(agent, 1, run);
      } finally {
        run.setBusy(false);
      }
    };

    // The wallet to judge by, or none when opening must be refused (with a notice, except for
    // test accounts, which open only against a loaded wallet and say nothing otherwise).
    const walletForGate = (agent: AgentCatalogEntry, run: Run): WalletBalanceResult | null => {
      const { report } = run;
      const apiKey = s().accountRef.current?.apiKey;
      const wallet = s().wallet;
      const blocked = { agentId: agent.id, agentName: agent.name, source: "open_app_button" };
      if (apiKey && isMockKey(apiKey)) return wallet ?? null;
      if (apiKey) {
        if (wallet) return wallet;
        report("desktop.agent_open_blocked", { ...blocked, reason: "wallet_not_loaded" });
        run.setBanner({ kind: "error", title: "余额未加载", text: `请刷新余额后再${openActionLabel(agent.id)}。` });
        return null;
      }
      report("desktop.agent_open_blocked", { ...blocked, reason: "not_logged_in" });
      run.setBanner({ kind: "error", title: "打开失败", text: `请先登录后再${openActionLabel(agent.id)}。` });
      return null;
    };

    const walletGate = (agent: AgentCatalogEntry, run: Run): boolean => {
      const wallet = walletForGate(agent, run);
      if (!wallet) return false;
      const { balance } = wallet;
      if (typeof balance === "number" && Number.isFinite(balance) && balance < walletThreshold) {
        run.report("desktop.agent_open_blocked", {
          agentId: agent.id,
          agentName: agent.name,
          source: "open_app_button",
          reason: "insufficient_balance",
          currency: wallet.currency,
          balance,
        });
        run.setInsufficientOpen(true);
        return false;
      }
      return true;
    };

    const openAgent = async (agent: AgentCatalogEntry, run: Run) => {
      run.setActiveAgentId(agent.id);
      run.setPhase(agent.id, "installed");
      run.report("desktop.agent_open_clicked", {
        agentId: agent.id,
        agentName: agent.name,
        source: "open_app_button",
      });
      if (!walletGate(agent, run)) return;
      try {
        await commandClient.relaunchAgent(agent.id);
      } catch (failure) {
        run.setBanner({ kind: "error", title: "打开失败", text: friendlyError(failure) });
      }
    };

    const disconnectAgent = async (agent: AgentCatalogEntry, run: Run) => {
      const { report } = run;
      const subject = { agentId: agent.id, agentName: agent.name };
      run.setBusy(true);
      run.setBanner(null);
      try {
        let restored: RestoreResult;
        try {
          restored = await commandClient.restoreAgent(agent.id, target);
        } catch (failure) {
          report("desktop.agent_disconnect_failed", { ...subject, errorMessage: friendlyError(failure) });
          run.setBanner({ kind: "error", title: "恢复失败", text: friendlyError(failure) });
          return;
        }
        run.setActiveAgentId(agent.id);
        run.setPhase(agent.id, "failed");
        // The dialog opens only once the rows show the settings gone.
        await detectAgentRow(agent, run).catch(() => undefined);
        if (agent.id === "codex-desktop") await o().detectCodexAtEntry(run.context).catch(() => undefined);
        report("desktop.agent_disconnect_completed", {
          ...subject,
          restored: restored.restored,
          configPath: restored.configPath,
        });
        run.setDisconnectResult({
          agent,
          restored: restored.restored,
          configPath: restored.configPath,
          needsRestart: isDesktopAgent(agent.id),
        });
        run.setBanner({ kind: "success", title: "已断开 Kavuro", text: "已恢复到官方配置。" });
      } finally {
        run.setBusy(false);
      }
    };

    const diagnoseAgent = async (agent: AgentCatalogEntry, run: Run) => {
      const { report } = run;
      const subject = { agentId: agent.id, agentName: agent.name };
      const detectionBefore = o().detections[agent.id];
      run.setActiveAgentId(agent.id);
      run.setBusy(true);
      run.setBanner(null);
      run.setPhase(agent.id, "diagnosing");
      run.setStep(1, "diagnose");
      run.setProgress(0);
      report("desktop.agent_diagnose_started", subject);
      const issues: string[] = [];
      const checked: string[] = [];
      let envConflicts: EnvConflict[] = [];
      let detection: AgentDetectionResult | undefined;
      try {
        await sleep(diagnosisPauseMs);
        const found = await detectAgentRow(agent, run);
        detection = found;
        checked.push(diagnosisChecks.install);
        run.setStep(2);

        await sleep(diagnosisPauseMs);
        checked.push(diagnosisChecks.config);
        issues.push(...configIssues(agent, found));
        run.setStep(3);

        await sleep(diagnosisPauseMs);
        checked.push(diagnosisChecks.env);
        envConflicts = await commandClient.detectAgentEnvConflicts(agent.id);
        if (envConflicts.length > 0) issues.push(envConflictIssue(agent, envConflicts.length));
        run.setStep(4);

        await sleep(diagnosisPauseMs);
        checked.push(diagnosisChecks.gateway);
        // After a sign-out the key would be the next account's.
        if (!run.live()) return;
        const apiKey = s().accountRef.current?.apiKey;
        if (!apiKey) {
          issues.push(signedOutGatewayIssue);
        } else {
          const smoke = await commandClient.smoke({
            apiBaseUrl: routerEnvironment.apiBaseUrl,
            apiKey,
            model: smokeModelFor(agent.id),
          });
          if (!smoke.ok && !isInsufficientBalance(smoke)) issues.push(gatewayIssue(smoke.message));
        }

        const ok = issues.length === 0;
        if (!ok) {
          report("desktop.agent_diagnose_reported", {
            ...subject,
            issues: [...issues],
            checked: [...checked],
            ...detectionFields(found),
          });
        }
        report("desktop.agent_diagnose_completed", { ...subject, ok, issueCount: issues.length });
        run.setDiagnosisResult({ agent, ok, issues, checked, envConflicts, reported: !ok });
      } catch (failure) {
        const text = friendlyError(failure);
        issues.push(diagnosisFailedIssue(text));
        report("desktop.agent_diagnose_reported", {
          ...subject,
          issues: [...issues],
          checked: [...checked],
          errorMessage: text,
        });
        run.setDiagnosisResult({ agent, ok: false, issues, checked, envConflicts, reported: true });
      } finally {
        // A diagnosis never leaves a row failed: it shows what the agent is now.
        run.setPhase(agent.id, isAgentConfigured(agent.id, detection ?? detectionBefore) ? "installed" : "idle");
        run.setStep(0);
        run.setBusy(false);
      }
    };

    // Each public action reports with the app's state at the moment it was asked for.
    const now = () => begin(s().eventContext.current);
    return {
      startInstall: (agent: AgentCatalogEntry) => startInstall(agent, now()),
      connectAgent: (agent: AgentCatalogEntry) => connectAgent(agent, now()),
      openAgent: (agent: AgentCatalogEntry) => openAgent(agent, now()),
      disconnectAgent: (agent: AgentCatalogEntry = catalogEntry(activeIdRef.current)) => disconnectAgent(agent, now()),
      diagnoseAgent: (agent: AgentCatalogEntry) => diagnoseAgent(agent, now()),
      onRowAction: (agent: AgentCatalogEntry) => {
        const run = now();
        const detections = o().detections;
        runRowAction(agent, rowPhaseOf(agent.id, phasesRef.current, detections), isAgentInstalled(agent.id, detections[agent.id]), {
          report: run.report,
          connect: (a) => void connectAgent(a, run),
          open: (a) => void openAgent(a, run),
          install: (a) => void startInstall(a, run),
        });
      },
      // Signing out ends every flow: what runs on stays unseen, and nothing of it is left on screen.
      reset: () => {
        signOuts.current += 1;
        o().setBusy(false);
        setPhases({});
        setActiveAgentId(defaultAgentId);
        setStep(0);
        setProgress(0);
        setSuccessOpen(false);
        setFailureOpen(false);
        setNotDetectedOpen(false);
        setContactView(false);
        setInsufficientOpen(false);
        setDisconnectResult(null);
        setDiagnosisResult(null);
      },
    };
  }, [phasesRef, activeIdRef, setPhases, setActiveAgentId, setProgress]);

  const dialogs: FlowDialogState = {
    successOpen,
    failureOpen,
    notDetectedOpen,
    contactView,
    insufficientOpen,
    disconnectResult,
    diagnosisResult,
    closeSuccess: () => setSuccessOpen(false),
    closeFailure: () => setFailureOpen(false),
    closeNotDetected: () => {
      setNotDetectedOpen(false);
      setContactView(false);
    },
    setContactView,
    closeInsufficient: () => setInsufficientOpen(false),
    closeDisconnect: () => setDisconnectResult(null),
    closeDiagnosis: () => setDiagnosisResult(null),
  };

  return {
    phases,
    activeAgentId,
    activePhase,
    step: stepState.step,
    progress,
    statusLine,
    ...flows,
    // The live QR code is only wanted while the contact view is on screen.
    notDetectedContactView: notDetectedOpen && contactView,
    dialogs,
  };
}
