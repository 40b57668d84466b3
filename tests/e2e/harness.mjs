// Drives the real window through WebKitWebDriver: the test host (the product's shell with automation
// allowed) is started by the driver; tests call the native bridge from the page and look at it.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { patience, processGroupEnded, waitFor } from "./wait.mjs";

export { patience, waitFor };

// Test packages are installed with the front end's.
const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { Builder } = require("selenium-webdriver");

export const buildDir = process.env.BELVO_BUILD_DIR;
if (!buildDir) throw new Error("BELVO_BUILD_DIR must name the build directory");
export const testHost = join(buildDir, "tests", "belvo-test-host");
// belvo-e2e-host is the same host serving the test deployment, whose front end talks to the fake
// service at the site URL in this file instead of the real one.
export const e2eSiteFile = join(buildDir, "tests", "e2e-site.json");
export const productBinary = join(buildDir, "belvo");

// The page's own bridge script (ui/src/bridge.ts) as a script that defines `belvoBridge`, built once.
let bridgeScript;
async function pageBridgeScript() {
  if (!bridgeScript) {
    const { build } = await import(require.resolve("vite"));
    const uiDir = new URL("../../ui/", import.meta.url).pathname;
    const result = await build({
      configFile: false,
      logLevel: "silent",
      root: uiDir,
      build: {
        write: false,
        minify: false,
        lib: { entry: join(uiDir, "src", "bridge.ts"), formats: ["iife"], name: "belvoBridge" },
      },
    });
    bridgeScript = (Array.isArray(result) ? result[0] : result).output[0].code;
  }
  return bridgeScript;
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A temporary HOME (and data directories under it) so tests never touch the real user's files.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "belvo-home-"));
  return { home, cleanup: () => rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }) };
}

// Starts a driver and a session on a test host: `host` names the binary in the build's tests/
// folder. `env` is added to the host's environment and `args` to its arguments. A given `home` is
// used as HOME and kept when the app stops (its maker removes it), so a second start finds what the
// first one left.
export async function startApp({ env = {}, args = [], host = "belvo-test-host", home: givenHome } = {}) {
  const port = await freePort();
  const { home, cleanup } = givenHome ? { home: givenHome, cleanup: () => {} } : makeHome();
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    NO_AT_BRIDGE: "1",
    // The web view would keep writing its shader cache into the temporary HOME while it is removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    // The page reports telemetry to the real service on start-up; a proxy on a closed loopback
    // port keeps every request for another host on this machine (libcurl then resolves nothing).
    http_proxy: "http://127.0.0.1:1",
    https_proxy: "http://127.0.0.1:1",
    HTTPS_PROXY: "http://127.0.0.1:1",
    all_proxy: "http://127.0.0.1:1",
    ALL_PROXY: "http://127.0.0.1:1",
    no_proxy: "127.0.0.1,localhost",
    NO_PROXY: "127.0.0.1,localhost",
    ...env,
  };
  // The driver leads its own process group, which the test host and its web view's helpers join.
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: childEnv, stdio: "ignore", detached: true });
  const driverUrl = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${driverUrl}/status`)).ok, "WebKitWebDriver");
  const driver = await new Builder()
    .usingServer(driverUrl)
    .withCapabilities({
      // The name every test host gives its automation sessions.
      browserName: "belvo-test-host",
      "webkitgtk:browserOptions": { binary: join(buildDir, "tests", host), args: ["--automation", ...args] },
    })
    .build();
  // A call through the bridge may itself wait up to the bound for what it brings.
  await driver.manage().setTimeouts({ script: 2 * patience });
  await waitFor(async () => (await driver.executeScript("return document.readyState")) === "complete", "the page");

  return {
    driver,
    home,
    // The driver's process group, which the test host and its helpers join.
    driverGroup: driverProcess.pid,
    // Calls a command through the page's bridge, exactly as the front end does.
    // The answer's JSON text is parsed here, not in the page: objects handed back through the
    // driver lose their member order, text keeps it.
    async call(cmd, args = {}) {
      const answer = await driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.webkit.messageHandlers.belvo.postMessage({ cmd, args }).then(
           (text) => done({ ok: true, text }),
           (error) => done({ ok: false, error: typeof error === "string" ? error : error.message }));`,
        cmd,
        args,
      );
      return answer.ok ? { ok: true, value: JSON.parse(answer.text) } : answer;
    },
    // Posts an arbitrary message to the bridge (for malformed-message tests).
    async post(messageScript) {
      return driver.executeAsyncScript(
        `const done = arguments[0];
         let message;
         try { message = (${messageScript})(); } catch (e) { done({ ok: false, error: "script: " + e.message }); return; }
         window.webkit.messageHandlers.belvo.postMessage(message).then(
           (text) => done({ ok: true, value: text }),
           (error) => done({ ok: false, error: typeof error === "string" ? error : error.message }));`,
      );
    },
    // Runs `script`, the text of an async function, in the page with the page's own bridge script
    // as its argument ({ invoke }), and gives what it resolves to.
    async withBridge(script) {
      const bridge = await pageBridgeScript();
      return driver.executeAsyncScript(
        `const done = arguments[0];
         ${bridge}
         (${script})(belvoBridge).then(done, (e) => done({ thrown: String(e) }));`,
      );
    },
    async stop() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
        // The helpers write into HOME as they end: removing it earlier can fail.
        await waitFor(() => processGroupEnded(driverProcess.pid), "the test host's processes to end");
        cleanup();
      }
    },
  };
}
