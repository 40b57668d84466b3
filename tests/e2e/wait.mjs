import { readdirSync, readFileSync } from "node:fs";

// How the windowed tests wait: for the thing a step brings, polling, never for a fixed time. The bound
// is generous because a loaded machine can make a step many times slower than usual, and a wait ends
// as soon as the thing is there, so only a fault ever costs the whole bound.
export const patience = 60_000;

// Resolves once `check` (plain or async) holds; a check that throws counts as not yet.
export async function waitFor(check, what, timeoutMs = patience) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // not there yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether no live process is left in process group `group` (a zombie has stopped running, reaped or
// not). Programs whose helpers outlive them are started as group leaders so this can be waited for.
export function processGroupEnded(group) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended while listing
    }
    // Fields after the command's closing parenthesis: state, parent, process group, ...
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === group && state !== "Z") return false;
  }
  return true;
}
