import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startApp, waitFor } from "./harness.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });

function position(id) {
  const [, x, y] = xdotool("getwindowgeometry", id).match(/Position: (-?\d+),(-?\d+)/);
  return [Number(x), Number(y)];
}

test("a press on a drag area moves the window by the pointer", async () => {
  // A strip that starts the drag on a press, as the front end's drag region does.
  await app.driver.executeScript(`
    const strip = document.createElement('div');
    strip.style = 'position:fixed;left:0;top:0;width:100%;height:28px;z-index:50';
    strip.addEventListener('mousedown', () => {
      window.webkit.messageHandlers.belvo.postMessage({ cmd: 'plugin:window|start_dragging', args: {} })
        .then(() => { window.dragAnswer = 'null'; }, (e) => { window.dragAnswer = String(e && e.message || e); });
    });
    document.body.appendChild(strip);`);
  const [id] = xdotool("search", "--onlyvisible", "--name", "^Belvo$").split("\n").filter(Boolean);
  const [x0, y0] = position(id);
  xdotool("mousemove", "--window", id, 300, 14);
  xdotool("mousedown", 1);
  // The drag has begun once the page has its answer.
  await waitFor(async () => (await app.driver.executeScript("return window.dragAnswer")) !== null, "the drag's answer");
  xdotool("mousemove_relative", "--sync", 40, 30);
  xdotool("mousemove_relative", "--sync", 60, 40);
  const moved = () => {
    const [x, y] = position(id);
    return x - x0 >= 80 && y - y0 >= 50;
  };
  await waitFor(moved, "the window to follow the pointer").catch(() => {});
  xdotool("mouseup", 1);
  assert.equal(await app.driver.executeScript("return window.dragAnswer"), "null");
  const [x1, y1] = position(id);
  assert.ok(x1 - x0 >= 80 && y1 - y0 >= 50, `window moved from ${x0},${y0} to ${x1},${y1}`);
});

test("without a pressed button the drag is refused with a message", async () => {
  const answer = await app.call("plugin:window|start_dragging");
  assert.deepEqual(answer, { ok: false, error: "Window dragging needs a pressed mouse button" });
});
