// The wallet side of the main screen: the balance and its refresh, the site pages and the invite button.
import { useCallback, useEffect, useRef, useState } from "react";
import { createAuthedClient } from "../client/commandClient";
import { AuthSessionExpiredError } from "../client/errors";
import { useLatest } from "../ui/useLatest";
import type { LoginResult, ModelDiscountsResult, WalletBalanceResult } from "../records";
import type { TelemetryProperties } from "../telemetry/telemetry";
import type { DiscountProviderId } from "./money";
import { openSitePageWithFallback, sitePages } from "./sitePages";

export const inviteEngagedKey = "kavuro.invite.engaged";
// The spinner keeps turning a moment after the answer, so a fast answer still reads as a refresh.
export const refreshSettleMs = 600;

export type TopUpSource = "desktop_wallet_card" | "open_app_balance_modal";
export type SitePath = "/dashboard" | "/share";

export interface UseWalletOptions<Context> {
  // The account as last set, read when an action starts and again when its answer lands.
  accountRef: { readonly current: LoginResult | null };
  wallet: WalletBalanceResult | null;
  setWallet: (wallet: WalletBalanceResult) => void;
  discounts: ModelDiscountsResult | null;
  forceLogout: () => void;
  showToast: (text: string) => void;
  reportEvent: (event: string, properties?: TelemetryProperties, context?: Context) => void;
  // The telemetry context as it stands now; a refresh sends all its events with the one it began with.
  eventContext: { readonly current: Context };
  closeUserMenu: () => void;
}

export interface Wallet {
  refreshing: boolean;
  hoveredProvider: DiscountProviderId | null;
  setHoveredProvider: (provider: DiscountProviderId | null) => void;
  inviteEngaged: boolean;
  onInviteButton: () => void;
  refreshWallet: () => Promise<void>;
  openTopUp: (source: TopUpSource) => Promise<void>;
  openSitePath: (path: SitePath) => Promise<void>;
  openDiscountChart: () => Promise<void>;
}

function readInviteEngaged(): boolean {
  try {
    return window.localStorage.getItem(inviteEngagedKey) === "1";
  } catch {
    return false;
  }
}

function sameCredentials(a: LoginResult | null, b: LoginResult): boolean {
  return a !== null && a.apiKey === b.apiKey && a.authToken === b.authToken;
}

export function useWallet<Context>(options: UseWalletOptions<Context>): Wallet {
  const latest = useRef(options);
  latest.current = options;

  const [refreshing, refreshingRef, setRefreshing] = useLatest(false);
  const settleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  const [hoveredProvider, setHoveredProvider] = useState<DiscountProviderId | null>(null);
  const [inviteEngaged, setInviteEngaged] = useState(readInviteEngaged);
  const inviteEngagedRef = useRef(inviteEngaged);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(settleTimer.current);
    };
  }, []);

  const showToast = useCallback((text: string) => latest.current.showToast(text), []);

  const refreshWallet = useCallback(async () => {
    if (refreshingRef.current) return;
    const { accountRef, eventContext, reportEvent } = latest.current;
    const context = eventContext.current;
    const forAccount = accountRef.current;
    const client = createAuthedClient(forAccount);
    if (!client || !forAccount) {
      reportEvent("desktop.wallet_refresh_blocked", { reason: "not_logged_in" }, context);
      showToast("请先登录后再刷新");
      return;
    }
    setRefreshing(true);
    reportEvent("desktop.wallet_refresh_started", {}, context);
    try {
      const answer = await client.getWalletBalance();
      // An answer for an account that has since signed out must not show its balance under another.
      if (!sameCredentials(latest.current.accountRef.current, forAccount)) return;
      latest.current.setWallet(answer);
      latest.current.reportEvent(
        "desktop.wallet_refresh_succeeded",
        { currency: answer.currency, balance: answer.balance },
        context,
      );
      showToast("余额已更新");
    } catch (failure) {
      // Nor may a stale failure sign out whoever is signed in now.
      if (!sameCredentials(latest.current.accountRef.current, forAccount)) return;
      if (failure instanceof AuthSessionExpiredError) {
        latest.current.forceLogout();
        return;
      }
      latest.current.reportEvent("desktop.wallet_refresh_failed", {}, context);
      showToast("余额刷新失败，请稍后再试");
    } finally {
      if (mounted.current) {
        clearTimeout(settleTimer.current);
        settleTimer.current = setTimeout(() => setRefreshing(false), refreshSettleMs);
      }
    }
  }, [refreshingRef, setRefreshing, showToast]);

  const openTopUp = useCallback(
    (source: TopUpSource) => {
      const { reportEvent, accountRef } = latest.current;
      reportEvent("billing.buy_modal_requested", { source });
      reportEvent("desktop.external_page_opened", { page: "dashboard_buy" });
      return openSitePageWithFallback(accountRef.current, sitePages.topUp, showToast);
    },
    [showToast],
  );

  const openSitePath = useCallback(
    (path: SitePath) => {
      const { closeUserMenu, reportEvent, accountRef } = latest.current;
      closeUserMenu();
      const share = path === "/share";
      reportEvent("desktop.external_page_opened", { page: share ? "share" : "dashboard" });
      return openSitePageWithFallback(accountRef.current, share ? sitePages.share : sitePages.dashboard, showToast);
    },
    [showToast],
  );

  const openDiscountChart = useCallback(() => {
    const { reportEvent, accountRef } = latest.current;
    reportEvent("desktop.external_page_opened", { page: "discount_chart" });
    return openSitePageWithFallback(accountRef.current, sitePages.discountChart, showToast);
  }, [showToast]);

  const onInviteButton = useCallback(() => {
    if (!inviteEngagedRef.current) {
      inviteEngagedRef.current = true;
      setInviteEngaged(true);
      try {
        window.localStorage.setItem(inviteEngagedKey, "1");
      } catch {
        // Without storage the button simply calms down only for this run.
      }
    }
    void openSitePath("/share");
  }, [openSitePath]);

  return {
    refreshing,
    hoveredProvider,
    setHoveredProvider,
    inviteEngaged,
    onInviteButton,
    refreshWallet,
    openTopUp,
    openSitePath,
    openDiscountChart,
  };
}
