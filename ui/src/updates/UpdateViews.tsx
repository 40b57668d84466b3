import updateHero from "../../assets/update-modal-hero.png";
import { InfoArrowIcon } from "../ui/icons";
import { Modal } from "../ui/Modal";
import type { UpdateInfo } from "./policy";

const installingText = "更新中...";

export function UpdateButton({
  info,
  installing,
  downloaded,
  onClick,
}: {
  info: UpdateInfo;
  installing: boolean;
  downloaded: boolean;
  onClick: () => void;
}) {
  const text = installing ? installingText : downloaded ? "重启更新" : `更新 v${info.version}`;
  return (
    <button type="button" className="updateBtn" disabled={installing} onClick={onClick}>
      <InfoArrowIcon size={13} />
      {text}
    </button>
  );
}

export function UpdateDialog({
  info,
  installing,
  downloaded,
  onDismiss,
  onInstall,
  onRestart,
}: {
  info: UpdateInfo;
  installing: boolean;
  downloaded: boolean;
  onDismiss: () => void;
  onInstall: () => void;
  onRestart: () => void;
}) {
  const forced = info.policy.mode === "force";
  const title = downloaded ? "新版本已就绪" : info.policy.title;
  // A forced update cannot be put off; nor can the dialog be left while the install runs.
  const onBackdrop = () => {
    if (!forced && !installing) onDismiss();
  };
  return (
    <Modal title={title} className="modal update" onClose={onBackdrop} closable={!forced}>
      <img className="updateHero" src={updateHero} alt="" width={420} height={181} />
      <div className="updateBody">
        <div className="updateTitleRow">
          <h2>{title}</h2>
          <span className="updateVersion">v{info.version}</span>
        </div>
        <p className="modalLead">{downloaded ? "新版本已下载完成。重启 Belvo 以更新。" : info.policy.message}</p>
        {!downloaded && info.notes !== "" && <div className="updateNotes">{info.notes}</div>}
        <div className="modalActions">
          {!forced && (
            <button type="button" className="ghost" disabled={installing} onClick={onDismiss}>
              {downloaded ? "稍后" : "稍后再说"}
            </button>
          )}
          {downloaded ? (
            <button type="button" className="cta idle modalRetry" onClick={onRestart}>
              立即重启
            </button>
          ) : (
            <button type="button" className="cta idle modalRetry" disabled={installing} onClick={onInstall}>
              {installing ? installingText : "立即更新"}
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}
