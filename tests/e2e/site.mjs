// A fake Kavuro service on 127.0.0.1 at the site URL the test deployment's front end was built with
// (belvo-e2e-host), and the steps a user takes in the window that several tests share.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { e2eSiteFile, patience, waitFor } from "./harness.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { By, until } = require("selenium-webdriver");

export const siteUrl = new URL(JSON.parse(readFileSync(e2eSiteFile, "utf8")).siteUrl);
export const site = siteUrl.origin;

export const phone = "13800138000";
export const smsCode = "246810";
export const sessionToken = "session-token-1";
export const issuedKey = "sk-belvo-e2e-1";

// "METHOD /path" → [status, JSON reply or null for an empty body], or a function (request) writing
// the reply itself.
export const accountReplies = {
  "GET /auth/sendsms": [200, {}],
  "POST /auth/smsSignIn": [200, { token: sessionToken, username: "kv_1001", userId: "u-1001" }],
  "POST /admin/api-keys/issue": [200, { apiKey: issuedKey, userId: "u-1001", keyId: "k-1", billingMode: "wallet_payg" }],
  // The name shown for the account comes from the profile, not from the sign-in reply.
  "GET /api/user/me": [200, { userId: "u-1001", username: "kv_1001", accountName: "小明" }],
  "GET /v1/billing/me/balance": [200, { code: 0, data: { availableBalance: 12.5, currency: "USD" } }],
  "GET /v1/billing/discounts": [200, { data: { series: [{ pct: 12 }], generatedAt: "2025-01-01T00:00:00Z" } }],
  "POST /api/v1/telemetry/events": [204, null],
};

export const waitUntil = waitFor;

// Starts the service; `replies` is the whole table it answers from.
export async function startSite(replies) {
  const requests = [];
  const service = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      const url = new URL(req.url, site);
      const key = `${req.method} ${url.pathname}`;
      const request = { key, query: url.searchParams, headers: req.headers, body };
      requests.push(request);
      const reply = replies[key] ?? [404, { message: `no such endpoint: ${key}` }];
      if (typeof reply === "function") return reply(request, res);
      const [status, json] = reply;
      res.writeHead(status, json === null ? {} : { "content-type": "application/json" });
      res.end(json === null ? "" : JSON.stringify(json));
    });
  });
  await new Promise((resolve, reject) => {
    service.once("error", (error) =>
      reject(new Error(`the fake service cannot listen at ${site} (${error.code}); run the windowed tests in a network namespace of their own`)),
    );
    service.listen(Number(siteUrl.port), siteUrl.hostname, resolve);
  });
  const received = (key) => requests.filter((r) => r.key === key);
  return {
    requests,
    received,
    telemetryEvents: () => received("POST /api/v1/telemetry/events").map((r) => JSON.parse(r.body).event),
    unexpected: () => requests.filter((r) => !(r.key in replies)).map((r) => r.key),
    close: () => new Promise((resolve) => service.close(resolve)),
  };
}

// ---- The window -------------------------------------------------------------------------------

export const byText = (tag, text) => By.xpath(`//${tag}[normalize-space()="${text}"]`);
export const bound = patience;

export async function loginScreenShows(driver) {
  await driver.wait(until.elementLocated(By.css(".loginShell")), bound, "the login screen");
  await driver.wait(until.elementLocated(byText("h1", "登录 / 注册")), bound);
}

export async function mainScreenShows(driver) {
  await driver.wait(until.elementLocated(By.css(".mainShell")), bound, "the main screen");
}

// The phone sign-in as a user does it: number, code request, code, sign-in button.
export async function signIn(driver, service) {
  await loginScreenShows(driver);
  await driver.findElement(By.css('input[placeholder="请输入手机号"]')).sendKeys(phone);
  const sendButton = await driver.findElement(byText("button", "获取验证码"));
  await driver.wait(until.elementIsEnabled(sendButton), bound, "a valid phone number enabling the code button");
  await sendButton.click();
  await waitUntil(() => service.received("GET /auth/sendsms").length === 1, "the SMS code request");
  await driver.wait(until.elementLocated(byText("div", "验证码已发送")), bound, "the code-sent notice");
  await driver.findElement(By.css('input[placeholder="请输入验证码"]')).sendKeys(smsCode);
  await driver.findElement(byText("button", "登录 / 注册")).click();
  await mainScreenShows(driver);
}
