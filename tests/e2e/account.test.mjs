import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { patience, startApp } from "./harness.mjs";

// The service: a fixed reply per path, every request recorded.
const requests = [];
const replies = new Map();
const service = createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (chunk) => (body += chunk));
  req.on("end", () => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
    const reply = replies.get(`${req.method} ${url.pathname}`) ?? { status: 404, body: "" };
    const text = typeof reply.body === "function" ? reply.body(url) : reply.body;
    res.writeHead(reply.status, { "content-type": "application/json" });
    res.end(text);
  });
});

// The URL opener: a script first on PATH that logs the URL it is given.
const openerDir = mkdtempSync(join(tmpdir(), "belvo-opener-"));
const openerLog = join(openerDir, "opened.log");
writeFileSync(join(openerDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
chmodSync(join(openerDir, "xdg-open"), 0o755);

let app;
let site;
before(async () => {
  await new Promise((r) => service.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${service.address().port}`;
  app = await startApp({ env: { PATH: `${openerDir}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  service.close();
  rmSync(openerDir, { recursive: true, force: true });
});

const account = () => ({ siteUrl: `${site}/v1`, authToken: "session-token", apiKey: null });

async function waitForLog(lines) {
  const deadline = Date.now() + patience;
  for (;;) {
    const text = existsSync(openerLog) ? readFileSync(openerLog, "utf8") : "";
    if (text.split("\n").length > lines || Date.now() > deadline) return text;
    await new Promise((r) => setTimeout(r, 25));
  }
}

test("the profile, the wallet and the discounts answer their records", async () => {
  replies.set("GET /api/user/me", {
    status: 200,
    body: JSON.stringify({ user_id: "u-1", username: " ann ", lastLoginTime: "1700000000", extra: 1 }),
  });
  replies.set("GET /v1/billing/me/balance", {
    status: 200,
    body: JSON.stringify({ code: 0, data: { availableBalance: "12.5", totalBalance: 20 } }),
  });
  replies.set("GET /v1/billing/discounts", {
    status: 200,
    body: (url) =>
      JSON.stringify(url.searchParams.get("engine") === "openai" ? { series: [] } : { data: { series: [{ pct: 7 }], generatedAt: "t" } }),
  });
  requests.length = 0;

  assert.deepEqual(await app.call("get_user_profile", { options: account() }), {
    ok: true,
    value: { userId: "u-1", username: "ann", lastLoginTime: 1700000000 },
  });
  assert.deepEqual(await app.call("get_wallet_balance", { options: account() }), {
    ok: true,
    value: { balance: 12.5, currency: "USD", totalBalance: 20, availableBalance: 12.5 },
  });
  assert.deepEqual(await app.call("get_model_discounts", { options: account() }), {
    ok: true,
    value: {
      claude: { latestPct: 7, hasData: true, generatedAt: "t" },
      gpt: { hasData: false },
      gemini: { latestPct: 7, hasData: true, generatedAt: "t" },
    },
  });

  assert.deepEqual(
    requests.map((r) => r.path + r.query),
    [
      "/api/user/me",
      "/v1/billing/me/balance",
      "/v1/billing/discounts?engine=anthropic&granularity=hour&days=2",
      "/v1/billing/discounts?engine=openai&granularity=hour&days=2",
      "/v1/billing/discounts?engine=google&granularity=hour&days=2",
    ],
  );
  for (const r of requests) {
    assert.equal(r.headers.authorization, "Bearer session-token");
    assert.equal(r.headers.origin, site);
    assert.equal(r.headers.referer, `${site}/`);
  }
});

test("an expired session reads HTTP 401 and a missing account fails before any request", async () => {
  replies.set("GET /v1/billing/me/balance", { status: 401, body: JSON.stringify({ message: " token expired " }) });
  assert.deepEqual(await app.call("get_wallet_balance", { options: account() }), {
    ok: false,
    error: "Wallet balance failed with HTTP 401: token expired",
  });
  requests.length = 0;
  assert.deepEqual(await app.call("get_user_profile", { options: { siteUrl: site, authToken: " ", apiKey: "" } }), {
    ok: false,
    error: "登录态已失效，请重新登录后再试。",
  });
  assert.equal(requests.length, 0);
  const missing = await app.call("get_model_discounts", {});
  assert.equal(missing.ok, false);
  assert.match(missing.error, /^invalid args `options` for command `get_model_discounts`: /);
});

test("telemetry is posted as sent, without a credential", async () => {
  replies.set("POST /api/v1/telemetry/events", { status: 204, body: "" });
  requests.length = 0;
  const payload = { event: "desktop.app_started", user: { userId: "u-1" }, properties: { b: 2, a: [1, "é"] } };
  assert.deepEqual(await app.call("track_telemetry_event", { siteUrl: site, payload }), { ok: true, value: null });
  assert.equal(requests.length, 1);
  assert.equal(requests[0].method, "POST");
  assert.equal(requests[0].path, "/api/v1/telemetry/events");
  assert.equal(requests[0].body, '{"event":"desktop.app_started","properties":{"a":[1,"é"],"b":2},"user":{"userId":"u-1"}}');
  assert.equal(requests[0].headers["content-type"], "application/json");
  assert.equal(requests[0].headers.authorization, undefined);

  replies.set("POST /api/v1/telemetry/events", { status: 500, body: ` {"error": "${"x".repeat(400)}"}` });
  assert.deepEqual(await app.call("track_telemetry_event", { siteUrl: site, payload: null }), {
    ok: false,
    error: `Telemetry failed with HTTP 500:  {"error": "${"x".repeat(288)}`,
  });
  assert.equal(requests.at(-1).body, "null");
});

test("site pages open through the opener; a refused page opens nothing", async () => {
  const refused = await app.call("open_site_page", {
    options: { siteUrl: "https://kavuro.com", path: "//other-site/x", authToken: "t", userId: "u", username: "n" },
  });
  assert.deepEqual(refused, { ok: false, error: "页面路径必须是站内相对路径。" });

  assert.deepEqual(
    await app.call("open_site_page", {
      options: { siteUrl: "https://kavuro.com/", path: "/dashboard?buy=1", authToken: "tok", userId: "u-1", username: "Ann Lee" },
    }),
    { ok: true, value: null },
  );
  assert.equal(
    await waitForLog(1),
    "https://kavuro.com/auth/bridge#token=tok&user_id=u-1&username=Ann+Lee&return_to=%2Fdashboard%3Fbuy%3D1\n",
  );
  assert.deepEqual(
    await app.call("open_site_page", { options: { siteUrl: "https://kavuro.com", path: "/share", authToken: "tok", userId: "u-1" } }),
    { ok: true, value: null },
  );
  assert.match(await waitForLog(2), /\nhttps:\/\/kavuro\.com\/share\n$/);
});
