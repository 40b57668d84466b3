import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, statSync, rmSync, copyFileSync, chmodSync, readlinkSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, patience, startApp, testHost } from "./harness.mjs";

// A key pair made now, a package signed with it, a manifest on a loopback server, and a file that
// stands in for the installed program.
const work = mkdtempSync(join(tmpdir(), "belvo-update-"));
execFileSync("minisign", ["-G", "-W", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")], { stdio: "ignore" });
const packageBytes = randomBytes(256 * 1024);
writeFileSync(join(work, "package"), packageBytes);
writeFileSync(join(work, "other"), "other bytes");
for (const file of ["package", "other"])
  execFileSync("minisign", ["-S", "-s", join(work, "key.sec"), "-m", join(work, file)], { stdio: "ignore" });
const base64 = (file) => readFileSync(join(work, file)).toString("base64");
const installDir = join(work, "install");
const target = join(installDir, "belvo");

const platform = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;
let manifest;
let servedProgram;
// How the endpoint answers; a test may put another answer in place of the manifest.
let answerManifest;
let server;
let app;

before(async () => {
  server = createServer((req, res) => {
    if (req.url === "/latest.json" && answerManifest) {
      answerManifest(req, res);
    } else if (req.url === "/latest.json" || req.url === "/moved/latest.json") {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify(manifest));
    } else if (req.url === "/endless") {
      endless(res);
    } else if (req.url === "/belvo") {
      res.setHeader("content-type", "application/octet-stream");
      res.end(packageBytes);
    } else if (req.url === "/new-program" && servedProgram) {
      res.setHeader("content-type", "application/octet-stream");
      res.end(servedProgram);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  manifest = {
    version: "v0.2.0",
    notes: "Faster start-up",
    pub_date: "2026-12-01T00:00:00Z",
    platforms: { [platform]: { url: `${origin}/belvo`, signature: base64("package.minisig") } },
    desktop_update: { mode: "prompt" },
  };
  execFileSync("mkdir", ["-p", installDir]);
  writeFileSync(target, "old program", { mode: 0o700 });
  app = await startApp({
    args: ["--updater-endpoint", `${origin}/latest.json`, "--updater-pubkey", base64("key.pub"), "--updater-target", target],
  });
});

after(async () => {
  await app?.stop();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

test("the page checks, downloads, verifies and installs an update, then releases its handle", async () => {
  const checked = await app.call("plugin:updater|check", {});
  assert.equal(checked.ok, true, checked.error);
  const update = checked.value;
  assert.deepEqual(Object.keys(update), ["rid", "currentVersion", "version", "date", "body", "rawJson"]);
  assert.ok(Number.isInteger(update.rid) && update.rid > 0);
  assert.deepEqual(update, {
    rid: update.rid,
    currentVersion: "0.1.4",
    version: "0.2.0",
    date: "2026-12-01T00:00:00Z",
    body: "Faster start-up",
    rawJson: manifest,
  });
  assert.deepEqual(Object.keys(update.rawJson), Object.keys(manifest));

  assert.deepEqual(await app.call("plugin:updater|download_and_install", { rid: update.rid }), { ok: true, value: null });
  assert.ok(readFileSync(target).equals(packageBytes));
  assert.equal(statSync(target).mode & 0o7777, 0o755);
  assert.deepEqual(readdirSync(installDir), ["belvo"]);

  assert.deepEqual(await app.call("plugin:resources|close", { rid: update.rid }), { ok: true, value: null });
  const gone = { ok: false, error: `resource id ${update.rid} is invalid` };
  assert.deepEqual(await app.call("plugin:updater|download_and_install", { rid: update.rid }), gone);
  assert.deepEqual(await app.call("plugin:resources|close", { rid: update.rid }), gone);
});

test("a package whose signature does not verify is not installed", async () => {
  writeFileSync(target, "old program", { mode: 0o700 });
  manifest.platforms[platform].signature = base64("other.minisig");
  const update = (await app.call("plugin:updater|check", {})).value;
  const answer = await app.call("plugin:updater|download_and_install", { rid: update.rid });
  assert.deepEqual(answer, { ok: false, error: "The signature does not match the data" });
  assert.equal(readFileSync(target, "utf8"), "old program");
  assert.deepEqual(readdirSync(installDir), ["belvo"]);
});

// A body that goes on until 1 GiB has been sent or the reader hangs up; `sent` counts it.
const endlessBody = { sent: 0 };
function endless(res) {
  endlessBody.sent = 0;
  res.setHeader("content-type", "application/octet-stream");
  const chunk = Buffer.alloc(64 * 1024, 0x20);
  const pump = () => {
    while (!res.destroyed && endlessBody.sent < 1024 ** 3) {
      endlessBody.sent += chunk.length;
      if (!res.write(chunk)) return void res.once("drain", pump);
    }
    res.end();
  };
  pump();
}
const MiB = 1024 * 1024;

test("a manifest or a package over its bound ends the transfer at once and leaves nothing behind", async () => {
  writeFileSync(target, "old program", { mode: 0o700 });
  answerManifest = (req, res) => endless(res);
  try {
    assert.deepEqual(await app.call("plugin:updater|check", {}), {
      ok: false,
      error: "The update manifest is larger than 4194304 bytes",
    });
    assert.ok(endlessBody.sent < 64 * MiB, `sent ${endlessBody.sent} bytes`);
  } finally {
    answerManifest = undefined;
  }

  const entry = manifest.platforms[platform];
  manifest.platforms[platform] = { ...entry, url: `http://127.0.0.1:${server.address().port}/endless` };
  try {
    const update = (await app.call("plugin:updater|check", {})).value;
    assert.deepEqual(await app.call("plugin:updater|download_and_install", { rid: update.rid }), {
      ok: false,
      error: "The update package is larger than 268435456 bytes",
    });
    assert.ok(endlessBody.sent < 512 * MiB, `sent ${endlessBody.sent} bytes`);
    assert.equal(readFileSync(target, "utf8"), "old program");
    assert.deepEqual(readdirSync(installDir), ["belvo"]);
  } finally {
    manifest.platforms[platform] = entry;
  }
});

test("a moved manifest is followed over http and https only, a bounded number of hops", async () => {
  const origin = `http://127.0.0.1:${server.address().port}`;
  const cases = [
    [302, `${origin}/moved/latest.json`, { ok: true }],
    [301, `${origin}/moved/latest.json`, { ok: true }],
    [302, `${origin}/latest.json`, { ok: false, error: /^Update check request failed: Number of redirects hit maximum amount/ }],
    [302, "ftp://127.0.0.1/latest.json", { ok: false, error: /^Update check request failed: invalid request URL: Protocol "ftp" not supported/ }],
  ];
  try {
    for (const [status, location, expected] of cases) {
      let hops = 0;
      answerManifest = (req, res) => {
        hops++;
        res.writeHead(status, { location });
        res.end();
      };
      const answer = await app.call("plugin:updater|check", {});
      assert.equal(answer.ok, expected.ok, `${status} ${location}: ${answer.error}`);
      if (expected.ok) assert.equal(answer.value.version, "0.2.0");
      else assert.match(answer.error, expected.error);
      assert.ok(hops <= 11, `${hops} hops`);
    }
  } finally {
    answerManifest = undefined;
  }
});

test("after an install the restart runs the new program, not the replaced image", async () => {
  // A copy of the test host is the installed program; the update installs over it, so the restart
  // must start the file now at that path.
  const hostName = `belvo-test-host-update-${process.pid}`;
  const hostPath = join(buildDir, "tests", hostName);
  copyFileSync(testHost, hostPath);
  chmodSync(hostPath, 0o755);
  const newProgram = readFileSync(testHost);
  writeFileSync(join(work, "new-program"), newProgram);
  execFileSync("minisign", ["-S", "-s", join(work, "key.sec"), "-m", join(work, "new-program")], { stdio: "ignore" });
  const origin = `http://127.0.0.1:${server.address().port}`;
  manifest.platforms[platform] = { url: `${origin}/new-program`, signature: base64("new-program.minisig") };
  servedProgram = newProgram;
  const own = await startApp({ host: hostName, args: ["--updater-endpoint", `${origin}/latest.json`, "--updater-pubkey", base64("key.pub")] });
  let pid;
  try {
    const update = (await own.call("plugin:updater|check", {})).value;
    assert.deepEqual(await own.call("plugin:updater|download_and_install", { rid: update.rid }), { ok: true, value: null });
    pid = Number(execFileSync("pgrep", ["-f", `^${hostPath} --automation`], { encoding: "utf8" }).trim().split("\n")[0]);
    assert.match(readlinkSync(`/proc/${pid}/exe`), / \(deleted\)$/);
    await own.call("restart_app").catch(() => {});
    const deadline = Date.now() + patience;
    while (Date.now() < deadline && readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--automation"))
      await new Promise((r) => setTimeout(r, 100));
    assert.equal(readlinkSync(`/proc/${pid}/exe`), hostPath);
    assert.deepEqual(readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean), [hostPath]);
  } finally {
    if (pid) process.kill(pid);
    await own.stop().catch(() => {});
    rmSync(hostPath, { force: true });
  }
});
