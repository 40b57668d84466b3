// An agent connected and disconnected from the main screen as a user does it: the Codex command line
// (a fake program first on PATH) is found, one click writes its configuration in a temporary HOME and
// proves the route with a streamed request to the fake service, the row's menu diagnoses it and takes
// it out again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "./harness.mjs";
import { accountReplies, bound, issuedKey, signIn, site, startSite, waitUntil } from "./site.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { By, until } = require("selenium-webdriver");

// The gateway answers the test request with one text delta, as a streamed Responses reply does.
function streamedReply(request, res) {
  res.writeHead(200, { "content-type": "text/event-stream" });
  res.write('event: response.output_text.delta\ndata: {"type":"response.output_text.delta","delta":"你好"}\n\n');
  res.end();
}

const fakes = mkdtempSync(join(tmpdir(), "belvo-fakes-"));
const bin = join(fakes, "bin");
let service;
before(async () => {
  mkdirSync(bin);
  for (const name of ["codex", "xdg-open"]) {
    writeFileSync(join(bin, name), "#!/bin/sh\nexit 0\n");
    chmodSync(join(bin, name), 0o755);
  }
  service = await startSite({ ...accountReplies, "POST /v1/responses": streamedReply });
});
after(async () => {
  await service.close();
  rmSync(fakes, { recursive: true, force: true });
});

const row = (name) => `//div[contains(@class, "agentRow")][.//div[@class="agentName" and normalize-space()="${name}"]]`;
const button = (scope, text) => By.xpath(`${scope}//button[normalize-space()="${text}"]`);
const dialog = (title) => By.css(`[role="dialog"][aria-label="${title}"]`);

test("one click connects the Codex command line, and its menu diagnoses and disconnects it", async () => {
  const app = await startApp({ host: "belvo-e2e-host", env: { PATH: `${bin}:/usr/bin:/bin`, SHELL: "/bin/sh" } });
  try {
    const { driver, home } = app;
    // Everything the page shows after a click comes with a later render: wait for it.
    const find = (locator, what) => driver.wait(until.elementLocated(locator), bound, what);
    await signIn(driver, service);
    const codexCli = row("Codex 命令行");

    // Found on PATH but not yet pointed at the service.
    const connect = await driver.wait(until.elementLocated(button(codexCli, "一键接入")), bound, "the connect button");
    await driver.wait(until.elementIsEnabled(connect), bound);
    await connect.click();
    await driver.wait(until.elementLocated(dialog("接入成功")), bound, "the success dialog");

    const config = readFileSync(join(home, ".codex", "config.toml"), "utf8");
    assert.match(config, /model = "gpt-5\.5"/);
    assert.ok(config.includes(`${site}/v1`), config);
    assert.equal(JSON.parse(readFileSync(join(home, ".codex", "auth.json"), "utf8")).OPENAI_API_KEY, issuedKey);
    const [smoke] = service.received("POST /v1/responses");
    assert.equal(smoke.headers.authorization, `Bearer ${issuedKey}`);
    assert.equal(JSON.parse(smoke.body).model, "gpt-5.5");

    await find(button('//*[@role="dialog"]', "我知道了")).click();
    await driver.wait(until.elementLocated(button(codexCli, "打开终端")), bound, "the connected row");

    // A connected row springs to the top of the list: click it once it stands still.
    const standsStill = async () => {
      const element = await find(By.xpath(codexCli));
      await driver.wait(
        () => driver.executeScript("return arguments[0].style.translate === '' && arguments[0].getAnimations().length === 0", element),
        bound,
        "the row to stand still",
      );
    };
    const menuItem = async (text) => {
      await standsStill();
      const caret = await find(By.xpath(`${codexCli}//button[@aria-label="更多操作"]`));
      await driver.wait(until.elementIsEnabled(caret), bound, "the row's menu button");
      await caret.click();
      await find(By.xpath(`//button[@role="menuitem" and normalize-space()="${text}"]`)).click();
    };
    // The diagnosis checks the installation, the settings, the environment and the gateway for real.
    await menuItem("状态诊断");
    await driver.wait(until.elementLocated(dialog("状态诊断结果")), bound, "the diagnosis dialog");
    await find(By.xpath('//*[@role="dialog"]//h2[normalize-space()="状态正常"]'));
    assert.equal(service.received("POST /v1/responses").length, 2);
    await find(By.css('[role="dialog"] .modalActions .ghost')).click();
    await driver.wait(until.elementLocated(button(codexCli, "打开终端")), bound, "the row after the diagnosis");

    await menuItem("断开 Kavuro");
    await driver.wait(until.elementLocated(dialog("已断开 Kavuro")), bound, "the disconnect dialog");
    assert.ok(!readFileSync(join(home, ".codex", "config.toml"), "utf8").includes(site));
    assert.ok(!existsSync(join(home, ".codex", "auth.json")) || !readFileSync(join(home, ".codex", "auth.json"), "utf8").includes(issuedKey));
    await find(button('//*[@role="dialog"]', "我知道了")).click();
    await driver.wait(until.elementLocated(button(codexCli, "重新接入")), bound, "the disconnected row");

    const events = [
      "desktop.agent_action_clicked",
      "desktop.agent_open_detected",
      "desktop.agent_config_written",
      "install.succeeded",
      "desktop.agent_configure_succeeded",
      "desktop.agent_diagnose_completed",
      "desktop.agent_disconnect_completed",
    ];
    await waitUntil(() => events.every((e) => service.telemetryEvents().includes(e)), "the flow's telemetry events");
    assert.deepEqual(service.unexpected(), []);
  } finally {
    await app.stop();
  }
});
