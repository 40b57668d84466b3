// Sign-in and the saved login session through the real window: the page's bridge, the router, the
// native bodies, a fake service on 127.0.0.1 and a fake browser as the URL opener on PATH.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp, waitFor } from "./harness.mjs";

// ---- The service ------------------------------------------------------------------------------

const requests = [];
const replies = {};
function reply(path, status, body) {
  replies[path] = { status, body };
}

const service = createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (chunk) => (body += chunk));
  req.on("end", () => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
    const answer = replies[url.pathname] ?? { status: 404, body: "" };
    res.writeHead(answer.status, { "content-type": "application/json" });
    res.end(answer.body);
  });
});

// ---- The browser ------------------------------------------------------------------------------

// `xdg-open` reads the authorize URL it is given and sends the browser's redirect to its
// redirect_uri; the word in "mode" says which redirect.
const bin = mkdtempSync(join(tmpdir(), "belvo-opener-"));
writeFileSync(
  join(bin, "xdg-open"),
  `#!/bin/bash
dir='${bin}'
url="$1"
printf '%s' "$url" > "$dir/opened-url"
mode=$(cat "$dir/mode")
state_re='[?&]state=([^&]*)'
port_re='redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcallback'
[[ $url =~ $state_re ]] && state="\${BASH_REMATCH[1]}"
[[ $url =~ $port_re ]] && port="\${BASH_REMATCH[1]}"
case "$mode" in
  ok) target="/callback?code=the-code&state=$state" ;;
  wrong-state) target="/callback?code=the-code&state=forged" ;;
  *) exit 0 ;;
esac
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET %s HTTP/1.1\\r\\nHost: 127.0.0.1:%s\\r\\n\\r\\n' "$target" "$port" >&3
cat <&3 > "$dir/callback-answer.tmp"
mv "$dir/callback-answer.tmp" "$dir/callback-answer"
`,
);
chmodSync(join(bin, "xdg-open"), 0o755);
function browserMode(mode) {
  for (const name of ["opened-url", "callback-answer"]) rmSync(join(bin, name), { force: true });
  writeFileSync(join(bin, "mode"), mode);
}

let app;
let site;
before(async () => {
  await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
  site = `http://127.0.0.1:${service.address().port}`;
  app = await startApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  service.close();
  rmSync(bin, { recursive: true, force: true });
});

// The answer's JSON text exactly as the bridge hands it to the page (member order included; the
// driver's own transport does not keep the order of object members).
async function callText(cmd, args = {}) {
  return app.post(`() => (${JSON.stringify({ cmd, args })})`);
}

const sessionFile = () => join(app.home, ".local", "share", "com.kavuro.kavuro", "login-session.json");

// ---- The saved session ------------------------------------------------------------------------

test("a saved session is written owner-only and handed back only for its site", async () => {
  const account = { apiKey: "sk-belvo-1", authToken: "tok", username: "小明", billingMode: "wallet_payg" };
  assert.deepEqual(await app.call("save_login_session", { siteUrl: "https://kavuro.com/v1/", account }), {
    ok: true,
    value: null,
  });
  const text = readFileSync(sessionFile(), "utf8");
  const savedAt = JSON.parse(text).savedAt;
  assert.match(savedAt, /^\d+$/);
  assert.equal(
    text,
    `{\n  "version": 1,\n  "siteUrl": "https://kavuro.com",\n  "account": {\n    "apiKey": "sk-belvo-1",\n` +
      `    "authToken": "tok",\n    "username": "小明",\n    "billingMode": "wallet_payg"\n  },\n  "savedAt": "${savedAt}"\n}\n`,
  );
  assert.equal(statSync(sessionFile()).mode & 0o777, 0o600);

  assert.deepEqual(await callText("load_login_session", { siteUrl: " https://kavuro.com " }), {
    ok: true,
    value: JSON.stringify(account),
  });
  assert.deepEqual(await app.call("load_login_session", { siteUrl: "https://dev.kavuro.com" }), { ok: true, value: null });

  assert.deepEqual(await app.call("clear_login_session"), { ok: true, value: null });
  assert.equal(existsSync(sessionFile()), false);
  assert.deepEqual(await app.call("clear_login_session"), { ok: true, value: null });
  assert.deepEqual(await app.call("load_login_session", { siteUrl: "https://kavuro.com" }), { ok: true, value: null });
});

test("bad session arguments and broken files give their messages", async () => {
  assert.deepEqual(await app.call("save_login_session", { siteUrl: "https://kavuro.com", account: { authToken: "t" } }), {
    ok: false,
    error: "invalid args `account` for command `save_login_session`: missing field `apiKey`",
  });
  assert.deepEqual(await app.call("save_login_session", { account: { apiKey: "sk-belvo-1" } }), {
    ok: false,
    error: "invalid args `siteUrl` for command `save_login_session`: command save_login_session missing required key siteUrl",
  });
  assert.deepEqual(await app.call("save_login_session", { siteUrl: "https://kavuro.com", account: { apiKey: "sk-other" } }), {
    ok: false,
    error: "Saved login session did not contain a Kavuro API key.",
  });
  assert.equal(existsSync(sessionFile()), false);

  writeFileSync(sessionFile(), '{"version":256,"siteUrl":"https://kavuro.com","account":{"apiKey":"sk-belvo-1"},"savedAt":"1"}');
  assert.deepEqual(await app.call("load_login_session", { siteUrl: "https://kavuro.com" }), {
    ok: false,
    error: "Saved login session was not valid JSON: invalid value: integer `256`, expected u8",
  });
  writeFileSync(sessionFile(), '{"version":2}');
  assert.deepEqual(await app.call("load_login_session", { siteUrl: "https://kavuro.com" }), {
    ok: false,
    error: "Saved login session was not valid JSON: missing field `siteUrl`",
  });
  writeFileSync(sessionFile(), '{"version":2,"siteUrl":"https://kavuro.com","account":{"apiKey":"sk-belvo-1"},"savedAt":"1"}');
  assert.deepEqual(await app.call("load_login_session", { siteUrl: "https://kavuro.com" }), { ok: true, value: null });
  await app.call("clear_login_session");
});

// ---- Code sign-in -----------------------------------------------------------------------------

test("an SMS code is requested and the code signs in with a wallet key", async () => {
  requests.length = 0;
  reply("/auth/sendsms", 200, "{}");
  const sent = await app.call("send_verification_code", {
    options: { siteUrl: site, loginMethod: "phone", identifier: " +8613800000000 " },
  });
  assert.deepEqual(sent, { ok: true, value: { message: "验证码已发送。", expiresInSeconds: 300 } });
  assert.equal(requests[0].method, "GET");
  assert.equal(requests[0].query, "?phonenumber=%2B8613800000000&country_code=86");
  assert.equal(requests[0].headers.origin, site);

  reply("/auth/smsSignIn", 200, JSON.stringify({ token: "session-1", username: "小明" }));
  reply("/admin/api-keys/issue", 200, JSON.stringify({ apiKey: "sk-belvo-issued", userId: "u1", keyId: "k1" }));
  const login = await callText("login_with_verification_code", {
    options: { siteUrl: site, loginMethod: "phone", identifier: "13800000000", verifyCode: "123456", inviteCode: "" },
  });
  assert.deepEqual(login, {
    ok: true,
    value: '{"apiKey":"sk-belvo-issued","authToken":"session-1","userId":"u1","username":"小明","keyId":"k1","billingMode":"wallet_payg"}',
  });
  assert.equal(
    requests[1].body,
    '{"country_code":"86","phonenumber":"13800000000","register_source":"kavuro-desktop","verify_code":"123456"}',
  );
  assert.equal(requests[2].path, "/admin/api-keys/issue");
  assert.equal(requests[2].headers.authorization, "Bearer session-1");
  assert.equal(requests[2].headers.origin, undefined);

  assert.deepEqual(
    await app.call("send_verification_code", { options: { siteUrl: site, loginMethod: "sms", identifier: "1" } }),
    { ok: false, error: "登录方式必须是 phone 或 email。" },
  );
});

// ---- Browser sign-in --------------------------------------------------------------------------

test("the browser sign-in comes back through the loopback callback", async () => {
  requests.length = 0;
  browserMode("ok");
  reply("/api/cli-auth/exchange", 200, JSON.stringify({ apiKey: "sk-belvo-exchange", user_id: "u-x" }));
  reply("/admin/api-keys/issue", 200, JSON.stringify({ apiKey: "sk-belvo-issued", billing_mode: "team" }));
  const login = await callText("login_with_kavuro", { siteUrl: site, authProvider: "Google", inviteCode: "AB_c-12" });
  assert.deepEqual(login, {
    ok: true,
    value: '{"apiKey":"sk-belvo-issued","authToken":"sk-belvo-exchange","userId":"u-x","billingMode":"team"}',
  });

  const authorize = new URL(readFileSync(join(bin, "opened-url"), "utf8"));
  assert.equal(authorize.origin + authorize.pathname, `${site}/oauth/authorize`);
  assert.deepEqual(
    [...authorize.searchParams.keys()],
    ["state", "code_challenge", "redirect_uri", "provider", "auto_authorize", "invite_code", "register_source"],
  );
  const state = authorize.searchParams.get("state");
  const exchange = JSON.parse(requests[0].body);
  assert.deepEqual(Object.keys(exchange), ["code", "codeVerifier", "invite_code", "register_source", "state"]);
  assert.equal(exchange.state, state);
  assert.equal(exchange.code, "the-code");
  assert.equal(requests[0].headers.authorization, undefined);
  assert.equal(requests[1].headers.authorization, "Bearer sk-belvo-exchange");
  // The program finishes reading the page a moment after the sign-in has ended.
  await waitFor(() => existsSync(join(bin, "callback-answer")), "the browser's copy of the callback answer");
  assert.match(readFileSync(join(bin, "callback-answer"), "utf8"), /^HTTP\/1\.1 200 OK\r\n[\s\S]*<h1>Kavuro connected<\/h1>/);
});

test("the browser sign-in fails on a forged state, a time-out and bad arguments", async () => {
  requests.length = 0;
  browserMode("wrong-state");
  assert.deepEqual(await app.call("login_with_kavuro", { siteUrl: site }), { ok: false, error: "OAuth state mismatch." });
  browserMode("none");
  assert.deepEqual(await app.call("login_with_kavuro", { siteUrl: site, timeoutMs: 0 }), {
    ok: false,
    error: "Timed out waiting for browser login callback.",
  });
  assert.equal(requests.length, 0);
  assert.deepEqual(await app.call("login_with_kavuro", { siteUrl: site, timeoutMs: -1 }), {
    ok: false,
    error: "invalid args `timeoutMs` for command `login_with_kavuro`: invalid value: integer `-1`, expected u64",
  });
  assert.deepEqual(await app.call("login_with_kavuro", { siteUrl: site, authProvider: "apple", timeoutMs: 0 }), {
    ok: false,
    error: "Unsupported OAuth provider: apple",
  });
});
