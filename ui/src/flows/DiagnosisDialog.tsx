// The findings of a diagnosis: what was checked, what was wrong, and which global variables may
// override the written configuration.
import type { AgentCatalogEntry } from "../agents/catalog";
import type { EnvConflict } from "../records";
import { Modal } from "../ui/Modal";
import { reconnectLabel } from "./FlowDialogs";
import { envSourceLabel } from "./rules";

export interface DiagnosisResult {
  agent: AgentCatalogEntry;
  ok: boolean;
  issues: string[];
  checked: string[];
  envConflicts: EnvConflict[];
  // Whether the findings were sent to the service.
  reported: boolean;
}

export function DiagnosisDialog({
  result,
  busy,
  onClose,
  onReconnect,
}: {
  result: DiagnosisResult;
  busy: boolean;
  onClose: () => void;
  onReconnect: () => void;
}) {
  const { agent, ok, issues, checked, envConflicts, reported } = result;
  return (
    <Modal title="状态诊断结果" onClose={onClose}>
      <h2>{ok ? "状态正常" : "发现异常"}</h2>
      <p className="modalLead">
        {ok ? `${agent.name} 当前未发现问题。` : `${agent.name} 诊断发现 ${issues.length} 个问题。`}
      </p>
      <section className="diagnoseBox">
        <h3>检查项</h3>
        <ul className="diagnoseList">
          {checked.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </section>
      {!ok && (
        <section className="diagnoseBox issue">
          <h3>诊断结果</h3>
          <ul className="diagnoseList">
            {issues.map((issue, i) => (
              <li key={i}>{issue}</li>
            ))}
          </ul>
          {reported && <p className="modalReason">诊断信息已上报服务器。</p>}
        </section>
      )}
      {envConflicts.length > 0 && (
        <section className="diagnoseBox issue">
          <h3>全局环境变量</h3>
          <ul className="diagnoseList">
            {envConflicts.map((conflict, i) => (
              <li key={i}>
                {conflict.varName} = {conflict.varValue}（{envSourceLabel(conflict)}）
              </li>
            ))}
          </ul>
        </section>
      )}
      <div className="modalActions">
        <button type="button" className="ghost" onClick={onClose}>
          关闭
        </button>
        {!ok && (
          <button type="button" className="cta idle modalRetry" disabled={busy} onClick={onReconnect}>
            {reconnectLabel}
          </button>
        )}
      </div>
    </Modal>
  );
}
