import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type MutableRefObject,
  type ReactNode,
  type SetStateAction,
} from "react";
import { commandClient, createAuthedClient } from "../client/commandClient";
import { AuthSessionExpiredError, clientPlatform, friendlyError } from "../client/errors";
import { defaultAgentId, routerEnvironment } from "../config";
import type { AgentPhase } from "../agents/detection";
import { profileDisplayName } from "../login/account";
import type { LoginResult, ModelDiscountsResult, UserProfileResult, WalletBalanceResult } from "../records";
import { commonEventProperties, telemetryUserBlock, trackEvent, type TelemetryProperties } from "../telemetry/telemetry";
import type { Banner } from "../ui/Banner";

const siteUrl = routerEnvironment.siteUrl;

export type Screen = "login" | "main";

// What telemetry reports about the app at the moment a user action began.
export interface EventContext {
  account: LoginResult | null;
  activeAgentId: string;
  activePhase: AgentPhase;
}

// Where reported events go: the app sends each to the service's telemetry, built with its context.
export type EventSink = (event: string, properties: TelemetryProperties, context: EventContext) => void;

const sendToService: EventSink = (event, properties, context) => {
  trackEvent(siteUrl, event, {
    user: telemetryUserBlock(context.account),
    properties: commonEventProperties(context, properties),
  });
};

export interface Session {
  screen: Screen;
  account: LoginResult | null;
  wallet: WalletBalanceResult | null;
  discounts: ModelDiscountsResult | null;
  banner: Banner | null;
  // The account as last set, for answers that must only apply to the account they were asked for.
  accountRef: MutableRefObject<LoginResult | null>;
  // The agent flows set this each render; events sent without a context use it.
  eventContext: MutableRefObject<EventContext>;
  setWallet: Dispatch<SetStateAction<WalletBalanceResult | null>>;
  setBanner: Dispatch<SetStateAction<Banner | null>>;
  clearBanner: () => void;
  clearTransientBanner: () => void;
  reportEvent: (event: string, properties?: TelemetryProperties, context?: EventContext) => void;
  // An account a flow signed in with, in place of the current one.
  adoptFlowAccount: (next: LoginResult) => void;
  // Shows the main screen for a freshly signed-in account.
  enterMain: (next: LoginResult) => void;
  saveSession: (next: LoginResult) => void;
  refreshAccount: (forAccount: LoginResult) => Promise<void>;
  // Sign-out on an expired session: once, however many answers report it.
  forceLogout: () => void;
  signOut: () => void;
}

const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error("useSession needs a SessionProvider");
  return session;
}

export function SessionProvider({ children, sendEvent = sendToService }: { children: ReactNode; sendEvent?: EventSink }) {
  const [screen, setScreen] = useState<Screen>("login");
  const [account, setAccountState] = useState<LoginResult | null>(null);
  const [wallet, setWallet] = useState<WalletBalanceResult | null>(null);
  const [discounts, setDiscounts] = useState<ModelDiscountsResult | null>(null);
  const [banner, setBanner] = useState<Banner | null>(null);

  const accountRef = useRef<LoginResult | null>(null);
  const forcedLogoutDone = useRef(false);
  const eventContext = useRef<EventContext>({ account: null, activeAgentId: defaultAgentId, activePhase: "idle" });

  const setAccount = useCallback((next: LoginResult | null) => {
    accountRef.current = next;
    setAccountState(next);
  }, []);

  const reportEvent = useCallback(
    (event: string, properties: TelemetryProperties = {}, context: EventContext = eventContext.current) =>
      sendEvent(event, properties, context),
    [sendEvent],
  );

  const clearBanner = useCallback(() => setBanner(null), []);
  const clearTransientBanner = useCallback(() => setBanner((current) => (current?.sticky ? current : null)), []);

  const clearSavedSession = useCallback(() => {
    commandClient.clearLoginSession().catch((failure) => {
      setBanner({ kind: "error", title: "清除登录状态失败", text: friendlyError(failure) });
    });
  }, []);

  const forceLogout = useCallback(() => {
    if (forcedLogoutDone.current) return;
    forcedLogoutDone.current = true;
    clearSavedSession();
    setAccount(null);
    setWallet(null);
    setDiscounts(null);
    setBanner(null);
    setScreen("login");
  }, [clearSavedSession, setAccount]);

  const signOut = useCallback(() => {
    forcedLogoutDone.current = false;
    clearSavedSession();
    setAccount(null);
    setWallet(null);
    setBanner(null);
    setScreen("login");
  }, [clearSavedSession, setAccount]);

  const adoptFlowAccount = useCallback(
    (next: LoginResult) => {
      forcedLogoutDone.current = false;
      setAccount(next);
    },
    [setAccount],
  );

  const enterMain = useCallback(
    (next: LoginResult) => {
      forcedLogoutDone.current = false;
      setAccount(next);
      setWallet(null);
      setScreen("main");
    },
    [setAccount],
  );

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

  // Start-up: announce the start, then bring back a saved session.
  useEffect(() => {
    let alive = true;
    trackEvent(siteUrl, "desktop.app_started", {
      properties: { routerEnv: routerEnvironment.name, platform: clientPlatform() },
    });
    commandClient.loadLoginSession(siteUrl).then(
      (saved) => {
        if (!alive || !saved) return;
        enterMain(saved);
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

  const session = useMemo<Session>(
    () => ({
      screen,
      account,
      wallet,
      discounts,
      banner,
      accountRef,
      eventContext,
      setWallet,
      setBanner,
      clearBanner,
      clearTransientBanner,
      reportEvent,
      adoptFlowAccount,
      enterMain,
      saveSession,
      refreshAccount,
      forceLogout,
      signOut,
    }),
    [
      screen,
      account,
      wallet,
      discounts,
      banner,
      clearBanner,
      clearTransientBanner,
      reportEvent,
      adoptFlowAccount,
      enterMain,
      saveSession,
      refreshAccount,
      forceLogout,
      signOut,
    ],
  );

  return <SessionContext.Provider value={session}>{children}</SessionContext.Provider>;
}
