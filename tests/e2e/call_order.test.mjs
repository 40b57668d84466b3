// Calls posted in one turn of the page's script take effect in that order, through the real window:
// a call with large arguments (parsed away from the main loop) is not overtaken by the small one
// behind it, and the commands that change an agent's files run one at a time.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./harness.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

const TRIES = 10;
const site = "https://kavuro.com/";
// Over the size whose arguments are parsed on a worker.
const padding = "p".repeat(100 * 1024);
const connect = (key, extra = {}) => ({
  options: { agentId: "codex-desktop", target: "native", siteUrl: site, apiKey: key, model: "gpt-5.5", ...extra },
});

// Posts `calls` ([cmd, args] pairs) through the page's bridge in one turn and gives their outcomes.
async function postTogether(calls) {
  return app.withBridge(`async ({ invoke }) => Promise.all(${JSON.stringify(calls)}.map(([cmd, args]) =>
    invoke(cmd, args).then(() => "ok", (e) => String(e))))`);
}

test("a sign-out right behind a large session save leaves no session", async () => {
  for (let i = 0; i < TRIES; i++) {
    const account = { apiKey: `sk-belvo-${i}`, username: padding };
    assert.deepEqual(await postTogether([["save_login_session", { siteUrl: site, account }], ["clear_login_session", {}]]), ["ok", "ok"]);
    assert.deepEqual(await app.call("load_login_session", { siteUrl: site }), { ok: true, value: null }, `try ${i}`);
  }
});

test("a disconnect right behind a connect, large or small, leaves no key in the configuration", async () => {
  const config = join(app.home, ".codex", "config.toml");
  for (let i = 0; i < 2 * TRIES; i++) {
    const key = `sk-belvo-order-${i}`;
    // Every other connect carries a large member the record does not define (and so ignores).
    const args = connect(key, i % 2 ? { note: padding } : {});
    const outcomes = await postTogether([["install_codex_config", args], ["restore_agent_config", { agentId: "codex-desktop" }]]);
    assert.deepEqual(outcomes, ["ok", "ok"]);
    assert.equal(readFileSync(config, "utf8").includes(key), false, `try ${i}`);
    assert.equal(existsSync(join(app.home, ".codex", "auth.json")), false, `try ${i}`);
  }
});

test("many connects at once keep the user's own auth.json in its one backup", async () => {
  const dir = join(app.home, ".codex");
  const original = JSON.stringify({ OPENAI_API_KEY: "sk-proj-users-own", tokens: { refresh: "r-1" } });
  for (let round = 0; round < 3; round++) {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "auth.json"), original);
    const calls = Array.from({ length: 50 }, (_, i) => ["install_codex_config", connect(`sk-belvo-many-${i}`)]);
    assert.deepEqual(await postTogether(calls), calls.map(() => "ok"));
    const backups = readdirSync(dir).filter((name) => name.startsWith("auth.json.kavuro-backup-"));
    assert.equal(backups.length, 1, `round ${round}: ${backups}`);
    assert.equal(readFileSync(join(dir, backups[0]), "utf8"), original, `round ${round}`);
    // The last connect posted is the one in effect.
    assert.equal(JSON.parse(readFileSync(join(dir, "auth.json"), "utf8")).OPENAI_API_KEY, "sk-belvo-many-49");
  }
});
