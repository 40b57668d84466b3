// Dialogs of the install, connect, open and disconnect flows. Each speaks of the agent it is given.
import { openActionLabel, type AgentCatalogEntry } from "../agents/catalog";
import { CheckIcon } from "../ui/icons";
import { Modal } from "../ui/Modal";

export const reconnectLabel = "重新接入";
export const recheckLabel = "重新检测";
const contactLinkLabel = "仍有问题？点此联系客服";

function ContactLink({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="modalContactLink" onClick={onClick}>
      {contactLinkLabel}
    </button>
  );
}

export function SuccessDialog({
  agent,
  onClose,
  onOpen,
}: {
  agent: AgentCatalogEntry;
  onClose: () => void;
  onOpen: () => void;
}) {
  return (
    <Modal title="接入成功" onClose={onClose}>
      <div className="successCheck">
        <CheckIcon size={26} strokeWidth={2.4} />
      </div>
      <h2>接入成功</h2>
      <p className="modalLead">Kavuro 已成功接入 {agent.name}，快去试试吧！</p>
      <div className="modalActions">
        <button type="button" className="ghost" onClick={onClose}>
          我知道了
        </button>
        <button type="button" className="cta idle modalRetry" onClick={onOpen}>
          {openActionLabel(agent.id)}
        </button>
      </div>
    </Modal>
  );
}

export function FailureDialog({
  busy,
  onClose,
  onReconnect,
  onContact,
}: {
  busy: boolean;
  onClose: () => void;
  onReconnect: () => void;
  onContact: () => void;
}) {
  return (
    <Modal title="接入失败" onClose={onClose}>
      <h2>接入失败</h2>
      <p className="modalLead">
        接入过程中出现问题，请点击<strong>{reconnectLabel}</strong>重试。
      </p>
      <div className="modalActions">
        <button type="button" className="ghost" onClick={onClose}>
          关闭
        </button>
        <button type="button" className="cta idle modalRetry" disabled={busy} onClick={onReconnect}>
          {reconnectLabel}
        </button>
      </div>
      <ContactLink onClick={onContact} />
    </Modal>
  );
}

// Two views in one dialog: first the way forward (check again, download), then the contact QR code.
export function NotDetectedDialog({
  agent,
  busy,
  contactView,
  qrSrc,
  onClose,
  onRecheck,
  onDownload,
  onContactView,
}: {
  agent: AgentCatalogEntry;
  busy: boolean;
  contactView: boolean;
  qrSrc: string;
  onClose: () => void;
  onRecheck: () => void;
  onDownload: () => void;
  onContactView: (shown: boolean) => void;
}) {
  const title = `未检测到 ${agent.name}`;
  return (
    <Modal title={title} onClose={onClose}>
      <h2>{title}</h2>
      {contactView ? (
        <>
          <p className="modalLead">扫码联系客服，帮你快速解决安装问题</p>
          <div className="qrCard">
            <img className="modalQr" src={qrSrc} alt="扫码联系客服" />
          </div>
          <div className="modalActions">
            <button type="button" className="ghost" onClick={() => onContactView(false)}>
              返回
            </button>
            <button type="button" className="cta idle modalRetry" disabled={busy} onClick={onRecheck}>
              {recheckLabel}
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="modalLead">
            请确认 {agent.name} 是否安装成功。若已安装请重新检测，仍有问题可联系客服。
          </p>
          <div className="modalActions">
            <button type="button" className="ghost" disabled={busy} onClick={onRecheck}>
              {recheckLabel}
            </button>
            <button type="button" className="cta idle modalRetry" disabled={busy} onClick={onDownload}>
              下载应用
            </button>
          </div>
          <ContactLink onClick={() => onContactView(true)} />
        </>
      )}
    </Modal>
  );
}

export function InsufficientBalanceDialog({ onClose, onTopUp }: { onClose: () => void; onTopUp: () => void }) {
  return (
    <Modal title="钱包余额不足" onClose={onClose} closable={false}>
      <h2>钱包余额不足</h2>
      <p className="modalLead">钱包余额不足，请先充值。</p>
      <div className="modalActions">
        <button type="button" className="ghost" onClick={onClose}>
          取消
        </button>
        <button type="button" className="cta idle modalRetry" onClick={onTopUp}>
          去充值
        </button>
      </div>
    </Modal>
  );
}

export interface DisconnectResult {
  agent: AgentCatalogEntry;
  restored: boolean;
  configPath: string;
  // Desktop apps keep their old settings in memory until they are reopened.
  needsRestart: boolean;
}

export function disconnectLead(result: DisconnectResult): string {
  const lead = result.restored ? "已恢复原配置。" : "已恢复到官方订阅套餐/初始配置状态。";
  return result.needsRestart ? `${lead} 如 ${result.agent.name} 仍显示旧状态，请退出并重新打开。` : lead;
}

export function DisconnectDialog({
  result,
  busy,
  onClose,
  onReconnect,
}: {
  result: DisconnectResult;
  busy: boolean;
  onClose: () => void;
  onReconnect: () => void;
}) {
  return (
    <Modal title="已断开 Kavuro" onClose={onClose}>
      <h2>已断开 Kavuro</h2>
      <p className="modalLead">{disconnectLead(result)}</p>
      <div className="modalActions">
        <button type="button" className="ghost" onClick={onClose}>
          我知道了
        </button>
        <button type="button" className="cta idle modalRetry" disabled={busy} onClick={onReconnect}>
          {reconnectLabel}
        </button>
      </div>
    </Modal>
  );
}
