// Configure, disconnect and smoke-test commands through the real window's bridge, with the files in
// the app's temporary HOME and a fake model endpoint on 127.0.0.1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, readFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./harness.mjs";

let app;
let server;
let baseUrl;
const received = [];

before(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      received.push({ url: req.url, headers: req.headers, body });
      if (req.url === "/v1/responses") {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.write("event: response.created\ndata: {\"type\":\"response.created\"}\n\n");
        res.end('data: {"type":"response.output_text.delta","delta":"Hi"}\n\n');
      } else if (req.url === "/v1/messages") {
        res.writeHead(402, { "content-type": "application/json" });
        res.end(JSON.stringify({ error: { message: "余额不足", type: "insufficient_balance", code: 402 } }));
      } else {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.end("data: [DONE]\n\n");
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  // The GPU shader cache would still be written while the harness removes the temporary HOME.
  app = await startApp({ env: { MESA_SHADER_CACHE_DISABLE: "true" } });
});

after(async () => {
  await app?.stop();
  server?.close();
});

const options = (extra) => ({ siteUrl: "https://kavuro.com/", apiKey: "sk-belvo-e2e", model: "gpt-5.5", ...extra });

test("Codex connects without an agent id, then disconnects", async () => {
  const codexDir = join(app.home, ".codex");
  mkdirSync(codexDir, { recursive: true });
  writeFileSync(join(codexDir, "config.toml"), 'model = "o3"\napproval_policy = "never"\n');

  // The raw answer text shows the members in their declared order.
  const raw = await app.post(
    `() => ({ cmd: "install_codex_config", args: { options: ${JSON.stringify(options({ target: "native" }))} } })`,
  );
  assert.equal(raw.ok, true, raw.error);
  const installed = { value: JSON.parse(raw.value) };
  assert.deepEqual(Object.keys(installed.value), ["configPath", "backupPath", "apiBaseUrl", "envPersistence"]);
  assert.equal(installed.value.configPath, join(codexDir, "config.toml"));
  assert.equal(installed.value.apiBaseUrl, "https://api.kavuro.com/v1");
  assert.match(installed.value.backupPath, /config\.toml\.kavuro-backup-\d+$/);
  const config = readFileSync(join(codexDir, "config.toml"), "utf8");
  assert.match(config, /^approval_policy = "never"\n\n# >>> kavuro-codex\nmodel = "gpt-5.5"\n/);
  assert.deepEqual(JSON.parse(readFileSync(join(codexDir, "auth.json"), "utf8")), { OPENAI_API_KEY: "sk-belvo-e2e" });

  const restored = await app.call("restore_native_config", {});
  assert.deepEqual(restored, { ok: true, value: { restored: true, configPath: join(codexDir, "config.toml") } });
  assert.equal(readFileSync(join(codexDir, "config.toml"), "utf8"), 'approval_policy = "never"\n');
  assert.equal(existsSync(join(codexDir, "auth.json")), false);

  const again = await app.call("restore_agent_config", { agentId: "codex-desktop", target: null });
  assert.deepEqual(again.value, { restored: false, configPath: join(codexDir, "config.toml") });
});

test("Claude Code and Claude Desktop get the API origin", async () => {
  const code = await app.call("install_codex_config", { options: options({ agentId: "claude-cli", target: "native" }) });
  assert.equal(code.ok, true, code.error);
  const settings = JSON.parse(readFileSync(join(app.home, ".claude", "settings.json"), "utf8"));
  assert.equal(settings.env.ANTHROPIC_BASE_URL, "https://api.kavuro.com");
  assert.deepEqual(code.value.envPersistence, ["~/.claude/settings.json env"]);

  const desktop = await app.call("install_codex_config", {
    options: options({ agentId: "claude-desktop", target: "native", model: "claude-opus-4-7" }),
  });
  assert.equal(desktop.ok, true, desktop.error);
  const profile = JSON.parse(readFileSync(desktop.value.configPath, "utf8"));
  assert.equal(profile.inferenceGatewayBaseUrl, "https://api.kavuro.com");

  const wsl = await app.call("restore_agent_config", { agentId: "claude-cli", target: "wsl" });
  assert.equal(wsl.value.restored, true);
  const gone = await app.call("restore_agent_config", { agentId: "claude-desktop" });
  assert.equal(gone.value.restored, true);
  assert.equal(existsSync(desktop.value.configPath), false);
});

test("refusals and argument errors", async () => {
  const cases = [
    ["install_codex_config", { options: options({ agentId: "codex-desktop", target: "wsl" }) },
      "WSL install is only available on Windows."],
    ["install_codex_config", { options: options({ agentId: "claude-cli", target: "wsl" }) },
      "Claude Code 暂不支持写入 WSL 配置。"],
    ["install_codex_config", { options: options({ agentId: "opencode", target: "native" }) },
      "Unsupported agent: opencode"],
    ["restore_agent_config", { agentId: "codex-desktop", target: "wsl" }, "WSL restore is only available on Windows."],
    ["restore_agent_config", { agentId: "gemini-cli" }, "Unsupported agent: gemini-cli"],
    ["restore_agent_config", {},
      "invalid args `agentId` for command `restore_agent_config`: command restore_agent_config missing required key agentId"],
    ["smoke_test", {}, "invalid args `options` for command `smoke_test`: command smoke_test missing required key options"],
  ];
  for (const [cmd, args, error] of cases) {
    assert.deepEqual(await app.call(cmd, args), { ok: false, error }, cmd);
  }
});

test("smoke test over the Responses and Messages paths", async () => {
  const ok = await app.call("smoke_test", { options: { apiBaseUrl: `${baseUrl}/`, apiKey: "sk-belvo-e2e", model: "gpt-5.5" } });
  assert.deepEqual(ok, { ok: true, value: { ok: true, status: 200, message: "路由验证通过。" } });
  const request = received.at(-1);
  assert.equal(request.url, "/v1/responses");
  assert.equal(request.headers.authorization, "Bearer sk-belvo-e2e");
  assert.equal(request.body, '{"input":"hi","max_output_tokens":16,"model":"gpt-5.5","stream":true}');

  const broke = await app.call("smoke_test", { options: [baseUrl, "sk-belvo-e2e", "claude-sonnet-4-6"] });
  assert.deepEqual(broke, {
    ok: true,
    value: { ok: false, status: 402, errorCode: 402, errorType: "insufficient_balance", message: "余额不足" },
  });
  assert.equal(received.at(-1).headers["x-api-key"], "sk-belvo-e2e");
});
