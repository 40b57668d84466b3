import { CloseIcon } from "../ui/icons";
import { Modal } from "../ui/Modal";

export function ContactDialog({ qrSrc, onClose }: { qrSrc: string; onClose: () => void }) {
  return (
    <Modal title="联系客服" onClose={onClose}>
      <h2>联系客服</h2>
      <p className="modalLead">扫码加入官方交流群，获取安装指导与使用支持</p>
      <div className="qrCard">
        <img className="modalQr" src={qrSrc} alt="扫码联系客服" />
      </div>
    </Modal>
  );
}

const aboutWhat =
  "为企业和专业人士打造的 Agentic LLM 统一网关：无需订阅即可使用 Claude Code、Codex 等热门 AI Agents，享受低至 1 折的 API 折扣。平台汇集 GPT、Claude、Gemini 等数百家 LLM 原厂与高质量供应商，已服务全球数千家企业与超级个体。";
const aboutEnterprise =
  "企业采购合同、公对公转账与增值税专票（RMB / USD 双币种），专属客户经理与技术支持， 内置免费的多级预算与权限管理后台，企业用户享 95 折额外折扣。";

export function AboutDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal title="关于 Kavuro" className="modal about" onClose={onClose} closable={false}>
      <div className="topUpHead">
        <div>
          <h2>关于 Kavuro</h2>
          <p className="topUpSub">Belvo 是 Kavuro 官方客户端，一键完成 Agent 的安装与路由配置。</p>
        </div>
        <button type="button" className="topUpClose" aria-label="关闭" onClick={onClose}>
          <CloseIcon size={16} />
        </button>
      </div>
      <div className="aboutBody">
        <section className="aboutSection">
          <h3>Kavuro 是什么</h3>
          <p>{aboutWhat}</p>
        </section>
        <section className="aboutSection">
          <h3>核心保障</h3>
          <ul className="aboutList">
            <li>每家供应商均通过 Agent 协议 100% 兼容性检测、Cache 率检测与溯源验证</li>
            <li>单客户高达 5000 QPM、千万级 TPM 并发，毫秒级对齐原厂 TTFT</li>
            <li>99.5%+ SLA 与近 100% 的 Cache 命中率保障</li>
          </ul>
        </section>
        <section className="aboutSection">
          <h3>企业版</h3>
          <p>{aboutEnterprise}</p>
        </section>
      </div>
    </Modal>
  );
}
