// The progress shown on the active agent row while a flow runs: a bar that creeps toward the
// current step's share of 96 %, never reaching the end until the flow itself says it is done.
import { useEffect, useState } from "react";
import type { AgentPhase } from "../agents/detection";
import { stepLabels, type StepTable } from "../agents/catalog";

export const workingPhases: ReadonlySet<AgentPhase> = new Set<AgentPhase>(["installing", "configuring", "diagnosing"]);
export const isWorkingPhase = (phase: AgentPhase) => workingPhases.has(phase);

export const progressTickMs = 120;
export const slowAfterMs = 18_000;
export const slowSuffix = "，网络较慢请稍候…";

// Where the bar heads for a step: its share of 96, but never below 12 so the first step shows.
export function progressTarget(step: number, count: number): number {
  const ratio = count === 0 ? 0 : step / count;
  return Math.min(96, Math.max(12, ratio * 96));
}

// One tick: a slice of the remaining distance, at least 0.18, never past the target. A bar that
// stands above the target (a flow started right after one that finished) drops to it.
export function nextProgress(progress: number, target: number): number {
  return Math.min(target, progress + Math.max(0.18, (target - progress) * 0.035));
}

export function statusLineText(table: StepTable, step: number, slow: boolean): string {
  const labels = stepLabels[table];
  return `步骤 ${step}/${labels.length} · ${labels[step - 1] ?? ""}${slow ? slowSuffix : ""}`;
}

// The step of a flow. `epoch` counts every assignment, so a flow that sets the same step number
// as the one before it still restarts the slow timer and the tick.
export interface StepState {
  table: StepTable;
  step: number;
  epoch: number;
}

// Runs the bar and the slow flag for the active row from its phase and step.
export function useProgress(activePhase: AgentPhase, { table, step, epoch }: StepState) {
  const [progress, setProgress] = useState(0);
  // The epoch whose step has waited too long; any later assignment of the step makes it stale.
  const [slowEpoch, setSlowEpoch] = useState(-1);
  const count = stepLabels[table].length;

  useEffect(() => {
    if (activePhase === "installed") {
      setProgress(100);
      return;
    }
    if (!isWorkingPhase(activePhase)) {
      setProgress(0);
      return;
    }
    const target = progressTarget(step, count);
    const timer = setInterval(() => setProgress((current) => nextProgress(current, target)), progressTickMs);
    return () => clearInterval(timer);
  }, [activePhase, count, step, epoch]);

  useEffect(() => {
    if (step === 0) return;
    const timer = setTimeout(() => setSlowEpoch(epoch), slowAfterMs);
    return () => clearTimeout(timer);
  }, [step, epoch]);

  const slow = step !== 0 && slowEpoch === epoch;
  const statusLine = isWorkingPhase(activePhase) && step > 0 ? statusLineText(table, step, slow) : null;
  return { progress, setProgress, slow, statusLine };
}
