// The short form of the bridge soak (tests/soak/): a few rounds of varied calls through every message
// form, each ending in a quiet spell longer than WebKit's idle release of its script context while a
// call is pending. The window answers every call, before and after each spell, and stays up.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./harness.mjs";
import { hostPid, soakRound, startSoakService } from "../soak/bridge_soak.mjs";

const ROUNDS = 5;
const BURST = 400;

let app, service;
before(async () => {
  service = await startSoakService();
  app = await startApp();
});
after(async () => {
  await app?.stop();
  await service?.close();
});

test("the window answers every call across quiet spells with a call pending, and stays up", async () => {
  for (let round = 1; round <= ROUNDS; round++) {
    const summary = await soakRound(app, { site: service.url, round, burst: BURST }).catch((error) => {
      const gone = hostPid(app.driverGroup) === null;
      assert.fail(`round ${round}: ${gone ? "the window's process ended" : String(error)}`);
    });
    assert.equal(summary.thrown, undefined, `round ${round}`);
    assert.equal(summary.answered + summary.failed, BURST, `round ${round}`);
    assert.ok(summary.stalled, `round ${round}: the call pending through the quiet spell was answered`);
    assert.ok(summary.after, `round ${round}: calls after the quiet spell were answered`);
    assert.notEqual(hostPid(app.driverGroup), null, `round ${round}: the window's process is up`);
  }
});
