import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { patience, startApp } from "./harness.mjs";

// A fake URL opener first on PATH that records each URL it is given, one per line.
const bin = mkdtempSync(join(tmpdir(), "belvo-bin-"));
const opened = join(bin, "opened.txt");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });

let app;
before(async () => {
  app = await startApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  rmSync(bin, { recursive: true, force: true });
});

async function openedUrls(count) {
  const deadline = Date.now() + patience;
  for (;;) {
    const lines = existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
    if (lines.length >= count || Date.now() > deadline) return lines;
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("open_external_url opens the normalised address and answers null", async () => {
  assert.deepEqual(await app.call("open_external_url", { url: "  HTTPS://Example.COM  " }), { ok: true, value: null });
  assert.deepEqual(await app.call("open_external_url", { url: "http://example.com/a b?q=1 2#f g" }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await openedUrls(2), ["https://example.com/", "http://example.com/a%20b?q=1%202#f%20g"]);
});

test("open_external_url refuses what it must not open and starts nothing", async () => {
  const cases = [
    [{}, "invalid args `url` for command `open_external_url`: command open_external_url missing required key url"],
    [{ url: 5 }, "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"],
    [{ url: null }, "invalid args `url` for command `open_external_url`: invalid type: null, expected a string"],
    [{ url: "/dashboard" }, "Invalid URL: relative URL without a base"],
    [{ url: "   " }, "Invalid URL: relative URL without a base"],
    [{ url: "http://exa mple.com/" }, "Invalid URL: invalid domain character"],
    [{ url: "ftp://example.com/" }, "Only http and https URLs can be opened."],
    [{ url: "mailto:someone@example.com" }, "Only http and https URLs can be opened."],
    [{ url: "file:///etc/passwd" }, "Only http and https URLs can be opened."],
  ];
  const before = (await openedUrls(0)).length;
  for (const [args, error] of cases) assert.deepEqual(await app.call("open_external_url", args), { ok: false, error });
  // The opener is started after the answer; one URL that is opened afterwards shows when all would be.
  await app.call("open_external_url", { url: "https://example.com/after" });
  const urls = await openedUrls(before + 1);
  assert.deepEqual(urls.slice(before), ["https://example.com/after"]);
});

test("a link the user follows to a web page opens in the browser, the window stays", async () => {
  const { driver } = app;
  const count = (await openedUrls(0)).length;
  await driver.executeScript(
    `const a = document.createElement('a'); a.id = 'ext'; a.href = 'https://kavuro.com/share'; a.textContent = 'x';
     a.style = 'position:fixed;left:200px;top:200px;font-size:40px'; document.body.appendChild(a);`,
  );
  await driver.findElement({ id: "ext" }).click();
  const urls = await openedUrls(count + 1);
  assert.equal(urls.at(-1), "https://kavuro.com/share");
  assert.match(await driver.getCurrentUrl(), /^belvo:\/\/localhost\//);
});

test("restart_app answers null and the program starts again in place of itself, under its own name", async () => {
  const [window] = belvoWindows();
  const pid = Number(execFileSync("xdotool", ["getwindowpid", window], { encoding: "utf8" }).trim());
  const commandLine = () => readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
  assert.ok(commandLine().includes("--automation"));
  const [name] = commandLine();
  const windowClass = wmClass(window);
  assert.match(windowClass, /belvo-test-host/);
  // The answer may or may not reach the page before the window closes.
  await app.call("restart_app").catch(() => {});
  // The same process runs the program anew (without the driver's arguments) and opens its window again.
  const deadline = Date.now() + patience;
  while (Date.now() < deadline) {
    if (!commandLine().includes("--automation") && belvoWindows().length === 1) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  // Taskbars group windows by their class, which comes from the program's name.
  assert.deepEqual(commandLine(), [name]);
  assert.equal(belvoWindows().length, 1);
  assert.equal(wmClass(belvoWindows()[0]), windowClass);
  process.kill(pid);
});

function wmClass(window) {
  return execFileSync("xprop", ["-id", window, "WM_CLASS"], { encoding: "utf8" }).trim();
}

function belvoWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Belvo$"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
}
