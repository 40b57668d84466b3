import { useCallback, useEffect, useRef, useState } from "react";
import contactQr from "../assets/contact-qr.png";
import { commandClient, createAuthedClient } from "./client/commandClient";
import { AuthSessionExpiredError, clientPlatform, friendlyError } from "./client/errors";
import { AgentList } from "./agents/AgentList";
import { nextInstalledOrder, supportedAgents } from "./agents/detection";
import { defaultAgentId, routerEnvironment } from "./config";
import { profileDisplayName } from "./login/account";
import { readInviteFromClipboard, sanitizeInviteCode } from "./login/invite";
import {
  cleanCode,
  cleanPhone,
  identifierValid,
  LoginScreen,
  type LoginFormState,
  type LoginMethod,
} from "./login/LoginScreen";
import { MainScreen } from "./main/MainScreen";
import { AboutDialog, ContactDialog } from "./main/ShellDialogs";
import type {
  AgentDetectionResult,
  LoginResult,
  ModelDiscountsResult,
  UserProfileResult,
  WalletBalanceResult,
} from "./records";
import { commonEventProperties, telemetryUserBlock, trackEvent, type TelemetryProperties } from "./telemetry/telemetry";
import type { Banner } from "./ui/Banner";
import { useUpdates } from "./updates/useUpdates";
import { useWallet } from "./wallet/useWallet";
import { useAgentFlows, type EventContext } from "./flows/useAgentFlows";

const siteUrl = routerEnvironment.siteUrl;
const liveContactQr = new URL("/contact-qr.png", siteUrl).href;

export type Screen = "login" | "main";

const emptyLoginForm: LoginFormState = {
  method: "phone",
  phone: "",
  phoneCode: "",
  email: "",
  emailCode: "",
  inviteCode: "",
  inviteAutoFilled: false,
  phoneTouched: false,
  phoneCountdown: 0,
  emailCountdown: 0,
  sendingMethod: null,
};

export function App() {
  // screen and account
  const [screen, setScreen] = useState<Screen>("login");
  const [account, setAccountState] = useState<LoginResult | null>(null);
  const [wallet, setWallet] = useState<WalletBalanceResult | null>(null);
  const [discounts, setDiscounts] = useState<ModelDiscountsResult | null>(null);
  // login form
  const [form, setForm] = useState<LoginFormState>(emptyLoginForm);
  // agents
  const [detections, setDetections] = useState<Record<string, AgentDetectionResult>>({});
  const [installedOrder, setInstalledOrder] = useState<readonly string[]>([]);
  const [busy, setBusy] = useState(false);
  // notices
  const [banner, setBanner] = useState<Banner | null>(null);
  const [toast, setToast] = useState("");
  // menus and dialogs
  const [userMenuOpen, setUserMenuOpen] = useState(false);
  const [usernameCopied, setUsernameCopied] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [contactOpen, setContactOpen] = useState(false);
  const [contactQrSrc, setContactQrSrc] = useState<string>(contactQr);

  // Values that never render.
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const clipboardInviteTried = useRef(false);
  const codeRequestInFlight = useRef(false);
  const forcedLogoutDone = useRef(false);
  // Counts the visits of the main screen: detections answered for an earlier visit are dropped.
  const mainVisit = useRef(0);
  // The account as last set, for answers that must only apply to the account they were asked for.
  const accountRef = useRef<LoginResult | null>(null);
  const inviteRef = useRef("");
  inviteRef.current = form.inviteCode;
  // Set each render from the flows' state, below.
  const eventContext = useRef<EventContext>({ account: null, activeAgentId: defaultAgentId, activePhase: "idle" });

  const setAccount = useCallback((next: LoginResult | null) => {
    accountRef.current = next;
    setAccountState(next);
  }, []);

  const reportEvent = useCallback(
    (event: string, properties: TelemetryProperties = {}, context: EventContext = eventContext.current) => {
      trackEvent(siteUrl, event, {
        user: telemetryUserBlock(context.account),
        properties: commonEventProperties(context, properties),
      });
    },
    [],
  );

  const showToast = useCallback((text: string) => {
    clearTimeout(toastTimer.current);
    setToast(text);
    toastTimer.current = setTimeout(() => setToast(""), 2600);
  }, []);

  // Update polling runs while the main screen is up.
  const updates = useUpdates({ active: screen === "main", showToast });

  const clearBanner = useCallback(() => setBanner(null), []);

  const clearSavedSession = useCallback(() => {
    commandClient.clearLoginSession().catch((failure) => {
      setBanner({ kind: "error", title: "清除登录状态失败", text: friendlyError(failure) });
    });
  }, []);

  const forceLogout = useCallback(() => {
    if (forcedLogoutDone.current) return;
    forcedLogoutDone.current = true;
    clearSavedSession();
    setUserMenuOpen(false);
    setAccount(null);
    setWallet(null);
    setDiscounts(null);
    setBanner(null);
    setScreen("login");
  }, [clearSavedSession, setAccount]);

  const closeUserMenu = useCallback(() => setUserMenuOpen(false), []);
  const walletView = useWallet({
    accountRef,
    wallet,
    setWallet,
    discounts,
    forceLogout,
    showToast,
    reportEvent,
    eventContext,
    closeUserMenu,
  });

  const saveSession = useCallback((next: LoginResult) => {
    if (!next.apiKey) return;
    commandClient.saveLoginSession({ siteUrl, account: next }).catch((failure) => {
      setBanner({ kind: "error", title: "登录状态保存失败", text: friendlyError(failure) });
    });
  }, []);

  const mergeProfile = useCallback(
    (apiKey: string, profile: UserProfileResult) => {
      const current = accountRef.current;
      if (!current || current.apiKey !== apiKey) return;
      const name = profileDisplayName(profile);
      const next: LoginResult = {
        apiKey: current.apiKey,
        authToken: current.authToken,
        userId: profile.userId || current.userId,
        username: name ?? current.username,
        keyId: current.keyId,
        billingMode: current.billingMode,
      };
      for (const key of Object.keys(next) as (keyof LoginResult)[]) {
        if (next[key] === undefined) delete next[key];
      }
      setAccount(next);
      saveSession(next);
    },
    [saveSession, setAccount],
  );

  const refreshAccount = useCallback(
    async (forAccount: LoginResult) => {
      const client = createAuthedClient(forAccount);
      if (!client) return;
      const [walletAnswer, profileAnswer] = await Promise.allSettled([
        client.getWalletBalance(),
        client.getUserProfile(),
      ]);
      // A late answer for an account that is no longer signed in must neither show its balance nor
      // sign out the account that came after it.
      if (accountRef.current?.apiKey !== forAccount.apiKey) return;
      const expired = [walletAnswer, profileAnswer].some(
        (answer) => answer.status === "rejected" && answer.reason instanceof AuthSessionExpiredError,
      );
      if (expired) {
        forceLogout();
        return;
      }
      if (walletAnswer.status === "fulfilled") setWallet(walletAnswer.value);
      if (profileAnswer.status === "fulfilled") mergeProfile(forAccount.apiKey, profileAnswer.value);
    },
    [forceLogout, mergeProfile],
  );

  // Each answer lands under its own agent id; failures leave the row as it was.
  const detectAllAgents = useCallback(async () => {
    const visit = mainVisit.current;
    const answers = await Promise.allSettled(supportedAgents.map((agent) => commandClient.detectAgent(agent.id)));
    if (visit !== mainVisit.current) return;
    const found = answers.flatMap((answer) => (answer.status === "fulfilled" ? [answer.value] : []));
    if (found.length === 0) return;
    setDetections((current) => {
      const next = { ...current };
      for (const detection of found) next[detection.agentId] = detection;
      return next;
    });
  }, []);

  const detectCodexAtEntry = useCallback(async (context: EventContext = eventContext.current) => {
    const visit = mainVisit.current;
    const subject = { agentId: "codex-desktop", agentName: "Codex", source: "main_entry" };
    reportEvent("desktop.agent_detect_started", subject, context);
    try {
      const answer = await commandClient.detectCodex();
      reportEvent(
        "desktop.agent_detect_completed",
        {
          ...subject,
          platform: answer.platform,
          nativeAvailable: answer.native.available,
          cliInstalled: answer.native.cliInstalled,
          desktopInstalled: answer.native.desktopInstalled,
          configExists: answer.native.configExists,
          wslAvailable: answer.wsl?.available ?? null,
        },
        context,
      );
    } catch (failure) {
      reportEvent("desktop.agent_detect_failed", { ...subject, errorMessage: friendlyError(failure) }, context);
      if (visit === mainVisit.current) {
        setBanner({ kind: "error", title: "检测 Codex 失败", text: friendlyError(failure) });
      }
    }
  }, [reportEvent]);

  const clearTransientBanner = useCallback(() => setBanner((current) => (current?.sticky ? current : null)), []);
  const adoptFlowAccount = useCallback(
    (next: LoginResult) => {
      forcedLogoutDone.current = false;
      setAccount(next);
    },
    [setAccount],
  );
  const openContact = useCallback(() => setContactOpen(true), []);

  const flows = useAgentFlows({
    accountRef,
    adoptFlowAccount,
    wallet,
    detections,
    setDetections,
    busy,
    setBusy,
    eventContextRef: eventContext,
    reportEvent,
    setBanner,
    clearTransientBanner,
    openContact,
    openTopUp: walletView.openTopUp,
    detectCodexAtEntry,
    contactQrSrc,
  });
  eventContext.current = { account, activeAgentId: flows.activeAgentId, activePhase: flows.activePhase };

  // Start-up: announce the start, then bring back a saved session.
  useEffect(() => {
    let alive = true;
    trackEvent(siteUrl, "desktop.app_started", {
      properties: { routerEnv: routerEnvironment.name, platform: clientPlatform() },
    });
    commandClient.loadLoginSession(siteUrl).then(
      (saved) => {
        if (!alive || !saved) return;
        forcedLogoutDone.current = false;
        setAccount(saved);
        setWallet(null);
        setScreen("main");
        trackEvent(siteUrl, "desktop.auth_session_restored", {
          user: telemetryUserBlock(saved),
          properties: {
            routerEnv: routerEnvironment.name,
            billingMode: saved.billingMode ?? null,
            hasKeyId: Boolean(saved.keyId),
          },
        });
        void refreshAccount(saved);
      },
      (failure) => {
        trackEvent(siteUrl, "desktop.auth_session_restore_failed", {
          properties: { routerEnv: routerEnvironment.name, errorMessage: friendlyError(failure) },
        });
        if (alive) setBanner({ kind: "error", title: "恢复登录失败", text: friendlyError(failure) });
      },
    );
    return () => {
      alive = false;
    };
    // Runs once per mount; the callbacks it uses are stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Discounts follow the account's credentials.
  const authToken = account?.authToken;
  const apiKey = account?.apiKey;
  useEffect(() => {
    const client = createAuthedClient(accountRef.current);
    if (!client) {
      setDiscounts(null);
      return;
    }
    let current = true;
    client.getModelDiscounts().then(
      (answer) => {
        if (current) setDiscounts(answer);
      },
      (failure) => {
        if (!current) return;
        if (failure instanceof AuthSessionExpiredError) forceLogout();
        else setDiscounts(null);
      },
    );
    return () => {
      current = false;
    };
  }, [authToken, apiKey, forceLogout]);

  // Every visit of the main screen detects the agents afresh.
  useEffect(() => {
    mainVisit.current += 1;
    if (screen !== "main") return;
    void detectCodexAtEntry();
    void detectAllAgents();
  }, [screen, detectCodexAtEntry, detectAllAgents]);

  // Agents seen connected join the top of the list in the order they were first seen.
  useEffect(() => {
    setInstalledOrder((order) => nextInstalledOrder(order, flows.phases, detections));
  }, [flows.phases, detections]);

  // Code countdowns tick together while either runs.
  const { phoneCountdown, emailCountdown } = form;
  useEffect(() => {
    if (phoneCountdown <= 0 && emailCountdown <= 0) return;
    const timer = setInterval(() => {
      setForm((f) => ({
        ...f,
        phoneCountdown: Math.max(0, f.phoneCountdown - 1),
        emailCountdown: Math.max(0, f.emailCountdown - 1),
      }));
    }, 1000);
    return () => clearInterval(timer);
  }, [phoneCountdown, emailCountdown]);

  // The clipboard is read for an invite code once per visit of the login screen.
  useEffect(() => {
    if (screen !== "login" || clipboardInviteTried.current || form.inviteCode.trim() !== "") return;
    clipboardInviteTried.current = true;
    void readInviteFromClipboard().then((code) => {
      if (!code || inviteRef.current.trim() !== "") return;
      setForm((f) => (f.inviteCode.trim() === "" ? { ...f, inviteCode: code, inviteAutoFilled: true } : f));
    });
  }, [screen, form.inviteCode]);

  // The live QR code replaces the built-in copy once it has loaded, even when the dialog was closed
  // meanwhile; a failed load is tried again the next time a dialog shows the code.
  const liveQrLoad = useRef<HTMLImageElement | null>(null);
  useEffect(() => {
    if (!(contactOpen || flows.notDetectedContactView) || contactQrSrc === liveContactQr || liveQrLoad.current) return;
    const image = new Image();
    liveQrLoad.current = image;
    image.onload = () => setContactQrSrc(liveContactQr);
    image.onerror = () => {
      liveQrLoad.current = null;
    };
    image.src = liveContactQr;
  }, [contactOpen, flows.notDetectedContactView, contactQrSrc]);

  useEffect(
    () => () => {
      clearTimeout(toastTimer.current);
      clearTimeout(copiedTimer.current);
    },
    [],
  );

  // ---- sign-in ----

  const hasInviteCode = sanitizeInviteCode(form.inviteCode) !== "";

  const adoptAccount = useCallback(
    (next: LoginResult, method: LoginMethod | "google", withInvite: boolean) => {
      forcedLogoutDone.current = false;
      setAccount(next);
      setWallet(null);
      setScreen("main");
      const properties = {
        routerEnv: routerEnvironment.name,
        method,
        billingMode: next.billingMode ?? null,
        hasKeyId: Boolean(next.keyId),
        hasInviteCode: withInvite,
      };
      const user = telemetryUserBlock(next);
      trackEvent(siteUrl, "auth.login_succeeded", { user, properties: { ...properties, source: "kavuro-desktop" } });
      trackEvent(siteUrl, "desktop.login_succeeded", { user, properties });
      saveSession(next);
      void refreshAccount(next);
    },
    [refreshAccount, saveSession, setAccount],
  );

  const sendCode = async () => {
    const method = form.method;
    const countdown = method === "phone" ? form.phoneCountdown : form.emailCountdown;
    if (codeRequestInFlight.current || countdown > 0) return;
    const context = eventContext.current;
    const identifier = (method === "phone" ? form.phone : form.email).trim();
    const countdownKey = method === "phone" ? "phoneCountdown" : "emailCountdown";
    codeRequestInFlight.current = true;
    setForm((f) => ({ ...f, sendingMethod: method }));
    setBanner(null);
    reportEvent("desktop.verification_code_requested", { method }, context);
    try {
      await commandClient.sendVerificationCode({
        siteUrl,
        loginMethod: method,
        identifier,
        countryCode: method === "phone" ? "86" : undefined,
      });
      setForm((f) => ({ ...f, [countdownKey]: 60 }));
      reportEvent("desktop.verification_code_sent", { method }, context);
      showToast("验证码已发送");
    } catch (failure) {
      setForm((f) => ({ ...f, [countdownKey]: 0 }));
      reportEvent("desktop.verification_code_failed", { method, errorMessage: friendlyError(failure) }, context);
      setBanner({ kind: "error", title: "发送失败", text: friendlyError(failure) });
    } finally {
      codeRequestInFlight.current = false;
      setForm((f) => ({ ...f, sendingMethod: null }));
    }
  };

  const loginWithCode = async () => {
    const method = form.method;
    const context = eventContext.current;
    const code = (method === "phone" ? form.phoneCode : form.emailCode).trim();
    const withInvite = hasInviteCode;
    if (!identifierValid(form) || code.length < 4) {
      reportEvent(
        "desktop.login_blocked",
        { method, reason: "incomplete_form", hasInviteCode: withInvite },
        context,
      );
      setBanner({
        kind: "error",
        title: "请填写完整",
        text: method === "phone" ? "请输入手机号和收到的验证码。" : "请输入邮箱和收到的验证码。",
      });
      return;
    }
    setBusy(true);
    setBanner(null);
    reportEvent("desktop.login_started", { method, hasInviteCode: withInvite }, context);
    const inviteCode = sanitizeInviteCode(form.inviteCode);
    try {
      const answer = await commandClient.loginWithVerificationCode({
        siteUrl,
        loginMethod: method,
        identifier: (method === "phone" ? form.phone : form.email).trim(),
        countryCode: method === "phone" ? "86" : undefined,
        verifyCode: code,
        inviteCode: inviteCode || undefined,
      });
      adoptAccount(answer, method, withInvite);
    } catch (failure) {
      reportEvent(
        "desktop.login_failed",
        { method, hasInviteCode: withInvite, errorMessage: friendlyError(failure) },
        context,
      );
      setBanner({ kind: "error", title: "登录失败", text: friendlyError(failure) });
    } finally {
      setBusy(false);
    }
  };

  const loginWithGoogleButton = async () => {
    const context = eventContext.current;
    const withInvite = hasInviteCode;
    setBusy(true);
    setBanner(null);
    reportEvent("desktop.login_started", { method: "google", hasInviteCode: withInvite }, context);
    const inviteCode = sanitizeInviteCode(form.inviteCode);
    try {
      const answer = await commandClient.loginWithGoogle(siteUrl, inviteCode || undefined);
      adoptAccount(answer, "google", withInvite);
    } catch (failure) {
      reportEvent(
        "desktop.login_failed",
        { method: "google", hasInviteCode: withInvite, errorMessage: friendlyError(failure) },
        context,
      );
      setBanner({ kind: "error", title: "登录失败", text: friendlyError(failure) });
    } finally {
      setBusy(false);
    }
  };

  // ---- main screen frame ----

  const logout = () => {
    reportEvent("desktop.logout_clicked");
    forcedLogoutDone.current = false;
    clearSavedSession();
    setUserMenuOpen(false);
    setAccount(null);
    setWallet(null);
    flows.reset();
    setDetections({});
    setInstalledOrder([]);
    setBanner(null);
    setForm(emptyLoginForm);
    clipboardInviteTried.current = false;
    setScreen("login");
  };

  const copyUsername = () => {
    const username = account?.username;
    if (!username || typeof navigator.clipboard?.writeText !== "function") return;
    navigator.clipboard.writeText(username).then(
      () => {
        setUsernameCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setUsernameCopied(false), 1500);
      },
      () => undefined,
    );
  };

  const setField = (patch: Partial<LoginFormState>) => setForm((f) => ({ ...f, ...patch }));

  return (
    <>
      {screen === "login" ? (
        <LoginScreen
          form={form}
          busy={busy}
          banner={banner}
          onBannerClose={clearBanner}
          onPhoneChange={(text) => {
            setField({ phone: cleanPhone(text), phoneTouched: false });
            setBanner(null);
          }}
          onPhoneBlur={() => setField({ phoneTouched: true })}
          onEmailChange={(text) => {
            setField({ email: text });
            setBanner(null);
          }}
          onCodeChange={(text) => {
            const digits = cleanCode(text);
            setForm((f) => (f.method === "phone" ? { ...f, phoneCode: digits } : { ...f, emailCode: digits }));
            setBanner(null);
          }}
          onInviteChange={(text) => {
            setField({ inviteCode: sanitizeInviteCode(text), inviteAutoFilled: false });
            setBanner(null);
          }}
          onSwitchMethod={() => {
            setForm((f) => ({ ...f, method: f.method === "phone" ? "email" : "phone" }));
            setBanner(null);
          }}
          onSendCode={() => void sendCode()}
          onLogin={() => void loginWithCode()}
          onGoogle={() => void loginWithGoogleButton()}
        />
      ) : (
        <MainScreen
          account={account}
          banner={banner}
          onBannerClose={clearBanner}
          userMenuOpen={userMenuOpen}
          onToggleUserMenu={() => setUserMenuOpen((open) => !open)}
          onCloseUserMenu={closeUserMenu}
          usernameCopied={usernameCopied}
          onCopyUsername={copyUsername}
          onDashboard={() => void walletView.openSitePath("/dashboard")}
          onAbout={() => {
            setUserMenuOpen(false);
            setAboutOpen(true);
          }}
          onContact={() => {
            setUserMenuOpen(false);
            setContactOpen(true);
          }}
          onLogout={logout}
          updateButton={updates.updateButton}
          inviteButton={walletView.inviteButton}
          balanceRow={walletView.balanceRow}
          agentList={
            <AgentList
              detections={detections}
              phases={flows.phases}
              activeAgentId={flows.activeAgentId}
              installedOrder={installedOrder}
              busy={busy}
              progress={flows.progress}
              statusLine={flows.statusLine}
              onMain={flows.onRowAction}
              onReconnect={(agent) => void flows.connectAgent(agent)}
              onDiagnose={(agent) => void flows.diagnoseAgent(agent)}
              onRestore={(agent) => void flows.disconnectAgent(agent)}
            />
          }
        />
      )}
      {toast && <div className="toast" role="status">{toast}</div>}
      {screen === "main" && (
        <>
          {contactOpen && <ContactDialog qrSrc={contactQrSrc} onClose={() => setContactOpen(false)} />}
          {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
          {updates.updateDialog}
          {flows.dialogs}
        </>
      )}
    </>
  );
}
