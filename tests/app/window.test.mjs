// The product binary in a real window: its title, its size, and a single instance with and without
// a session bus.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { patience, processGroupEnded, waitFor } from "../e2e/wait.mjs";

const buildDir = process.env.BELVO_BUILD_DIR;
const belvo = join(buildDir, "belvo");

function environment(extra = {}) {
  const home = mkdtempSync(join(tmpdir(), "belvo-app-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: join(home, "data"),
      NO_AT_BRIDGE: "1",
      // The web view would keep writing its shader cache into the temporary HOME while it is removed.
      MESA_SHADER_CACHE_DISABLE: "true",
      ...extra,
    },
  };
}

// The app is started as the leader of its own process group: its web view's helper processes outlive
// it for a moment and write into the data folder as they end, so they are waited for before the
// temporary HOME is removed.
async function removeHome(home, leader) {
  if (leader) await waitFor(() => processGroupEnded(leader.pid), "the web view's helper processes to end");
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
}

// Visible top-level windows whose title is exactly "Belvo".
function belvoWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Belvo$"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
}

function exitOf(child, timeoutMs = patience) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("process did not end")), timeoutMs);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

async function withApp(extraEnv, body) {
  const { home, env } = environment(extraEnv);
  const first = spawn(belvo, [], { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  let stderr = "";
  first.stderr.on("data", (d) => (stderr += d));
  try {
    await waitFor(() => belvoWindows().length === 1, "the main window");
    await body({ env, first, stderr: () => stderr });
  } finally {
    first.kill();
    await exitOf(first).catch(() => {});
    await removeHome(home, first);
  }
}

async function secondLaunchHandsOver(env) {
  const second = spawn(belvo, [], { env, stdio: "ignore" });
  const { code } = await exitOf(second);
  assert.equal(code, 0);
  // The running instance shows its window once the second launch has knocked.
  await waitFor(() => belvoWindows().length > 0, "the running window to show");
  assert.equal(belvoWindows().length, 1, "one window remains");
}

test("the main window is titled Belvo at 1080 by 700 and cannot shrink", async () => {
  await withApp({}, async () => {
    const [id] = belvoWindows();
    const geometry = execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" });
    const [, w, h] = geometry.match(/Geometry: (\d+)x(\d+)/);
    // Client-side decorations may add an invisible resize border around the content.
    assert.ok(Number(w) >= 1080 && Number(w) <= 1100, geometry);
    assert.ok(Number(h) >= 700 && Number(h) <= 720, geometry);
    const hints = execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS"], { encoding: "utf8" });
    const [, minW, minH] = hints.match(/minimum size: (\d+) by (\d+)/);
    assert.ok(Number(minW) >= 1080 && Number(minH) >= 700, hints);
  });
});

test("the window carries the default icon: the bundle's 32 by 32 drawing", async () => {
  // The committed bundle icon, decoded with the front end's PNG reader.
  const require = createRequire(new URL("../../ui/package.json", import.meta.url));
  const { PNG } = require("pngjs");
  const bundle = PNG.sync.read(readFileSync(new URL("../../icons/32x32.png", import.meta.url)));
  const expected = [32, 32];
  for (let i = 0; i < 32 * 32 * 4; i += 4) {
    const [r, g, b, a] = bundle.data.subarray(i, i + 4);
    expected.push(((a << 24) | (r << 16) | (g << 8) | b) >>> 0);
  }
  await withApp({}, async () => {
    const [id] = belvoWindows();
    // Every cardinal of the property: width, height, then one ARGB value per pixel.
    const text = execFileSync("xprop", ["-id", id, "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"], {
      encoding: "utf8",
    });
    const values = text.slice(text.indexOf("=") + 1).split(",").map((v) => Number(v.trim()));
    assert.deepEqual(values, expected);
  });
});

test("a second launch with a session bus shows the running window and ends", async () => {
  await withApp({}, async ({ env, stderr }) => {
    const [id] = belvoWindows();
    execFileSync("xdotool", ["windowunmap", "--sync", id]);
    assert.equal(belvoWindows().length, 0);
    await secondLaunchHandsOver(env);
    assert.equal(stderr(), "", "the running instance writes nothing");
  });
});

test("a second launch without a session bus shows the running window and ends", async () => {
  const noBus = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" };
  await withApp(noBus, async ({ env }) => {
    const [id] = belvoWindows();
    execFileSync("xdotool", ["windowminimize", "--sync", id]);
    await secondLaunchHandsOver(env);
  });
});

test("without a display the process ends with status 101 and says why", async () => {
  const { home, env } = environment({ DISPLAY: "", WAYLAND_DISPLAY: "" });
  try {
    const child = spawn(belvo, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const { code } = await exitOf(child);
    assert.equal(code, 101);
    assert.match(stderr, /Belvo/);
    assert.match(stderr, /GTK/);
  } finally {
    await removeHome(home);
  }
});
