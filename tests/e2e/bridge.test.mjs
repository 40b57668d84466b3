import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "./harness.mjs";

// A fake URL opener first on PATH, so a window the page opens starts no real browser.
const bin = mkdtempSync(join(tmpdir(), "belvo-bin-"));
const openerLog = join(bin, "opened.txt");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`, { mode: 0o755 });
const opened = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

let app;
before(async () => {
  app = await startApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  rmSync(bin, { recursive: true, force: true });
});

test("the entry page is served from the embedded table with its title and root", async () => {
  const { driver } = app;
  assert.equal(await driver.executeScript("return document.title"), "Belvo");
  assert.match(await driver.getCurrentUrl(), /^belvo:\/\/localhost\/index\.html$/);
  assert.equal(await driver.executeScript("return document.querySelectorAll('#root').length"), 1);
  // The script ran and rendered into #root.
  assert.equal(await driver.executeScript("return document.querySelector('#root').children.length > 0"), true);
});

test("unknown names and near misses answer Command not found", async () => {
  for (const name of ["no_such_command", "Detect_Codex", " detect_codex", "detect_codex "]) {
    assert.deepEqual(await app.call(name, {}), { ok: false, error: `Command ${name} not found` });
  }
});

test("names are compared whole: a NUL or a lone surrogate never cuts them short", async () => {
  // Built in the page: the driver's JSON could not carry a lone surrogate.
  const names = `[
    "clear_login_session" + String.fromCharCode(0) + "x",
    "plugin:app|name" + String.fromCharCode(0xd800) + "/../evil",
    "plugin:app|name" + String.fromCharCode(0),
    "detect_codex" + String.fromCharCode(0xdc00),
  ]`;
  const shown = [
    "Command clear_login_session x not found",
    "Command plugin:app|name\uFFFD/../evil not found",
    "Command plugin:app|name  not found",
    "Command detect_codex\uFFFD not found",
  ];
  for (const [i, error] of shown.entries()) {
    assert.deepEqual(await app.post(`() => ({ cmd: ${names}[${i}], args: {} })`), { ok: false, error });
  }
  const viaBridge = await app.withBridge(`async ({ invoke }) => Promise.all(${names}.map((name) =>
    invoke(name).then(() => "answered", (e) => e)))`);
  assert.deepEqual(viaBridge, shown);
});

test("plugin commands the capability grants but the shell lacks are not found", async () => {
  for (const name of ["plugin:event|listen", "plugin:window|inner_size"]) {
    assert.deepEqual(await app.call(name), { ok: false, error: `Command ${name} not found` });
  }
});

test("every call through the page's bridge settles, whatever its arguments hold", async () => {
  const cases = [
    ["{ f: () => 1 }", /arguments are not JSON/],
    ["{ s: Symbol('s') }", /arguments are not JSON/],
    ["{ node: document.body }", /arguments are not JSON/],
    ["{ p: (() => { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; })() }", /arguments are not JSON/],
    ["new Proxy({}, { ownKeys() { throw new Error('trap'); } })", /arguments are not JSON/],
    ["(() => { const a = {}; a.self = a; return a; })()", /arguments are not JSON/],
    ["{ n: 1n }", /arguments are not JSON/],
    ...[1000, 30000, 40000, 100000].map((depth) => [
      `{ deep: (() => { let v = 1; for (let i = 0; i < ${depth}; i++) v = [v]; return v; })() }`,
      /arguments (are not JSON|are nested too deeply)/,
    ]),
    ["{ big: 'y'.repeat(17 * 1024 * 1024) }", /arguments are too large/],
  ];
  for (const [args, pattern] of cases) {
    const answer = await app.withBridge(`async ({ invoke }) => invoke("detect_codex", ${args}).then(
      () => "answered", (e) => ({ error: e }))`);
    assert.match(answer.error ?? "", pattern, args);
  }
  // A proxy of a plain object is sent as what it shows.
  assert.deepEqual(await app.withBridge(`async ({ invoke }) => invoke("plugin:app|name", new Proxy({}, {}))`), "Belvo");
  assert.deepEqual(await app.call("plugin:app|name"), { ok: true, value: "Belvo" });
});

test("a call with a million argument members is answered, and the call posted behind it waits for it", async () => {
  const answer = await app.withBridge(`async ({ invoke }) => {
    const huge = {};
    for (let i = 0; i < 1000000; i++) huge["k" + i] = 0;
    const order = [];
    const big = invoke("no_such_command", huge).then(() => "answered", (e) => e).finally(() => order.push("big"));
    const small = invoke("plugin:app|name").finally(() => order.push("small"));
    return { big: await big, small: await small, order };
  }`);
  assert.deepEqual(answer, { big: "Command no_such_command not found", small: "Belvo", order: ["big", "small"] });
});

test("shell commands are checked against the capability", async () => {
  assert.deepEqual(await app.call("plugin:app|name"), { ok: true, value: "Belvo" });
  assert.deepEqual(await app.call("plugin:app|version"), { ok: true, value: "0.1.4" });
  assert.deepEqual(await app.call("plugin:window|title"), { ok: true, value: "Belvo" });
  for (const name of ["plugin:window|set_title", "plugin:clipboard-manager|write_text", "plugin:fs|read_file"]) {
    assert.deepEqual(await app.call(name, { title: "x" }), { ok: false, error: `Command ${name} not allowed by ACL` });
  }
});

test("the clipboard can be read", async () => {
  const answer = await app.call("plugin:clipboard-manager|read_text");
  // An empty clipboard is a message, text is a string; either way an answer comes back.
  assert.ok(answer.ok ? typeof answer.value === "string" : typeof answer.error === "string");
});

test("malformed bridge messages get a message and the process stays up", async () => {
  const cases = [
    ["() => 42", /expected an object/],
    ["() => 'detect_codex'", /expected an object/],
    ["() => [1, 2]", /expected an object/],
    ["() => ({})", /command name must be a string/],
    ["() => ({ cmd: 7 })", /command name must be a string/],
    ["() => ({ cmd: 'x', args: 5 })", /arguments must be an object/],
    ["() => ({ cmd: 'x', args: [1] })", /arguments must be an object/],
    ["() => { const a = {}; a.self = a; return { cmd: 'x', args: a }; }", /arguments are not JSON/],
    ["() => ({ cmd: 'x', args: { big: 'y'.repeat(17 * 1024 * 1024) } })", /too large/],
    ...[300, 20000].map((depth) => [
      `() => { let v = 1; for (let i = 0; i < ${depth}; i++) v = [v]; return { cmd: 'x', args: { v } }; }`,
      /nested too deeply/,
    ]),
    ["() => ({ cmd: 'x', args: '{\"a\":' })", /arguments are not JSON/],
    ["() => ({ cmd: 'x', args: '[1]' })", /arguments must be an object/],
  ];
  for (const [script, pattern] of cases) {
    const answer = await app.post(script);
    assert.equal(answer.ok, false, script);
    assert.match(answer.error, pattern, script);
  }
  assert.deepEqual(await app.call("plugin:app|name"), { ok: true, value: "Belvo" });
});

test("the window never leaves the application's origin and foreign frames load nothing", async () => {
  let hits = 0;
  const server = createServer((req, res) => {
    hits++;
    res.end("<script>window.webkit.messageHandlers.belvo.postMessage({cmd:'plugin:app|name'})</script>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    const { driver } = app;
    await driver.executeScript(`window.location.href = ${JSON.stringify(url)};`);
    await driver.executeScript(`const f = document.createElement('iframe'); f.src = ${JSON.stringify(url)}; document.body.appendChild(f);`);
    await driver.executeScript(`window.open(${JSON.stringify(url)});`);
    await new Promise((r) => setTimeout(r, 1000));
    assert.match(await driver.getCurrentUrl(), /^belvo:\/\/localhost\//);
    assert.equal(hits, 0);
    // The new window went to the browser instead.
    for (let i = 0; i < 200 && opened().length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(opened(), [url]);
  } finally {
    server.close();
  }
});
