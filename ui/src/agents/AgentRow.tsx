// One agent of the list: logo, name, state, and the button that does the next sensible thing.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { CaretDownIcon, ExclamationFilledIcon, PlugIcon, RefreshIcon, StethoscopeIcon } from "../ui/icons";
import { openActionLabel, type AgentCatalogEntry } from "./catalog";
import type { AgentPhase } from "./detection";
import { actionLabel, comingSoonLabel, formatInstalls, isWorkingPhase, reconnectLabel } from "./rowActions";

export interface AgentRowActions {
  onMain: (agent: AgentCatalogEntry) => void;
  onReconnect: (agent: AgentCatalogEntry) => void;
  onDiagnose: (agent: AgentCatalogEntry) => void;
  onRestore: (agent: AgentCatalogEntry) => void;
}

export interface AgentRowProps extends AgentRowActions {
  agent: AgentCatalogEntry;
  phase: AgentPhase;
  detectedInstalled: boolean;
  // Supported, detected, and found missing: a row never detected shows no hint.
  notInstalledKnown: boolean;
  busy: boolean;
  statusLine: string | null;
  progress: number;
}

const notInstalledHint = "未检测到，请先安装";

function LogoTile({ agent, working }: { agent: AgentCatalogEntry; working: boolean }) {
  const style = agent.logoScale === undefined ? undefined : ({ "--logo-scale": agent.logoScale } as CSSProperties);
  return (
    <div className="agentLogoWrap">
      <div className={agent.fullBleed ? "agentLogo fullBleed" : "agentLogo"} style={style}>
        <img src={agent.logo} alt="" draggable={false} />
      </div>
      {working && (
        <svg className="logoRing" viewBox="0 0 48 48" width={48} height={48} aria-hidden="true" focusable="false">
          <rect className="ringTrack" x={1.5} y={1.5} width={45} height={45} rx={13} pathLength={100} />
          <rect className="ringArc" x={1.5} y={1.5} width={45} height={45} rx={13} pathLength={100} />
        </svg>
      )}
    </div>
  );
}

// Viewport coordinates: the menu's top, and the caret's right edge that the menu's right edge meets.
interface MenuPlace {
  top: number;
  right: number;
}

function SplitButton(props: AgentRowProps) {
  const caret = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState<MenuPlace | null>(null);

  // A flow that starts elsewhere takes the menu's actions away with it.
  useEffect(() => {
    if (props.busy) setPlace(null);
  }, [props.busy]);

  const toggle = () => {
    if (place) {
      setPlace(null);
      return;
    }
    const box = caret.current?.getBoundingClientRect();
    if (box) setPlace({ top: box.bottom + 6, right: box.right });
  };
  const choose = (action: (agent: AgentCatalogEntry) => void) => () => {
    setPlace(null);
    action(props.agent);
  };

  return (
    <div className="ctaSplit">
      <button
        type="button"
        className="cta installed ctaSplitMain"
        disabled={props.busy}
        onClick={() => props.onMain(props.agent)}
      >
        {openActionLabel(props.agent.id)}
      </button>
      <button
        ref={caret}
        type="button"
        className="cta installed ctaSplitCaret"
        aria-label="更多操作"
        aria-haspopup="menu"
        aria-expanded={place !== null}
        disabled={props.busy}
        onClick={toggle}
      >
        <CaretDownIcon size={14} />
      </button>
      {place &&
        createPortal(
          <>
            <div className="ctaMenuBackdrop" onClick={() => setPlace(null)} />
            {/* Placed at the caret's right edge and pulled back by its own width (see .ctaMenu). */}
            <div className="ctaMenu" role="menu" style={{ top: place.top, left: place.right }}>
              <button type="button" className="ctaMenuItem" role="menuitem" onClick={choose(props.onReconnect)}>
                <RefreshIcon size={14} />
                {reconnectLabel}
              </button>
              <button type="button" className="ctaMenuItem danger" role="menuitem" onClick={choose(props.onRestore)}>
                <PlugIcon size={14} />
                断开 Kavuro
              </button>
              <button type="button" className="ctaMenuItem" role="menuitem" onClick={choose(props.onDiagnose)}>
                <StethoscopeIcon size={14} />
                状态诊断
              </button>
            </div>
          </>,
          document.body,
        )}
    </div>
  );
}

export function AgentRow(props: AgentRowProps) {
  const { agent, phase } = props;
  const working = isWorkingPhase(phase);
  const percent = Math.round(props.progress);
  return (
    <div className={working ? "agentRow working" : "agentRow"} data-agent-id={agent.id}>
      <LogoTile agent={agent} working={working} />
      <div className="agentMeta">
        <div className="agentName">{agent.name}</div>
        {working && props.statusLine ? (
          <div className="agentVendor stepStatus">{props.statusLine}</div>
        ) : (
          agent.supported && agent.installs !== undefined && <div className="agentVendor">{formatInstalls(agent.installs)}</div>
        )}
      </div>
      {working && <span className="installPct">{percent}%</span>}
      {phase === "idle" && props.notInstalledKnown && (
        <span className="downloadHint downloadHintInline">
          <ExclamationFilledIcon size={13} />
          {notInstalledHint}
        </span>
      )}
      {agent.supported && phase === "installed" ? (
        <SplitButton {...props} />
      ) : (
        <button
          type="button"
          className={agent.supported ? `cta ${phase}` : "cta soon"}
          disabled={working || props.busy || !agent.supported}
          onClick={() => props.onMain(agent)}
        >
          {working && <span className="ctaSpinner" aria-hidden="true" />}
          {agent.supported ? actionLabel(agent, phase, props.detectedInstalled) : comingSoonLabel}
        </button>
      )}
      {working && (
        <div className="installTrack" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <div className="installBar" style={{ width: `${props.progress}%` }} />
        </div>
      )}
    </div>
  );
}
