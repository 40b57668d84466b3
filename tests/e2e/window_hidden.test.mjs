// A window nobody can see draws nothing: the page learns it is hidden (its animations and the hero's
// clock stop) when the window is minimised or covered by other windows, and visible again after.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { startApp } from "./harness.mjs";
import { bound } from "./site.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });

async function pageBecomes(state) {
  await app.driver.wait(
    async () => (await app.driver.executeScript("return document.visibilityState")) === state,
    bound,
    `the page to become ${state}`,
  );
}

// Another program's window over the whole screen; resolves once it is on screen.
async function coverScreen() {
  const [, width, height] = xdotool("getdisplaygeometry").match(/(\d+) (\d+)/);
  const cover = spawn("display", ["-geometry", "+0+0", "-size", `${width}x${height}`, "xc:gray"], { stdio: "ignore" });
  const shown = () => {
    try {
      return xdotool("search", "--onlyvisible", "--name", "^ImageMagick: gray$").trim() !== "";
    } catch {
      return false; // xdotool fails while it finds no window
    }
  };
  await app.driver.wait(shown, bound, "the cover");
  return cover;
}

test("a minimised or covered window hides the page until it is shown again", async () => {
  const [id] = xdotool("search", "--onlyvisible", "--name", "^Belvo$").split("\n").filter(Boolean);
  await pageBecomes("visible");

  // Minimising as a window manager does it: the window is unmapped.
  xdotool("windowunmap", "--sync", id);
  await pageBecomes("hidden");
  xdotool("windowmap", "--sync", id);
  await pageBecomes("visible");

  const cover = await coverScreen();
  try {
    await pageBecomes("hidden");
  } finally {
    cover.kill();
  }
  await pageBecomes("visible");
});
