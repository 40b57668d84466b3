// What a user meets of Belvo's window, next to a bare WebKitGTK window (the floor) and to the same
// built page in Chromium (the peer), all in one run:
//   node bench/run.mjs <build-dir>      (needs a display and a session bus; loopback only: the main
//                                        screen talks to the fake service at the test deployment's site)
// - exec → the login form drawn (the test host reports when the form is in the page and a frame showing
//   it was drawn), next to the floor's first frame;
// - idle CPU (% of one core over 10 s after 8 s of settling, all processes) and PSS of all processes,
//   on the login screen and on the main screen (a saved session signed in against the fake service),
//   then with the window minimised and with it covered by another window;
// - the page's bridge round trip next to a raw message-handler echo in a bare window and the same echo
//   in Belvo's window (alone: BELVO_BENCH_ONLY=bridge).
// Figures only, never pass/fail. WebKit's clock is coarse (1 ms), so round trips are timed over
// batches of a hundred calls.
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";

const buildDir = resolve(process.argv[2] ?? "build/ci");
// The window harness finds its hosts in the build named here.
process.env.BELVO_BUILD_DIR = buildDir;
const { startApp } = await import("../tests/e2e/harness.mjs");
const { accountReplies, issuedKey, sessionToken, siteUrl, startSite } = await import("../tests/e2e/site.mjs");
const testHost = join(buildDir, "tests", "belvo-test-host");
const e2eHost = join(buildDir, "tests", "belvo-e2e-host");
const floor = join(buildDir, "bench", "belvo_bench_floor");
const page = resolve(new URL("../dist-renderer", import.meta.url).pathname);
const RUNS = Number(process.env.BELVO_BENCH_RUNS ?? 10);
const CALLS = 5000;
const SETTLE_MS = 8000;
const SAMPLE_MS = 10000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "belvo-bench-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    NO_AT_BRIDGE: "1",
    // As in the end-to-end tests: every request for another host than this machine goes nowhere.
    http_proxy: "http://127.0.0.1:1",
    https_proxy: "http://127.0.0.1:1",
    no_proxy: "127.0.0.1,localhost",
  };
  return { home, env };
}

// Starts a program and resolves when it prints `line` (at once when `line` is null), with the
// milliseconds since spawn.
function startUntil(program, args, line, given = makeHome()) {
  const { home, env } = given;
  const t0 = process.hrtime.bigint();
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "ignore"] });
  const run = { child, home };
  if (line === null) return Promise.resolve({ ...run, ms: 0 });
  return new Promise((resolvePromise, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${program} did not report "${line}"`)), 30000);
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes(line)) {
        clearTimeout(timer);
        resolvePromise({ ...run, ms: Number(process.hrtime.bigint() - t0) / 1e6, out });
      }
    });
  });
}

// Ends the program and every process it started (Chromium's helpers outlive their parent a moment).
async function stop({ child, home }) {
  const tree = child.exitCode === null ? descendants(child.pid) : [];
  for (const pid of tree) {
    try {
      process.kill(pid);
    } catch {
      // already gone
    }
  }
  const deadline = Date.now() + 10000;
  while (tree.some((pid) => existsSync(`/proc/${pid}`)) && Date.now() < deadline) await sleep(50);
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
}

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

// CPU time of every process of the tree, in clock ticks (100 a second on Linux).
function cpuTicks(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // process ended meanwhile
    }
  }
  return total;
}

function pssMb(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {
      // process ended meanwhile
    }
  }
  return total / 1024;
}

// % of one core over SAMPLE_MS, all processes, and the peak PSS seen meanwhile.
async function idle(pid) {
  const ticks = cpuTicks(pid);
  const t0 = Date.now();
  let pss = 0;
  while (Date.now() - t0 < SAMPLE_MS) {
    pss = Math.max(pss, pssMb(pid));
    await sleep(500);
  }
  return { cpu: (cpuTicks(pid) - ticks) / ((Date.now() - t0) / 1000), pss };
}

function windowOf(pid) {
  return execFileSync("xdotool", ["search", "--all", "--pid", String(pid), "--onlyvisible", "--name", "Belvo"])
    .toString()
    .trim()
    .split("\n")[0];
}

// Idle figures of a running window: shown, minimised (unmapped as a window manager does it) and
// covered by another window.
async function idleScreen(run) {
  await sleep(SETTLE_MS);
  const shown = await idle(run.child.pid);
  const id = windowOf(run.child.pid);
  execFileSync("xdotool", ["windowunmap", "--sync", id]);
  await sleep(2000);
  const minimised = await idle(run.child.pid);
  execFileSync("xdotool", ["windowmap", "--sync", id]);
  await sleep(2000);
  const cover = await startUntil(floor, ["cover"], "covering");
  await sleep(2000);
  const covered = await idle(run.child.pid);
  await stop(cover);
  return { shown, minimised, covered };
}

function withSession() {
  const given = makeHome();
  const dir = join(given.env.XDG_DATA_HOME, "com.kavuro.kavuro");
  mkdirSync(dir, { recursive: true });
  const account = { apiKey: issuedKey, authToken: sessionToken, userId: "u-1001", username: "小明", billingMode: "wallet_payg" };
  writeFileSync(join(dir, "login-session.json"), JSON.stringify({ version: 1, siteUrl: siteUrl.href, account, savedAt: "1" }));
  return given;
}

// The built page over HTTP on 127.0.0.1, for Chromium.
async function servePage() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    try {
      const body = readFileSync(join(page, path === "/" ? "index.html" : path.replace(/\.\.+/g, "")));
      res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

const fmt = (x, digits = 0) => (x === undefined ? "–" : x.toFixed(digits));
const row = (cells) => console.log(cells.map((c, i) => (i === 0 ? c.padEnd(40) : String(c).padStart(16))).join(""));

async function screens() {
  const drawn = [];
  const floorStart = [];
  for (let i = 0; i < RUNS; i++) {
    const b = await startUntil(testHost, ["--report-drawn", ".loginForm"], "drawn");
    drawn.push(b.ms);
    await stop(b);
    const f = await startUntil(floor, ["paint"], "first-paint");
    floorStart.push(f.ms);
    await stop(f);
  }

  const login = await startUntil(testHost, ["--report-drawn", ".loginForm"], "drawn");
  const loginIdle = await idleScreen(login);
  await stop(login);

  const service = await startSite(accountReplies);
  let mainIdle;
  try {
    const main = await startUntil(e2eHost, ["--report-drawn", ".mainShell"], "drawn", withSession());
    mainIdle = await idleScreen(main);
    await stop(main);
  } finally {
    await service.close();
  }

  const f = await startUntil(floor, ["paint"], "first-paint");
  await sleep(SETTLE_MS);
  const floorIdle = await idle(f.child.pid);
  await stop(f);

  const served = await servePage();
  let chromiumIdle;
  try {
    const profile = makeHome();
    const c = await startUntil(
      "chromium",
      [
        `--app=${served.url}`,
        "--no-sandbox",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        `--user-data-dir=${join(profile.home, "chromium")}`,
        "--window-size=1080,700",
      ],
      null,
      profile,
    );
    // Chromium says nothing when its page is drawn: it gets the settling time plus the start-up.
    await sleep(SETTLE_MS + 2000);
    chromiumIdle = await idle(c.child.pid);
    await stop(c);
  } finally {
    served.close();
  }

  const bs = median(drawn);
  const fs = median(floorStart);
  console.log(`median of ${RUNS} starts; idle CPU is % of one core over ${SAMPLE_MS / 1000} s after ${SETTLE_MS / 1000} s, all processes`);
  row(["", "belvo", "floor", "chromium", "belvo/floor", "belvo/chromium"]);
  row(["exec → login form drawn (ms)", fmt(bs), fmt(fs), "–", fmt(bs / fs, 2), "–"]);
  const ratio = (a, b) => (b ? fmt(a / b, 2) : "–");
  row(["login screen idle CPU (%)", fmt(loginIdle.shown.cpu, 1), fmt(floorIdle.cpu, 1), fmt(chromiumIdle.cpu, 1), "–", ratio(loginIdle.shown.cpu, chromiumIdle.cpu)]);
  row(["login screen PSS (MB)", fmt(loginIdle.shown.pss), fmt(floorIdle.pss), fmt(chromiumIdle.pss), ratio(loginIdle.shown.pss, floorIdle.pss), ratio(loginIdle.shown.pss, chromiumIdle.pss)]);
  row(["login screen minimised CPU (%)", fmt(loginIdle.minimised.cpu, 1)]);
  row(["login screen covered CPU (%)", fmt(loginIdle.covered.cpu, 1)]);
  row(["main screen idle CPU (%)", fmt(mainIdle.shown.cpu, 1)]);
  row(["main screen PSS (MB)", fmt(mainIdle.shown.pss), fmt(floorIdle.pss), "–", ratio(mainIdle.shown.pss, floorIdle.pss), "–"]);
  row(["main screen minimised CPU (%)", fmt(mainIdle.minimised.cpu, 1)]);
  row(["main screen covered CPU (%)", fmt(mainIdle.covered.cpu, 1)]);

}

// The page's bridge round trip of a quick command, in the object form and in the JSON-text form the
// page's bridge script sends, next to two raw echoes: the floor's, and the same echo added to Belvo's
// own window (the test host's --bench-echo), whose batches take turns with the bridge's so the page's
// drawing and the machine's load weigh on both alike. Medians and 99th percentiles of batches.
async function bridgeRoundTrip() {
  const app = await startApp({ args: ["--bench-echo"] });
  const calls = {
    "in-window echo": "h.benchEcho.postMessage('\"0.1.4\"')",
    "object arguments": "h.belvo.postMessage({ cmd: 'plugin:app|version', args: {} })",
    "text arguments": "h.belvo.postMessage({ cmd: 'plugin:app|version', args: '{}' })",
  };
  let figures;
  try {
    figures = await app.driver.executeAsyncScript(
      `const [n, done] = arguments; const h = window.webkit.messageHandlers;
       const calls = { ${Object.entries(calls).map(([name, call]) => `${JSON.stringify(name)}: () => ${call}`).join(", ")} };
       const times = Object.fromEntries(Object.keys(calls).map((name) => [name, []]));
       (async () => {
         while (!h.benchEcho) await new Promise((r) => setTimeout(r, 20));
         for (let i = 0; i < n; i += 100) {
           for (const [name, call] of Object.entries(calls)) {
             const t = performance.now();
             for (let k = 0; k < 100; k++) JSON.parse(await call());
             times[name].push((performance.now() - t) / 100);
           }
         }
         const at = (xs, q) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * q)];
         done(Object.fromEntries(Object.entries(times).map(([name, xs]) => [name, [at(xs, 0.5), at(xs, 0.99)]])));
       })();`,
      CALLS,
    );
  } finally {
    await app.stop();
  }
  const echo = await startUntil(floor, ["echo", String(CALLS)], "echo ");
  const [, em, ep] = echo.out.match(/echo ([\d.]+) ([\d.]+)/).map(Number);
  await stop(echo);
  const [wm, wp] = figures["in-window echo"];
  console.log(`bridge round trip over ${CALLS} calls (batches of 100), median / p99 ms:`);
  console.log(`  raw echo, bare window ${em.toFixed(3)} / ${ep.toFixed(3)}`);
  console.log(`  raw echo, Belvo's window ${wm.toFixed(3)} / ${wp.toFixed(3)}; ratio to the bare window's ${(wm / em).toFixed(2)} / ${(wp / ep).toFixed(2)}`);
  for (const name of ["object arguments", "text arguments"]) {
    const [m, p] = figures[name];
    console.log(
      `  belvo, ${name} ${m.toFixed(3)} / ${p.toFixed(3)}; ratio to the bare window's echo ${(m / em).toFixed(2)} / ${(p / ep).toFixed(2)}, ` +
        `to the echo in its window ${(m / wm).toFixed(2)} / ${(p / wp).toFixed(2)}`,
    );
  }
}

// BELVO_BENCH_ONLY=bridge runs the round trip alone.
async function main() {
  if (process.env.BELVO_BENCH_ONLY !== "bridge") await screens();
  await bridgeRoundTrip();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
