// The site-page fallback through the real window: when the shell cannot open a page signed in, the
// page opens the plain address, and its notice says a browser opened only when one did. The URL
// opener is a fake program first on PATH.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "./harness.mjs";
import { accountReplies, bound, signIn, siteUrl, startSite, waitUntil } from "./site.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { By } = require("selenium-webdriver");

const bin = mkdtempSync(join(tmpdir(), "belvo-opener-"));
const openerLog = join(bin, "opened.txt");
const opener = join(bin, "xdg-open");
const workingOpener = () => writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`, { mode: 0o755 });
// Not a program at all: starting it fails, for the signed-in page and for the plain address alike.
const brokenOpener = () => writeFileSync(opener, "not a program\n", { mode: 0o755 });
const opened = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

let service;
let app;
before(async () => {
  workingOpener();
  service = await startSite(accountReplies);
  app = await startApp({ host: "belvo-e2e-host", env: { PATH: `${bin}:/usr/bin:/bin` } });
  await signIn(app.driver, service);
});
after(async () => {
  await app?.stop();
  await service?.close();
  rmSync(bin, { recursive: true, force: true });
});

const topUpAddress = new URL("dashboard?buy=1", siteUrl).href;

// Clicks 充值 once no notice stands and answers the notice it brings. The notice is looked for by a
// script in the page, in one step: an element handle taken while the last notice times out can name a
// node that is gone by the time the driver reads it.
async function topUpNotice(driver) {
  const notice = () => driver.executeScript('return document.querySelector(".toast")?.textContent ?? null');
  await driver.wait(async () => (await notice()) === null, bound, "the last notice to go");
  await driver.findElement(By.xpath('//button[normalize-space()="充值"]')).click();
  return driver.wait(notice, bound, "the notice");
}

test("a page the shell could not open signed in opens its plain address in the browser", async () => {
  const { driver } = app;
  workingOpener();
  // The signed-in opening fails as the native side answers a failure; all else is the real window.
  await driver.executeScript(
    `const handler = window.webkit.messageHandlers.belvo;
     const post = handler.postMessage.bind(handler);
     handler.postMessage = (message) =>
       message && message.cmd === "open_site_page" ? Promise.reject("Site page request failed: network unreachable") : post(message);`,
  );
  const before = opened().length;
  try {
    assert.equal(await topUpNotice(driver), "已打开浏览器：网络连接异常，请检查网络后重试。");
    await waitUntil(() => opened().length > before, "the plain address at the opener");
    assert.deepEqual(opened().slice(before), [topUpAddress]);
  } finally {
    await driver.executeScript("delete window.webkit.messageHandlers.belvo.postMessage");
  }
});

test("with no browser to start, the notice names the failure and claims nothing opened", async () => {
  const { driver } = app;
  brokenOpener();
  const before = opened().length;
  try {
    const text = await topUpNotice(driver);
    assert.equal(text, "Could not open external URL: Exec format error");
    assert.equal(opened().length, before);
  } finally {
    workingOpener();
  }
});
