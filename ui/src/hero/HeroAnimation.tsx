import { useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { agentCatalog } from "../agents/catalog";
import { brandMark } from "../ui/marks";
import { useReducedMotion } from "../ui/useReducedMotion";
import { chipPose, drawnFrame, heroFinalFrame, heroFps, pulsePose, settleOffset, stageScale, tilePose } from "./scene";

// The animation's clock counts only time the page is visible and focused, so it resumes where it
// stopped instead of jumping to what the wall clock would give. Each new frame goes straight to
// `draw`: the scene's structure never changes, so React has nothing to render per frame.
function useHeroClock(reduced: boolean, draw: (frame: number) => void) {
  useLayoutEffect(() => {
    if (reduced) {
      draw(heroFinalFrame);
      return;
    }
    let elapsed = 0;
    let runningSince: number | null = null;
    let request = 0;
    let shown = 0;
    draw(0);
    const tick = (now: number) => {
      if (runningSince === null) return;
      const next = drawnFrame(Math.floor(((elapsed + (now - runningSince)) / 1000) * heroFps));
      if (next !== shown) {
        shown = next;
        draw(next);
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
  }, [reduced, draw]);
}

// Poses one frame of the scene on the stage's elements.
function drawScene(stage: HTMLElement, frame: number) {
  stage.dataset.frame = String(frame);
  const scene = stage.firstElementChild as HTMLElement;
  scene.style.transform = `translateY(${settleOffset(frame)}px)`;
  const chips = scene.querySelectorAll<HTMLElement>(".heroChip");
  chips.forEach((chip, i) => {
    const pose = chipPose(frame, i, chips.length);
    chip.style.opacity = String(pose.opacity);
    chip.style.zIndex = pose.behind ? "1" : "3";
    chip.style.transform = `translate(-50%, -50%) translate(${pose.x}px, ${pose.y}px) rotateY(${pose.turnDeg}deg) scale(${pose.scale})`;
  });
  const pulse = pulsePose(frame);
  const pulseElement = scene.querySelector<HTMLElement>(".heroPulse")!;
  pulseElement.style.opacity = String(pulse.opacity);
  pulseElement.style.transform = `translate(-50%, -50%) scale(${pulse.scale})`;
  const tile = tilePose(frame);
  const tileElement = scene.querySelector<HTMLElement>(".heroTile")!;
  tileElement.style.opacity = String(tile.opacity);
  tileElement.style.transform =
    `translate(-50%, -50%) translateY(${tile.floatY}px) rotateX(${tile.tiltXDeg}deg) ` +
    `rotateY(${tile.tiltYDeg}deg) rotate(${tile.rotateDeg}deg) scale(${tile.scale})`;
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
  const box = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const scale = useStageScale(box);
  const draw = useCallback((frame: number) => {
    if (stage.current) drawScene(stage.current, frame);
  }, []);
  useHeroClock(reduced, draw);

  // Entries sharing a logo show one chip.
  const chips = useMemo(() => {
    const seen = new Set<string>();
    return agentCatalog.filter((entry) => {
      if (seen.has(entry.logo)) return false;
      seen.add(entry.logo);
      return true;
    });
  }, []);

  return (
    <div className="heroBox" ref={box}>
      <div className="heroStage" aria-hidden="true" ref={stage} style={{ transform: `scale(${scale})` }}>
        <div className="heroScene">
          {chips.map((entry) => (
            <div className="heroChip" key={entry.id}>
              <img
                className={entry.fullBleed ? "heroChipLogo fullBleed" : "heroChipLogo"}
                src={entry.logo}
                alt=""
                style={entry.logoScale ? ({ "--logo-scale": entry.logoScale } as CSSProperties) : undefined}
              />
              <span>{entry.name}</span>
            </div>
          ))}
          <div className="heroPulse" />
          <div className="heroTile">
            <img src={brandMark} alt="" width={58} height={60} />
          </div>
        </div>
      </div>
    </div>
  );
}
