// The sign-in flow through the real window, as a user goes through it: the test deployment's front
// end (belvo-e2e-host) talks to a fake Kavuro service on 127.0.0.1 at the site URL it was built with.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { e2eSiteFile, makeHome, startApp } from "./harness.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { By, until } = require("selenium-webdriver");

const siteUrl = new URL(JSON.parse(readFileSync(e2eSiteFile, "utf8")).siteUrl);
const site = siteUrl.origin;

// ---- The service ------------------------------------------------------------------------------

const phone = "13800138000";
const smsCode = "246810";
const sessionToken = "session-token-1";
const issuedKey = "sk-belvo-e2e-1";

const replies = {
  "GET /auth/sendsms": [200, {}],
  "POST /auth/smsSignIn": [200, { token: sessionToken, username: "kv_1001", userId: "u-1001" }],
  "POST /admin/api-keys/issue": [200, { apiKey: issuedKey, userId: "u-1001", keyId: "k-1", billingMode: "wallet_payg" }],
  // The name shown for the account comes from the profile, not from the sign-in reply.
  "GET /api/user/me": [200, { userId: "u-1001", username: "kv_1001", accountName: "小明" }],
  "GET /v1/billing/me/balance": [200, { code: 0, data: { availableBalance: 12.5, currency: "USD" } }],
  "GET /v1/billing/discounts": [200, { data: { series: [{ pct: 12 }], generatedAt: "2025-01-01T00:00:00Z" } }],
  "POST /api/v1/telemetry/events": [204, null],
};

const requests = [];
const service = createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (chunk) => (body += chunk));
  req.on("end", () => {
    const url = new URL(req.url, site);
    const key = `${req.method} ${url.pathname}`;
    requests.push({ key, query: url.searchParams, headers: req.headers, body });
    const [status, reply] = replies[key] ?? [404, { message: `no such endpoint: ${key}` }];
    res.writeHead(status, reply === null ? {} : { "content-type": "application/json" });
    res.end(reply === null ? "" : JSON.stringify(reply));
  });
});

const received = (key) => requests.filter((r) => r.key === key);
const telemetryEvents = () => received("POST /api/v1/telemetry/events").map((r) => JSON.parse(r.body).event);
const unexpected = () => requests.filter((r) => !(r.key in replies)).map((r) => r.key);

async function waitUntil(check, what) {
  for (let i = 0; i < 400; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

before(async () => {
  await new Promise((resolve, reject) => {
    service.once("error", (error) =>
      reject(new Error(`the fake service cannot listen at ${site} (${error.code}); run the windowed tests in a network namespace of their own`)),
    );
    service.listen(Number(siteUrl.port), siteUrl.hostname, resolve);
  });
});
after(() => service.close());

// ---- The window -------------------------------------------------------------------------------

const sessionFile = (home) => join(home, ".local", "share", "com.kavuro.kavuro", "login-session.json");
const byText = (tag, text) => By.xpath(`//${tag}[normalize-space()="${text}"]`);
const bound = 20000;

async function loginScreenShows(driver) {
  await driver.wait(until.elementLocated(By.css(".loginShell")), bound, "the login screen");
  await driver.wait(until.elementLocated(byText("h1", "登录 / 注册")), bound);
}

async function mainScreenShows(driver) {
  await driver.wait(until.elementLocated(By.css(".mainShell")), bound, "the main screen");
}

// Opens the user menu and waits for the account's name in it.
async function userMenuShows(driver, name) {
  await driver.findElement(By.css(".userAvatar")).click();
  // Located by its text: the driver reads no rendered text from it (its overflow is hidden).
  const shown = By.xpath(`//*[contains(@class, "userMenu")]//strong[normalize-space()="${name}"]`);
  await driver.wait(until.elementLocated(shown), bound, `the name ${name} in the user menu`);
}

// The phone sign-in as a user does it: number, code request, code, sign-in button.
async function signIn(driver) {
  await loginScreenShows(driver);
  await driver.findElement(By.css('input[placeholder="请输入手机号"]')).sendKeys(phone);
  const sendButton = await driver.findElement(byText("button", "获取验证码"));
  await driver.wait(until.elementIsEnabled(sendButton), bound, "a valid phone number enabling the code button");
  await sendButton.click();
  await waitUntil(() => received("GET /auth/sendsms").length === 1, "the SMS code request");
  await driver.wait(until.elementLocated(byText("div", "验证码已发送")), bound, "the code-sent notice");
  await driver.findElement(By.css('input[placeholder="请输入验证码"]')).sendKeys(smsCode);
  await driver.findElement(byText("button", "登录 / 注册")).click();
  await mainScreenShows(driver);
}

// ---- The flow ---------------------------------------------------------------------------------

test("a phone code signs in to the main screen, the session is saved, and signing out forgets it", async () => {
  requests.length = 0;
  const app = await startApp({ host: "belvo-e2e-host" });
  try {
    const { driver, home } = app;
    await signIn(driver);

    const [sms] = received("GET /auth/sendsms");
    assert.deepEqual([...sms.query], [["phonenumber", phone], ["country_code", "86"]]);
    assert.equal(sms.headers.origin, site);
    const [signInRequest] = received("POST /auth/smsSignIn");
    assert.deepEqual(JSON.parse(signInRequest.body), {
      country_code: "86",
      phonenumber: phone,
      register_source: "kavuro-desktop",
      verify_code: smsCode,
    });
    assert.deepEqual(Object.keys(JSON.parse(signInRequest.body)), ["country_code", "phonenumber", "register_source", "verify_code"]);
    const [issue] = received("POST /admin/api-keys/issue");
    assert.deepEqual(Object.keys(JSON.parse(issue.body)), ["name", "provider", "systemSlot"]);
    assert.equal(issue.headers.authorization, `Bearer ${sessionToken}`);

    await userMenuShows(driver, "小明");
    const [profile] = received("GET /api/user/me");
    assert.equal(profile.headers.authorization, `Bearer ${sessionToken}`);
    await waitUntil(() => received("GET /v1/billing/discounts").length === 3, "the three discount queries");
    assert.deepEqual(
      received("GET /v1/billing/discounts").map((r) => r.query.get("engine")),
      ["anthropic", "openai", "google"],
    );
    assert.equal(received("GET /v1/billing/me/balance").length, 1);

    await waitUntil(() => existsSync(sessionFile(home)), "the saved session");
    assert.equal(statSync(sessionFile(home)).mode & 0o777, 0o600);
    const saved = JSON.parse(readFileSync(sessionFile(home), "utf8"));
    assert.equal(saved.siteUrl, site);
    assert.equal(saved.account.apiKey, issuedKey);
    assert.equal(saved.account.authToken, sessionToken);

    await driver.findElement(byText("button", "退出账号")).click();
    await loginScreenShows(driver);
    await waitUntil(() => !existsSync(sessionFile(home)), "the saved session to be removed");

    const events = [
      "desktop.app_started",
      "desktop.verification_code_requested",
      "desktop.verification_code_sent",
      "desktop.login_started",
      "auth.login_succeeded",
      "desktop.login_succeeded",
      "desktop.logout_clicked",
    ];
    await waitUntil(() => events.every((e) => telemetryEvents().includes(e)), "the flow's telemetry events");
    for (const r of received("POST /api/v1/telemetry/events")) assert.equal(r.headers.authorization, undefined);
    assert.deepEqual(unexpected(), []);
  } finally {
    await app.stop();
  }
});

test("a restarted app brings the saved session straight back to the main screen", async () => {
  requests.length = 0;
  const { home, cleanup } = makeHome();
  try {
    const first = await startApp({ host: "belvo-e2e-host", home });
    try {
      await signIn(first.driver);
      await waitUntil(() => existsSync(sessionFile(home)), "the saved session");
    } finally {
      await first.stop();
    }

    requests.length = 0;
    const second = await startApp({ host: "belvo-e2e-host", home });
    try {
      await mainScreenShows(second.driver);
      await userMenuShows(second.driver, "小明");
      assert.deepEqual(received("GET /auth/sendsms").concat(received("POST /auth/smsSignIn")), []);
      assert.equal(received("GET /api/user/me")[0].headers.authorization, `Bearer ${sessionToken}`);
      await waitUntil(() => telemetryEvents().includes("desktop.auth_session_restored"), "the restore's telemetry event");
      assert.deepEqual(unexpected(), []);
    } finally {
      await second.stop();
    }
  } finally {
    cleanup();
  }
});
