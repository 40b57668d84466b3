// An update as the user meets it in the real window: after sign-in the main screen asks the updater,
// the manifest's prompt policy opens the update dialog, and "立即更新" downloads the signed package,
// installs it over a file that stands in for the program and offers the restart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "./harness.mjs";
import { accountReplies, bound, signIn, site, startSite } from "./site.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { By, until } = require("selenium-webdriver");

const work = mkdtempSync(join(tmpdir(), "belvo-update-flow-"));
execFileSync("minisign", ["-G", "-W", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")], { stdio: "ignore" });
const packageBytes = randomBytes(64 * 1024);
writeFileSync(join(work, "package"), packageBytes);
execFileSync("minisign", ["-S", "-s", join(work, "key.sec"), "-m", join(work, "package")], { stdio: "ignore" });
const base64 = (file) => readFileSync(join(work, file)).toString("base64");
const target = join(work, "install", "belvo");
const platform = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;

const manifest = {
  version: "0.2.0",
  notes: "更快的启动",
  pub_date: "2026-12-01T00:00:00Z",
  platforms: { [platform]: { url: `${site}/downloads/belvo`, signature: base64("package.minisig") } },
  desktop_update: { mode: "prompt", title: "Belvo 0.2.0 已发布" },
};

let service;
before(async () => {
  mkdirSync(join(work, "install"));
  writeFileSync(target, "old program", { mode: 0o755 });
  service = await startSite({
    ...accountReplies,
    "GET /latest.json": [200, manifest],
    "GET /downloads/belvo": (request, res) => {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      res.end(packageBytes);
    },
  });
});
after(async () => {
  await service.close();
  rmSync(work, { recursive: true, force: true });
});

const dialog = (title) => By.css(`[role="dialog"][aria-label="${title}"]`);
const dialogButton = (text) => By.xpath(`//*[@role="dialog"]//button[normalize-space()="${text}"]`);

test("the prompted update is installed from its dialog and waits for the restart", async () => {
  const app = await startApp({
    host: "belvo-e2e-host",
    args: ["--updater-endpoint", `${site}/latest.json`, "--updater-pubkey", base64("key.pub"), "--updater-target", target],
  });
  try {
    const { driver } = app;
    // Everything the page shows after a click comes with a later render: wait for it.
    const find = (locator, what) => driver.wait(until.elementLocated(locator), bound, what);
    await signIn(driver, service);
    await driver.wait(until.elementLocated(dialog("Belvo 0.2.0 已发布")), bound, "the update dialog");
    await find(By.xpath('//*[@role="dialog"]//*[normalize-space()="更快的启动"]'));
    await find(dialogButton("立即更新")).click();

    await driver.wait(until.elementLocated(dialog("新版本已就绪")), bound, "the downloaded update");
    assert.ok(readFileSync(target).equals(packageBytes));
    assert.equal(statSync(target).mode & 0o777, 0o755);
    await find(dialogButton("稍后")).click();
    await driver.wait(until.elementLocated(By.xpath('//button[contains(@class, "updateBtn") and normalize-space()="重启更新"]')), bound);
    assert.equal(service.received("GET /downloads/belvo").length, 1);
    assert.deepEqual(service.unexpected(), []);
  } finally {
    await app.stop();
  }
});
