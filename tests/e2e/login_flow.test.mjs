// The sign-in flow through the real window, as a user goes through it: the test deployment's front
// end (belvo-e2e-host) talks to a fake Kavuro service on 127.0.0.1 at the site URL it was built with.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { makeHome, startApp } from "./harness.mjs";
import {
  accountReplies,
  byText,
  bound,
  issuedKey,
  loginScreenShows,
  mainScreenShows,
  phone,
  sessionToken,
  signIn as signInWith,
  site,
  smsCode,
  startSite,
  waitUntil,
} from "./site.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { By, until } = require("selenium-webdriver");

let service;
const received = (key) => service.received(key);
const telemetryEvents = () => service.telemetryEvents();
const unexpected = () => service.unexpected();
const signIn = (driver) => signInWith(driver, service);

before(async () => {
  service = await startSite(accountReplies);
});
after(() => service.close());

// ---- The window -------------------------------------------------------------------------------

const sessionFile = (home) => join(home, ".local", "share", "com.kavuro.kavuro", "login-session.json");

// Opens the user menu and waits for the account's name in it.
async function userMenuShows(driver, name) {
  await driver.findElement(By.css(".userAvatar")).click();
  // Located by its text: the driver reads no rendered text from it (its overflow is hidden).
  const shown = By.xpath(`//*[contains(@class, "userMenu")]//strong[normalize-space()="${name}"]`);
  await driver.wait(until.elementLocated(shown), bound, `the name ${name} in the user menu`);
}

// ---- The flow ---------------------------------------------------------------------------------

test("a phone code signs in to the main screen, the session is saved, and signing out forgets it", async () => {
  service.requests.length = 0;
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
  service.requests.length = 0;
  const { home, cleanup } = makeHome();
  try {
    const first = await startApp({ host: "belvo-e2e-host", home });
    try {
      await signIn(first.driver);
      await waitUntil(() => existsSync(sessionFile(home)), "the saved session");
    } finally {
      await first.stop();
    }

    service.requests.length = 0;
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

test("text pasted into the phone, code and invite fields is cleaned first, then cut to the field's length", async () => {
  const app = await startApp({ host: "belvo-e2e-host" });
  try {
    const { driver } = app;
    await loginScreenShows(driver);
    // [field, pasted text, what the field then holds]
    const cases = [
      ['input[placeholder="请输入手机号"]', "138-0013-8000", phone],
      ['input[placeholder="请输入验证码"]', "24 68 10", smsCode],
      ['input[placeholder="请输入验证码"]', "1234 5678 90", "123456"],
      ["#loginInvite", "KV-2024 / team_alpha / spring-campaign", "KV-2024team_alphaspring-campaign"],
    ];
    for (const [selector, pasted, held] of cases) {
      const input = await driver.findElement(By.css(selector));
      await input.click();
      // A paste inserts the whole text in one edit, as the browser's own paste does.
      await driver.executeScript(
        `const [input, text] = arguments;
         input.select();
         document.execCommand("insertText", false, text);`,
        input,
        pasted,
      );
      const value = () => driver.executeScript("return arguments[0].value", input);
      await driver.wait(async () => (await value()) === held, bound).catch(() => undefined);
      assert.equal(await value(), held, `${pasted} pasted into ${selector}`);
    }
  } finally {
    await app.stop();
  }
});
