import { useCallback, useEffect, useRef, useState } from "react";
import contactQr from "../assets/contact-qr.png";
import { commandClient } from "./client/commandClient";
import { friendlyError } from "./client/errors";
import { AgentList } from "./agents/AgentList";
import { nextInstalledOrder, supportedAgents } from "./agents/detection";
import { routerEnvironment } from "./config";
import { LoginScreen } from "./login/LoginScreen";
import { useLoginForm } from "./login/useLoginForm";
import { MainScreen } from "./main/MainScreen";
import { AboutDialog, ContactDialog } from "./main/ShellDialogs";
import type { AgentDetectionResult } from "./records";
import { SessionProvider, useSession, type EventContext } from "./session/SessionProvider";
import { UpdatePrompt, UpdateTopButton } from "./updates/UpdateControls";
import { useUpdates } from "./updates/useUpdates";
import { useWallet } from "./wallet/useWallet";
import { WalletBalanceRow, WalletInviteButton } from "./wallet/WalletControls";
import { AgentFlowDialogs } from "./flows/AgentFlowDialogs";
import { useAgentFlows } from "./flows/useAgentFlows";

const siteUrl = routerEnvironment.siteUrl;
const liveContactQr = new URL("/contact-qr.png", siteUrl).href;

export function App() {
  return (
    <SessionProvider>
      <Screens />
    </SessionProvider>
  );
}

function Screens() {
  const {
    screen,
    account,
    wallet,
    setWallet,
    discounts,
    banner,
    setBanner,
    clearBanner,
    accountRef,
    eventContext,
    reportEvent,
    forceLogout,
    signOut,
  } = useSession();
  // agents
  const [detections, setDetections] = useState<Record<string, AgentDetectionResult>>({});
  const [installedOrder, setInstalledOrder] = useState<readonly string[]>([]);
  const [busy, setBusy] = useState(false);
  // notices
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
  // Counts the visits of the main screen: detections answered for an earlier visit are dropped.
  const mainVisit = useRef(0);

  const showToast = useCallback((text: string) => {
    clearTimeout(toastTimer.current);
    setToast(text);
    toastTimer.current = setTimeout(() => setToast(""), 2600);
  }, []);

  // Update polling runs while the main screen is up.
  const updates = useUpdates({ active: screen === "main", showToast });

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
  }, [eventContext, reportEvent, setBanner]);

  const openContact = useCallback(() => setContactOpen(true), []);

  const flows = useAgentFlows({ detections, setDetections, setBusy, openContact, detectCodexAtEntry });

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

  // A sign-out, however it came, leaves no menu open for the next account.
  useEffect(() => {
    if (screen !== "main") setUserMenuOpen(false);
  }, [screen]);

  const login = useLoginForm({ setBusy, showToast });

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

  // ---- main screen frame ----

  const logout = () => {
    reportEvent("desktop.logout_clicked");
    signOut();
    flows.reset();
    setDetections({});
    setInstalledOrder([]);
    login.reset();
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

  return (
    <>
      {screen === "login" ? (
        <LoginScreen form={login.form} busy={busy} banner={banner} onBannerClose={clearBanner} {...login.actions} />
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
          updateButton={<UpdateTopButton updates={updates} />}
          inviteButton={<WalletInviteButton view={walletView} />}
          balanceRow={<WalletBalanceRow view={walletView} wallet={wallet} discounts={discounts} />}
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
          <UpdatePrompt updates={updates} />
          <AgentFlowDialogs
            flows={flows}
            busy={busy}
            contactQrSrc={contactQrSrc}
            openContact={openContact}
            openTopUp={walletView.openTopUp}
          />
        </>
      )}
    </>
  );
}
