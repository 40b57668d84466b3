// Screenshots of the built page (../dist-renderer) in Chromium with a stand-in for the native bridge:
// the login screen and the main-screen frame, light and dark, and with reduced motion; the update dialog;
// the agent rows with a connected agent's menu open.
// Output: ui/test-results/screens/*.png
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(uiDir, "../dist-renderer");
const outDir = join(uiDir, "test-results/screens");
mkdirSync(outDir, { recursive: true });

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};
// The same policy the shell sends, less the script hash, so a stray inline script would show up.
const policy =
  "default-src 'self'; img-src 'self' data: https://kavuro.com; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost https: http:";

const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  let file = join(dist, path);
  try {
    if (!statSync(file).isFile()) file = join(dist, "index.html");
  } catch {
    file = join(dist, "index.html");
  }
  response.writeHead(200, {
    "content-type": types[extname(file)] ?? "application/octet-stream",
    "content-security-policy": policy,
  });
  response.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Runs in the page before its script: answers the commands the screens use.
function mockBridge(scenario) {
  const account = { apiKey: "sk-belvo-demo", authToken: "tok", userId: "u_1024", username: "13800138000" };
  const answers = {
    load_login_session: scenario.signedIn ? account : null,
    "plugin:clipboard-manager|read_text": "",
    get_wallet_balance: { balance: 128.5, currency: "CNY" },
    get_user_profile: { userId: "u_1024", phone: "13800138000" },
    get_model_discounts: { claude: { hasData: true, latestPct: 35 }, gpt: { hasData: true, latestPct: 50 }, gemini: { hasData: false } },
    save_login_session: null,
    track_telemetry_event: null,
    detect_codex: {
      platform: "linux",
      native: { available: true, cliInstalled: false, desktopInstalled: false, configExists: false, configPath: "", evidence: [] },
    },
    // Up to date unless the scenario offers an update.
    "plugin:updater|check": scenario.update,
    "plugin:resources|close": null,
  };
  // Agent rows answer by agent id; a scenario without agents leaves detection unbuilt.
  const detectAgent = (agentId) => ({
    platform: "linux",
    agentId,
    agentName: agentId,
    available: true,
    cliInstalled: false,
    desktopInstalled: false,
    configExists: false,
    configPath: "",
    evidence: [],
    ...scenario.agents[agentId],
  });
  window.webkit = {
    messageHandlers: {
      belvo: {
        // The page's bridge sends the arguments as their JSON text.
        postMessage: async ({ cmd, args }) => {
          if (cmd === "detect_agent" && scenario.agents) return JSON.stringify(detectAgent(JSON.parse(args).agentId));
          if (!(cmd in answers)) throw `Command ${cmd} not found`;
          return JSON.stringify(answers[cmd]);
        },
      },
    },
  };
}

// A check that finds a newer version whose manifest asks for a prompt.
const promptedNotes = "· 新增 Hermes Agent 一键配置\n· 修复部分网络下检测超时的问题\n· 提升余额刷新速度";
const promptedUpdate = {
  rid: 1,
  currentVersion: "0.1.4",
  version: "0.2.0",
  date: "2026-12-01T00:00:00Z",
  body: promptedNotes,
  rawJson: {
    version: "0.2.0",
    notes: promptedNotes,
    pub_date: "2026-12-01T00:00:00Z",
    desktop_update: { mode: "prompt", title: "发现新版本", message: "建议升级到最新版，获得更稳定的体验。" },
  },
};

const shots = [
  { name: "login-light", colorScheme: "light" },
  { name: "login-dark", colorScheme: "dark" },
  { name: "login-reduced-motion", colorScheme: "light", reducedMotion: "reduce" },
  {
    name: "login-errors-smallest-window",
    colorScheme: "light",
    viewport: { width: 880, height: 620 },
    fill: [["手机号", "12800138000"]],
    click: ["登录 / 注册"],
  },
  { name: "main-light", colorScheme: "light", signedIn: true },
  { name: "main-dark", colorScheme: "dark", signedIn: true },
  { name: "main-reduced-motion", colorScheme: "dark", reducedMotion: "reduce", signedIn: true },
  { name: "main-user-menu-light", colorScheme: "light", signedIn: true, click: ["账户菜单"] },
  { name: "main-contact-light", colorScheme: "light", signedIn: true, click: ["联系客服"] },
  { name: "main-about-dark", colorScheme: "dark", signedIn: true, click: ["账户菜单", "关于 Kavuro"] },
  { name: "main-update-light", colorScheme: "light", signedIn: true, update: promptedUpdate },
  { name: "main-update-dark", colorScheme: "dark", signedIn: true, update: promptedUpdate },
  {
    name: "main-agents-menu-light",
    colorScheme: "light",
    signedIn: true,
    agents: { "codex-desktop": { desktopInstalled: true, configExists: true }, "claude-cli": { cliInstalled: true } },
    click: ["更多操作"],
  },
];

const userDataDir = mkdtempSync(join(tmpdir(), "belvo-screens-"));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
  viewport: { width: 1100, height: 720 },
  deviceScaleFactor: 1,
});
const problems = [];
try {
  for (const shot of shots) {
    const page = await context.newPage();
    page.on("pageerror", (error) => problems.push(`${shot.name}: ${error.message}`));
    page.on("console", (message) => {
      // The live contact QR code is on the service's site, which these runs cannot reach.
      if (message.type() === "error" && !message.location().url.startsWith("https://kavuro.com/")) {
        problems.push(`${shot.name}: ${message.text()}`);
      }
    });
    await page.setViewportSize(shot.viewport ?? { width: 1100, height: 720 });
    await page.emulateMedia({ colorScheme: shot.colorScheme, reducedMotion: shot.reducedMotion ?? "no-preference" });
    await page.addInitScript(mockBridge, { signedIn: Boolean(shot.signedIn), update: shot.update ?? null, agents: shot.agents ?? null });
    await page.goto(`${origin}/index.html`);
    // The shell paints the window's canvas behind the translucent page.
    await page.addStyleTag({ content: `html { background: ${shot.colorScheme === "dark" ? "#161616" : "#f4f4f5"}; }` });
    await page.waitForSelector(shot.signedIn ? ".mainShell" : ".loginShell");
    // An offered update must bring up its dialog, or the scenario shows nothing of it.
    if (shot.update) await page.waitForSelector(".modal.update");
    for (const [label, value] of shot.fill ?? []) await page.getByLabel(label).fill(value);
    for (const label of shot.click ?? []) {
      await page.getByRole(label === "关于 Kavuro" ? "menuitem" : "button", { name: label, exact: true }).first().click();
    }
    await page.evaluate(() => document.fonts.ready);
    // Let entrance animations and the login animation's gathering finish.
    await page.waitForTimeout(shot.reducedMotion ? 400 : 5500);
    if (shot.reducedMotion) {
      // Reduced motion: every entrance ends at once and nothing drifts. A loaded machine may start
      // the last entrance late, so allow a short while for them to end.
      const running = await page.evaluate(async () => {
        const count = () => document.getAnimations().filter((a) => a.playState === "running").length;
        for (let i = 0; i < 60 && count(); i++) await new Promise((r) => setTimeout(r, 50));
        return count();
      });
      if (running) problems.push(`${shot.name}: ${running} animations still running with reduced motion`);
    }
    await page.screenshot({ path: join(outDir, `${shot.name}.png`) });
    await page.close();
    console.log(`screens: ${shot.name}.png`);
  }
} finally {
  await context.close();
  server.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
if (problems.length) {
  console.error(problems.join("\n"));
  process.exitCode = 1;
}
