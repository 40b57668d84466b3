// A long session against one running window: bursts of varied calls through every message form the
// shell accepts, each burst followed by a quiet spell longer than WebKit's idle release of its script
// context while a call is still pending. The window must answer every call and never crash.
//
//   node tests/soak/bridge_soak.mjs [rounds]      (BELVO_BUILD_DIR names the build; see README)
//
// `soakRound` is also used by the short form among the end-to-end tests.
import { createServer } from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// WebKit drops its message context after 10 s without messages; a quiet spell must outlast that.
export const quietMs = 12_000;
const stallMs = quietMs + 3_000;

// The fake service: account queries answer with a name made from the caller's token, so answers
// differ from call to call; model requests stream at once, or after `stallMs` for the stalling model.
export async function startSoakService() {
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      if (url.pathname === "/api/user/me") {
        const token = String(req.headers.authorization ?? "").replace(/^Bearer /, "");
        res.writeHead(200, { "content-type": "application/json" });
        return res.end(JSON.stringify({ userId: `u-${token}`, username: `name-${token}`, accountName: token }));
      }
      if (url.pathname === "/v1/billing/me/balance") {
        res.writeHead(200, { "content-type": "application/json" });
        return res.end(JSON.stringify({ data: { availableBalance: Math.random(), currency: "USD" } }));
      }
      if (url.pathname === "/v1/responses" || url.pathname === "/v1/messages") {
        const stall = body.includes("stall-model");
        const answer = () => {
          res.writeHead(200, { "content-type": "text/event-stream" });
          res.end(`data: {"type":"response.output_text.delta","delta":"${Math.random()}"}\n\n`);
        };
        return stall ? setTimeout(answer, stallMs) : answer();
      }
      res.writeHead(204);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// The pid of the test host that the driver started (the driver leads the process group).
export function hostPid(driverGroup) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(pgrp) !== driverGroup || state === "Z") continue;
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").includes("belvo-test-host")) return Number(entry);
    } catch {
      // ended while listing
    }
  }
  return null;
}

// One round in the page: `burst` calls, `width` at a time, then one stalling call that is still
// pending through a quiet spell. Resolves to a summary; every call must have settled.
export async function soakRound(app, { site, round, burst = 400, width = 16 }) {
  return app.withBridge(`async ({ invoke }) => {
    const site = ${JSON.stringify(site)}, round = ${round}, burst = ${burst}, width = ${width};
    const h = window.webkit.messageHandlers.belvo;
    const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }));
    const enc = new TextEncoder();
    // Every form a message may take.
    const forms = [
      (cmd, args) => settle(invoke(cmd, args)),
      (cmd, args) => settle(h.postMessage({ cmd, args })),
      (cmd, args) => settle(h.postMessage({ cmd, args: JSON.stringify(args) })),
      (cmd, args) => settle(h.postMessage({ cmd, args: enc.encode(JSON.stringify(args)) })),
      (cmd, args) => settle(h.postMessage({ cmd, args: enc.encode(JSON.stringify(args)).buffer })),
      (cmd) => settle(h.postMessage({ cmd })),
      (cmd) => settle(h.postMessage({ cmd, args: null })),
    ];
    const agents = ["codex-desktop", "codex-cli", "claude-cli", "claude-desktop"];
    const big = (n) => "x".repeat(n) + "-" + round + "-" + Math.random();
    const calls = [
      (i) => ["save_login_session", { siteUrl: "https://kavuro.com/", account: { apiKey: "sk-belvo-" + i, username: big(i % 3 ? 300 : 100000) } }],
      (i) => ["load_login_session", { siteUrl: "https://kavuro.com/" }],
      (i) => ["clear_login_session", {}],
      (i) => ["plugin:app|name", {}],
      (i) => ["plugin:app|version", {}],
      (i) => ["plugin:window|title", {}],
      (i) => ["plugin:window|is_visible", {}],
      (i) => ["detect_agent_env_conflicts", { agentId: agents[i % 4] }],
      (i) => ["detect_agent", { agentId: agents[i % 4] }],
      (i) => ["detect_codex", {}],
      (i) => ["get_user_profile", { options: { siteUrl: site + "/v1", authToken: "t" + round + "-" + i } }],
      (i) => ["get_wallet_balance", { options: { siteUrl: site + "/v1", authToken: "t" + i } }],
      (i) => ["track_telemetry_event", { siteUrl: site + "/v1", payload: { event: "soak", i, round } }],
      (i) => ["install_codex_config", { options: { agentId: agents[i % 4], target: "native", siteUrl: "https://kavuro.com/", apiKey: "sk-belvo-" + i, model: "gpt-" + i } }],
      (i) => ["restore_agent_config", { agentId: agents[i % 4] }],
      (i) => ["smoke_test", { options: { apiBaseUrl: site + "/v1", apiKey: "sk-belvo-" + i, model: "gpt-" + i } }],
      (i) => ["no_such_command_" + (i % 5), {}],
    ];
    let answered = 0, failed = 0;
    for (let start = 0; start < burst; start += width) {
      const batch = [];
      for (let i = start; i < Math.min(burst, start + width); i++) {
        const [cmd, args] = calls[(i * 7 + round) % calls.length](i);
        batch.push(forms[(i + round) % forms.length](cmd, args));
      }
      for (const r of await Promise.all(batch)) r.ok ? answered++ : failed++;
    }
    // The pending call, then quiet: no message for longer than WebKit keeps its context.
    const pending = settle(invoke("smoke_test", { options: { apiBaseUrl: site + "/v1", apiKey: "sk-belvo-stall", model: "stall-model" } }));
    await new Promise((r) => setTimeout(r, ${quietMs}));
    const stalled = await pending;
    // A few calls after the quiet spell, once WebKit has made a new context.
    const after = await Promise.all([settle(invoke("plugin:app|name")), settle(invoke("load_login_session", { siteUrl: "https://kavuro.com/" }))]);
    return { answered, failed, stalled: stalled.ok && stalled.v.ok === true, after: after[0].ok && after[0].v === "Belvo" };
  }`);
}

async function main() {
  const rounds = Number(process.argv[2] ?? 20);
  const { startApp } = await import("../e2e/harness.mjs");
  const service = await startSoakService();
  let app;
  const started = Date.now();
  try {
    app = await startApp();
    for (let round = 1; round <= rounds; round++) {
      let summary;
      try {
        summary = await soakRound(app, { site: service.url, round });
      } catch (error) {
        summary = { error: String(error).split("\n")[0] };
      }
      const up = hostPid(app.driverGroup) !== null;
      console.log(`round ${round}: ${JSON.stringify(summary)} host ${up ? "up" : "CRASHED"}`);
      if (!up) {
        console.log(`crashed after ${round} rounds, ${((Date.now() - started) / 1000).toFixed(0)} s`);
        process.exitCode = 1;
        return;
      }
      if (summary.error || summary.thrown || !summary.stalled || !summary.after) {
        process.exitCode = 1;
        return;
      }
    }
    console.log(`no crash in ${rounds} rounds, ${((Date.now() - started) / 1000).toFixed(0)} s`);
  } finally {
    await app?.stop().catch(() => {});
    await service.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
