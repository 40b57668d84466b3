// Start-up, memory and bridge figures of Belvo's shell next to a bare WebKitGTK window (the floor).
//   node bench/run.mjs <build-dir>        (needs a display and a session bus)
// Belvo is measured through belvo-test-host, the product's shell and assets with a first-paint report.
// WebKit's clock is coarse (1 ms), so round trips are timed over batches of ten calls.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const buildDir = resolve(process.argv[2] ?? "build/ci");
// The window harness finds its hosts in the build named here.
process.env.BELVO_BUILD_DIR = buildDir;
const { startApp } = await import("../tests/e2e/harness.mjs");
const host = join(buildDir, "tests", "belvo-test-host");
const floor = join(buildDir, "bench", "belvo_bench_floor");
const RUNS = 10;
const CALLS = 2000;

function env() {
  const home = mkdtempSync(join(tmpdir(), "belvo-bench-"));
  return { home, env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, NO_AT_BRIDGE: "1" } };
}

// Starts a program and resolves when it prints `line`, with the milliseconds since spawn.
function startUntil(program, args, line) {
  const { home, env: e } = env();
  const t0 = process.hrtime.bigint();
  const child = spawn(program, args, { env: e, stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolvePromise, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${program} did not report`)), 30000);
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes(line)) {
        clearTimeout(timer);
        resolvePromise({ ms: Number(process.hrtime.bigint() - t0) / 1e6, child, home, out });
      }
    });
  });
}

async function stop({ child, home }) {
  child.kill();
  await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  rmSync(home, { recursive: true, force: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // process ended meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function pssKb(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {
      // process ended meanwhile
    }
  }
  return total;
}

async function idlePeakMb(program, args) {
  const run = await startUntil(program, args, "first-paint");
  let peak = 0;
  await new Promise((r) => setTimeout(r, 3000));
  for (let i = 0; i < 8; i++) {
    peak = Math.max(peak, pssKb(run.child.pid));
    await new Promise((r) => setTimeout(r, 250));
  }
  await stop(run);
  return peak / 1024;
}

async function main() {
  const belvoStart = [];
  const floorStart = [];
  for (let i = 0; i < RUNS; i++) {
    const b = await startUntil(host, ["--report-first-paint"], "first-paint");
    belvoStart.push(b.ms);
    await stop(b);
    const f = await startUntil(floor, ["paint"], "first-paint");
    floorStart.push(f.ms);
    await stop(f);
  }
  const bs = median(belvoStart);
  const fs = median(floorStart);
  console.log(`start-up to first paint (median of ${RUNS}): belvo ${bs.toFixed(0)} ms, floor ${fs.toFixed(0)} ms, ratio ${(bs / fs).toFixed(2)}`);

  const bm = await idlePeakMb(host, ["--report-first-paint"]);
  const fm = await idlePeakMb(floor, ["paint"]);
  console.log(`idle peak PSS of all processes: belvo ${bm.toFixed(0)} MB, floor ${fm.toFixed(0)} MB, ratio ${(bm / fm).toFixed(2)}`);

  const app = await startApp();
  let bridge;
  try {
    bridge = await app.driver.executeAsyncScript(
      `const [n, done] = arguments; const h = window.webkit.messageHandlers.belvo; const times = [];
       (async () => {
         for (let i = 0; i < n; i += 10) {
           const t = performance.now();
           for (let k = 0; k < 10; k++) JSON.parse(await h.postMessage({ cmd: "plugin:app|version", args: {} }));
           times.push((performance.now() - t) / 10);
         }
         times.sort((a, b) => a - b);
         done([times[Math.floor(times.length / 2)], times[Math.floor(times.length * 0.99)]]);
       })();`,
      CALLS,
    );
  } finally {
    await app.stop();
  }
  const echo = await startUntil(floor, ["echo", String(CALLS)], "echo ");
  const [, em, ep] = echo.out.match(/echo ([\d.]+) ([\d.]+)/).map(Number);
  await stop(echo);
  console.log(
    `bridge round trip over ${CALLS} calls (batches of 10): belvo median ${bridge[0].toFixed(3)} ms p99 ${bridge[1].toFixed(3)} ms; ` +
      `raw echo median ${em.toFixed(3)} ms p99 ${ep.toFixed(3)} ms; ratio ${(bridge[0] / em).toFixed(2)} / ${(bridge[1] / ep).toFixed(2)}`,
  );
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
