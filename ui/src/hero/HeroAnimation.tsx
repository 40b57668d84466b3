import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { agentCatalog } from "../agents/catalog";
import { brandMark } from "../ui/marks";
import { useReducedMotion } from "../ui/useReducedMotion";
import { chipPose, heroFinalFrame, heroFps, pulsePose, settleOffset, stageScale, tilePose } from "./scene";

// The animation's clock counts only time the page is visible and focused, so it resumes where it
// stopped instead of jumping to what the wall clock would give.
function useHeroFrame(reduced: boolean): number {
  const [frame, setFrame] = useState(reduced ? heroFinalFrame : 0);
  useEffect(() => {
    if (reduced) {
      setFrame(heroFinalFrame);
      return;
    }
    let elapsed = 0;
    let runningSince: number | null = null;
    let request = 0;
    let shown = -1;
    const tick = (now: number) => {
      if (runningSince === null) return;
      const next = Math.floor(((elapsed + (now - runningSince)) / 1000) * heroFps);
      if (next !== shown) {
        shown = next;
        setFrame(next);
      }
      request = requestAnimationFrame(tick);
    };
    const active = () => document.visibilityState === "visible" && document.hasFocus();
    const sync = () => {
      const now = performance.now();
      if (active() && runningSince === null) {
        runningSince = now;
        request = requestAnimationFrame(tick);
      } else if (!active() && runningSince !== null) {
        elapsed += now - runningSince;
        runningSince = null;
        cancelAnimationFrame(request);
      }
    };
    sync();
    window.addEventListener("focus", sync);
    window.addEventListener("blur", sync);
    document.addEventListener("visibilitychange", sync);
    return () => {
      cancelAnimationFrame(request);
      window.removeEventListener("focus", sync);
      window.removeEventListener("blur", sync);
      document.removeEventListener("visibilitychange", sync);
    };
  }, [reduced]);
  return frame;
}

function useStageScale(box: RefObject<HTMLDivElement | null>): number {
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setScale(stageScale(element.clientWidth, element.clientHeight));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [box]);
  return scale;
}

export function HeroAnimation() {
  const reduced = useReducedMotion();
  const frame = useHeroFrame(reduced);
  const box = useRef<HTMLDivElement>(null);
  const scale = useStageScale(box);

  // Entries sharing a logo show one chip.
  const chips = useMemo(() => {
    const seen = new Set<string>();
    return agentCatalog.filter((entry) => {
      if (seen.has(entry.logo)) return false;
      seen.add(entry.logo);
      return true;
    });
  }, []);

  const tile = tilePose(frame);
  const pulse = pulsePose(frame);
  const sink = settleOffset(frame);

  return (
    <div className="heroBox" ref={box}>
      <div className="heroStage" aria-hidden="true" data-frame={frame} style={{ transform: `scale(${scale})` }}>
        <div className="heroScene" style={{ transform: `translateY(${sink}px)` }}>
          {chips.map((entry, i) => {
            const pose = chipPose(frame, i, chips.length);
            const style: CSSProperties = {
              opacity: pose.opacity,
              zIndex: pose.behind ? 1 : 3,
              transform: `translate(-50%, -50%) translate(${pose.x}px, ${pose.y}px) rotateY(${pose.turnDeg}deg) scale(${pose.scale})`,
            };
            return (
              <div className="heroChip" key={entry.id} style={style}>
                <img
                  className={entry.fullBleed ? "heroChipLogo fullBleed" : "heroChipLogo"}
                  src={entry.logo}
                  alt=""
                  style={entry.logoScale ? ({ "--logo-scale": entry.logoScale } as CSSProperties) : undefined}
                />
                <span>{entry.name}</span>
              </div>
            );
          })}
          <div
            className="heroPulse"
            style={{ opacity: pulse.opacity, transform: `translate(-50%, -50%) scale(${pulse.scale})` }}
          />
          <div
            className="heroTile"
            style={{
              opacity: tile.opacity,
              transform:
                `translate(-50%, -50%) translateY(${tile.floatY}px) rotateX(${tile.tiltXDeg}deg) ` +
                `rotateY(${tile.tiltYDeg}deg) rotate(${tile.rotateDeg}deg) scale(${tile.scale})`,
            }}
          >
            <img src={brandMark} alt="" width={58} height={60} />
          </div>
        </div>
      </div>
    </div>
  );
}
