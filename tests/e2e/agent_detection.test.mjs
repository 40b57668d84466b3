// Detection, installers, relaunch and the conflict scan through the real window, with fake programs
// first on PATH (the opener, osascript, open, codex, claude, npm) that record how they were started.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startApp, waitFor } from "./harness.mjs";

const fakes = mkdtempSync(join(tmpdir(), "belvo-fakes-"));
const bin = join(fakes, "bin");
const log = join(fakes, "log");
mkdirSync(bin);

// A fake program that logs "<name> <args>" and then runs `body`.
function fake(name, body) {
  const path = join(bin, name);
  writeFileSync(path, `#!/bin/sh\nprintf '%s\\n' "${name} $*" >> '${log}'\n${body}\n`);
  chmodSync(path, 0o755);
}
function logLines() {
  return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
}
function clearLog() {
  rmSync(log, { force: true });
}
async function waitForLine(prefix) {
  await waitFor(() => logLines().some((l) => l.startsWith(prefix)), `a log line starting with ${prefix}`);
  return logLines().find((l) => l.startsWith(prefix));
}
function writeHomeFile(relative, text) {
  const path = join(app.home, relative);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

let app;
before(async () => {
  fake("xdg-open", "exit 0");
  fake("open", "exit 0");
  fake("osascript", "exit 0");
  fake("claude", "exit 0");
  // "Installs" codex next to itself, as a global npm install would.
  fake("npm", `printf '#!/bin/sh\\nexit 0\\n' > '${bin}/codex'; chmod 755 '${bin}/codex'`);
  app = await startApp({
    env: {
      PATH: `${bin}:/usr/bin:/bin`,
      SHELL: "/bin/sh",
      npm_config_offline: "true",
      OPENAI_API_KEY: "sk-e2e-0123456789",
      ANTHROPIC_MODEL: "short",
    },
  });
});
after(async () => {
  await app?.stop();
  rmSync(fakes, { recursive: true, force: true });
});

test("detect_agent answers the record with its members in order", async () => {
  writeHomeFile(".claude/settings.json", '{"env":{"ANTHROPIC_BASE_URL":"https://api.kavuro.com","ANTHROPIC_AUTH_TOKEN":"k"}}');
  // The raw answer text: objects handed back through the driver lose their member order.
  const raw = await app.post("() => ({ cmd: 'detect_agent', args: { agentId: 'claude-cli' } })");
  assert.equal(raw.ok, true, raw.error);
  assert.deepEqual(Object.keys(JSON.parse(raw.value)), [
    "platform", "agentId", "agentName", "available", "cliInstalled", "desktopInstalled", "configExists", "configPath", "evidence",
  ]);
  assert.deepEqual(JSON.parse(raw.value), {
    platform: "darwin",
    agentId: "claude-cli",
    agentName: "Claude Code",
    available: true,
    cliInstalled: true,
    desktopInstalled: false,
    configExists: true,
    configPath: join(app.home, ".claude/settings.json"),
    evidence: ["claude CLI found on PATH", "Claude Code config found"],
  });
});

test("detect_agent refuses unknown ids and missing arguments", async () => {
  for (const id of ["Claude-cli", "codex'; touch /tmp/x", " codex-cli"]) {
    assert.deepEqual(await app.call("detect_agent", { agentId: id }), { ok: false, error: `Unsupported agent: ${id}` });
  }
  assert.deepEqual(await app.call("detect_agent", {}), {
    ok: false,
    error: "invalid args `agentId` for command `detect_agent`: command detect_agent missing required key agentId",
  });
});

test("detect_codex has no wsl member", async () => {
  writeHomeFile(".codex/config.toml", "# anything\n");
  const raw = await app.post("() => ({ cmd: 'detect_codex', args: { ignored: 1 } })");
  assert.equal(raw.ok, true, raw.error);
  const answer = JSON.parse(raw.value);
  assert.deepEqual(Object.keys(answer), ["platform", "native"]);
  assert.equal(answer.native.configExists, true);
  assert.deepEqual(answer.native.evidence, ["Codex config found"]);
});

test("installers open the download pages through the opener", async () => {
  clearLog();
  const desktop = await app.call("open_codex_install");
  assert.equal(desktop.ok, true, desktop.error);
  assert.equal(desktop.value.downloadUrl, "https://codex-download.kavuro.com/latest/mac-intel");
  assert.equal(await waitForLine("xdg-open"), "xdg-open https://codex-download.kavuro.com/latest/mac-intel");

  clearLog();
  const claude = await app.call("open_agent_install", { agentId: "claude-desktop" });
  assert.deepEqual(claude, {
    ok: true,
    value: {
      installed: false,
      installedByInstaller: false,
      requiresManualAction: true,
      message: "已在浏览器打开 Claude 安装说明。安装完成后回到这里继续配置。",
      downloadUrl: "https://claude.ai/download",
      actions: ["Opened Claude install page: https://claude.ai/download"],
    },
  });
  assert.equal(await waitForLine("xdg-open"), "xdg-open https://claude.ai/download");
});

test("the Codex command line is installed with npm", async () => {
  clearLog();
  const answer = await app.call("open_agent_install", { agentId: "codex-cli" });
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(answer.value.actions, [
    "Installed @openai/codex with npm registry https://registry.npmmirror.com",
    "codex CLI found on PATH after npm install",
  ]);
  assert.deepEqual(logLines().filter((l) => l.startsWith("npm")), [
    "npm install -g @openai/codex --registry https://registry.npmmirror.com",
  ]);
  rmSync(join(bin, "codex"), { force: true });
});

test("relaunch opens a Terminal window or reopens the desktop app", async () => {
  clearLog();
  assert.deepEqual(await app.call("relaunch_agent", { agentId: "codex-cli" }), { ok: true, value: null });
  assert.equal(logLines().join("\n"), 'osascript -e tell application "Terminal"\nactivate\ndo script ""\nend tell');

  clearLog();
  assert.deepEqual(await app.call("relaunch_codex"), { ok: true, value: null });
  assert.deepEqual(logLines(), ['osascript -e tell application "Codex" to quit', "open -a Codex"]);

  fake("open", "echo 'Unable to find application named Claude' >&2; exit 1");
  assert.deepEqual(await app.call("relaunch_agent", { agentId: "claude-desktop" }), {
    ok: false,
    error: "open exited with exit status: 1: Unable to find application named Claude\n",
  });
});

test("the conflict scan lists masked values from the environment and start-up files", async () => {
  writeHomeFile(".zshrc", "# keys\n\nexport OPENAI_MODEL=\"gpt-test-model\"\r\n");
  const answer = await app.call("detect_agent_env_conflicts", { agentId: "codex-desktop" });
  assert.equal(answer.ok, true, answer.error);
  const ours = answer.value.filter((c) => c.varName === "OPENAI_API_KEY" || c.sourcePath.startsWith(app.home));
  assert.deepEqual(ours, [
    { varName: "OPENAI_API_KEY", varValue: "sk-e...6789", sourceType: "system", sourcePath: "Process Environment" },
    { varName: "OPENAI_MODEL", varValue: "gpt-...odel", sourceType: "file", sourcePath: `${join(app.home, ".zshrc")}:3` },
  ]);
  const claude = await app.call("detect_agent_env_conflicts", { agentId: "claude-cli" });
  assert.deepEqual(claude.value.filter((c) => c.varName === "ANTHROPIC_MODEL"), [
    { varName: "ANTHROPIC_MODEL", varValue: "******", sourceType: "system", sourcePath: "Process Environment" },
  ]);
  assert.deepEqual(await app.call("detect_agent_env_conflicts", { agentId: "OPENAI" }), {
    ok: false,
    error: "Unsupported agent: OPENAI",
  });
});
