// The dialogs the agent flows end in, over the main screen.
import type { ReactElement } from "react";
import { DiagnosisDialog } from "./DiagnosisDialog";
import { DisconnectDialog, FailureDialog, InsufficientBalanceDialog, NotDetectedDialog, SuccessDialog } from "./FlowDialogs";
import { catalogEntry, type AgentFlows } from "./useAgentFlows";

const topUpSource = "open_app_balance_modal" as const;

export interface AgentFlowDialogsProps {
  flows: AgentFlows;
  busy: boolean;
  contactQrSrc: string;
  openContact: () => void;
  openTopUp: (source: typeof topUpSource) => void;
}

export function AgentFlowDialogs({ flows, busy, contactQrSrc, openContact, openTopUp }: AgentFlowDialogsProps) {
  const dialogs = flows.dialogs;
  const activeAgent = catalogEntry(flows.activeAgentId);
  const open: ReactElement[] = [];
  if (dialogs.successOpen) {
    open.push(
      <SuccessDialog
        key="success"
        agent={activeAgent}
        onClose={dialogs.closeSuccess}
        onOpen={() => {
          dialogs.closeSuccess();
          void flows.openAgent(activeAgent);
        }}
      />,
    );
  }
  if (dialogs.failureOpen) {
    open.push(
      <FailureDialog
        key="failure"
        busy={busy}
        onClose={dialogs.closeFailure}
        onReconnect={() => {
          dialogs.closeFailure();
          void flows.connectAgent(activeAgent);
        }}
        onContact={() => {
          dialogs.closeFailure();
          openContact();
        }}
      />,
    );
  }
  if (dialogs.notDetectedOpen) {
    const close = dialogs.closeNotDetected;
    open.push(
      <NotDetectedDialog
        key="notDetected"
        agent={activeAgent}
        busy={busy}
        contactView={dialogs.contactView}
        qrSrc={contactQrSrc}
        onClose={close}
        onRecheck={() => {
          close();
          void flows.connectAgent(activeAgent);
        }}
        onDownload={() => {
          close();
          void flows.startInstall(activeAgent);
        }}
        onContactView={dialogs.setContactView}
      />,
    );
  }
  if (dialogs.insufficientOpen) {
    open.push(
      <InsufficientBalanceDialog
        key="insufficient"
        onClose={dialogs.closeInsufficient}
        onTopUp={() => {
          dialogs.closeInsufficient();
          openTopUp(topUpSource);
        }}
      />,
    );
  }
  if (dialogs.disconnectResult) {
    const agent = dialogs.disconnectResult.agent;
    open.push(
      <DisconnectDialog
        key="disconnect"
        result={dialogs.disconnectResult}
        busy={busy}
        onClose={dialogs.closeDisconnect}
        onReconnect={() => {
          dialogs.closeDisconnect();
          void flows.connectAgent(agent);
        }}
      />,
    );
  }
  if (dialogs.diagnosisResult) {
    const agent = dialogs.diagnosisResult.agent;
    open.push(
      <DiagnosisDialog
        key="diagnosis"
        result={dialogs.diagnosisResult}
        busy={busy}
        onClose={dialogs.closeDiagnosis}
        onReconnect={() => {
          dialogs.closeDiagnosis();
          void flows.connectAgent(agent);
        }}
      />,
    );
  }
  return open.length > 0 ? <>{open}</> : null;
}
