// The rows of the main card, in their shown order, each told its phase and what it may show.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { spring } from "../hero/timing";
import type { AgentDetectionResult } from "../records";
import { useReducedMotion } from "../ui/useReducedMotion";
import { AgentRow, type AgentRowActions } from "./AgentRow";
import { isAgentInstalled, rowPhaseOf, type AgentPhase } from "./detection";
import { orderAgents } from "./rowActions";

export interface AgentListProps extends AgentRowActions {
  detections: Readonly<Record<string, AgentDetectionResult>>;
  phases: Readonly<Record<string, AgentPhase>>;
  activeAgentId: string;
  installedOrder: readonly string[];
  busy: boolean;
  progress: number;
  // The active row's step text; the row shows it only while it works.
  statusLine: string | null;
}

const rowSpring = { stiffness: 520, damping: 38, mass: 0.9 };
// This spring is within a millionth of its target well before then.
const moveMs = 600;
const riseEasing = "cubic-bezier(0.2, 0.7, 0.3, 1)";

interface Move {
  row: HTMLElement;
  from: number;
  start: number;
  offset: number;
}

const rowsOf = (list: HTMLElement | null) => Array.from(list?.querySelectorAll<HTMLElement>("[data-agent-id]") ?? []);

// Rows rise in once, staggered, when the list appears. This runs as a script animation because a
// reorder moves row nodes in the document, which would replay a style-sheet animation.
function useEntrance(list: RefObject<HTMLDivElement | null>, reduced: boolean) {
  useLayoutEffect(() => {
    if (reduced) return;
    rowsOf(list.current).forEach((row, index) =>
      row.animate?.(
        [
          { opacity: 0, transform: "translateY(12px)" },
          { opacity: 1, transform: "none" },
        ],
        { duration: 500, delay: 260 + 55 * index, easing: riseEasing, fill: "backwards" },
      ),
    );
    // Only the first appearance rises in, whatever changes later.
  }, []);
}

// When the order changes, each row starts where it stood and springs to its new place. The offset
// goes into `translate`, which leaves `transform` to the entrance. Rows are measured only for a new
// order: once while the document still shows the old one (during the render), once after the commit.
function useReorderSpring(list: RefObject<HTMLDivElement | null>, orderKey: string, reduced: boolean) {
  const shownOrder = useRef(orderKey);
  const before = useRef<Map<string, number> | null>(null);
  const moves = useRef(new Map<string, Move>());
  const frame = useRef(0);

  if (orderKey !== shownOrder.current) before.current = topsOf(list.current);

  useLayoutEffect(() => {
    const tops = before.current;
    before.current = null;
    shownOrder.current = orderKey;
    if (reduced) {
      stopAll(moves.current, frame);
      return;
    }
    if (!tops) return;
    const now = performance.now();
    for (const row of rowsOf(list.current)) {
      const id = row.dataset.agentId ?? "";
      const from = tops.get(id);
      const top = row.offsetTop;
      if (from === undefined || from === top) continue;
      const offset = (moves.current.get(id)?.offset ?? 0) + from - top;
      moves.current.set(id, { row, from: offset, start: now, offset });
      row.style.translate = `0 ${offset}px`;
    }
    if (moves.current.size > 0 && frame.current === 0) frame.current = requestAnimationFrame(step);

    function step(time: number) {
      for (const [id, move] of moves.current) {
        const elapsed = time - move.start;
        if (elapsed >= moveMs) {
          move.row.style.translate = "";
          moves.current.delete(id);
          continue;
        }
        move.offset = move.from * (1 - spring({ frame: Math.max(0, elapsed), fps: 1000, config: rowSpring }));
        move.row.style.translate = `0 ${move.offset}px`;
      }
      frame.current = moves.current.size > 0 ? requestAnimationFrame(step) : 0;
    }
  }, [list, orderKey, reduced]);

  useEffect(() => {
    const running = moves.current;
    return () => stopAll(running, frame);
  }, []);
}

const topsOf = (list: HTMLElement | null) =>
  new Map(rowsOf(list).map((row) => [row.dataset.agentId ?? "", row.offsetTop] as const));

function stopAll(moves: Map<string, Move>, frame: { current: number }) {
  if (frame.current !== 0) cancelAnimationFrame(frame.current);
  frame.current = 0;
  for (const move of moves.values()) move.row.style.translate = "";
  moves.clear();
}

export function AgentList(props: AgentListProps) {
  const reduced = useReducedMotion();
  const list = useRef<HTMLDivElement>(null);
  const agents = orderAgents(props.installedOrder);
  useEntrance(list, reduced);
  useReorderSpring(list, agents.map((agent) => agent.id).join(" "), reduced);
  const activePhase = props.phases[props.activeAgentId] ?? "idle";
  return (
    <div className="agentList" ref={list}>
      {agents.map((agent) => {
        const detection = props.detections[agent.id];
        const phase = rowPhaseOf(agent.id, props.phases, props.detections);
        const installed = isAgentInstalled(agent.id, detection);
        const active = agent.supported && agent.id === props.activeAgentId;
        return (
          <AgentRow
            key={agent.id}
            agent={agent}
            phase={phase}
            detectedInstalled={installed}
            notInstalledKnown={agent.supported && detection !== undefined && !installed}
            busy={props.busy}
            statusLine={active ? props.statusLine : null}
            progress={active && phase === activePhase ? props.progress : 0}
            onMain={props.onMain}
            onReconnect={props.onReconnect}
            onDiagnose={props.onDiagnose}
            onRestore={props.onRestore}
          />
        );
      })}
    </div>
  );
}
