import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readUpdatePolicy } from "../src/updates/policy";
import { isUpdateDismissed, markUpdateDismissed, withTimeout } from "../src/updates/updater";
import { UpdatePrompt, UpdateTopButton } from "../src/updates/UpdateControls";
import { useUpdates } from "../src/updates/useUpdates";
import { fail, installBridge, type Handler } from "./mockBridge";

const fifteenMinutes = 900_000;
const never = () => new Promise<never>(() => undefined);

// An answer of the shell's check: a handle, the versions, the notes and the manifest as it is.
function found(version: string, policy?: unknown, rid = 7) {
  const rawJson: Record<string, unknown> = { version, notes: `修复若干问题 ${version}` };
  if (policy !== undefined) rawJson.desktop_update = policy;
  return { rid, currentVersion: "0.1.4", version, date: null, body: `修复若干问题 ${version}`, rawJson };
}

function Harness({ active, showToast }: { active: boolean; showToast: (text: string) => void }) {
  const updates = useUpdates({ active, showToast });
  return (
    <>
      <UpdateTopButton updates={updates} />
      <UpdatePrompt updates={updates} />
    </>
  );
}

// Mounts the hook on the main screen (or not) with the given updater answers.
function mount(handlers: Record<string, Handler>, active = true) {
  const bridge = installBridge({ "plugin:resources|close": () => null, ...handlers });
  const showToast = vi.fn<(text: string) => void>();
  const view = render(<Harness active={active} showToast={showToast} />);
  const rerender = (nextActive: boolean) => view.rerender(<Harness active={nextActive} showToast={showToast} />);
  return { bridge, showToast, unmount: view.unmount, rerender, checks: () => bridge.callsOf("plugin:updater|check").length };
}

// Lets pending bridge answers land, then moves the clock.
const settle = (ms = 0) =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

const button = (name: string) => screen.getByRole("button", { name });
const dialog = () => screen.queryByRole("dialog");
const overlay = () => document.querySelector(".modalOverlay") as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("readUpdatePolicy", () => {
  const defaults = { mode: "none", title: "发现新版本", message: "建议升级到最新版，获得更稳定的体验。" };
  it.each([
    ["no policy", { version: "1.2.0" }, defaults],
    ["no manifest object", null, defaults],
    ["an array", { desktop_update: [{ mode: "force" }] }, defaults],
    ["a scalar", { desktop_update: "force" }, defaults],
    ["Force with a capital", { desktop_update: { mode: "Force", title: "重要更新" } }, { ...defaults, title: "重要更新" }],
    ["blanks around prompt", { desktop_update: { mode: " prompt ", message: "  修复登录问题 " } }, { ...defaults, mode: "prompt", message: "修复登录问题" }],
    ["a numeric title and a blank message", { desktop_update: { mode: "force", title: 2, message: "   " } }, { ...defaults, mode: "force" }],
    ["desktopUpdate when desktop_update is null", { desktop_update: null, desktopUpdate: { mode: "prompt" } }, { ...defaults, mode: "prompt" }],
    ["desktop_update before desktopUpdate", { desktop_update: { mode: "none" }, desktopUpdate: { mode: "force" } }, defaults],
  ])("%s", (_, rawJson, policy) => {
    expect(readUpdatePolicy(rawJson)).toEqual(policy);
  });
});

describe("update helpers", () => {
  it("withTimeout fails with the given text at the limit and leaves no timer behind when the operation wins", async () => {
    const late = withTimeout(never(), 12_000, "检查更新超时");
    const caught = late.catch((failure: Error) => failure.message);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(await caught).toBe("检查更新超时");

    await expect(withTimeout(Promise.resolve(5), 12_000, "检查更新超时")).resolves.toBe(5);
    await expect(withTimeout(Promise.reject("boom"), 12_000, "检查更新超时")).rejects.toBe("boom");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps a dismissal per version under its own key and survives storage that fails", () => {
    markUpdateDismissed("1.2.0");
    expect(window.localStorage.getItem("kavuro.update.dismissed.1.2.0")).toBe("1");
    expect(isUpdateDismissed("1.2.0")).toBe(true);
    expect(isUpdateDismissed("1.2.1")).toBe(false);
    window.localStorage.setItem("kavuro.update.dismissed.1.3.0", "true");
    expect(isUpdateDismissed("1.3.0")).toBe(false);

    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(isUpdateDismissed("1.2.0")).toBe(false);
    expect(() => markUpdateDismissed("1.4.0")).not.toThrow();
  });
});

describe("automatic checks", () => {
  it("check at once on the main screen, every 15 minutes, on focus and when the page becomes visible", async () => {
    const { checks } = mount({ "plugin:updater|check": () => null });
    await settle();
    expect(checks()).toBe(1);
    await settle(fifteenMinutes - 1);
    expect(checks()).toBe(1);
    await settle(1);
    expect(checks()).toBe(2);
    fireEvent.focus(window);
    await settle();
    expect(checks()).toBe(3);
    const visibility = vi.spyOn(document, "visibilityState", "get");
    visibility.mockReturnValue("hidden");
    fireEvent(document, new Event("visibilitychange"));
    await settle();
    expect(checks()).toBe(3);
    visibility.mockReturnValue("visible");
    fireEvent(document, new Event("visibilitychange"));
    await settle();
    expect(checks()).toBe(4);
  });

  it("start no check away from the main screen, and begin when it comes up", async () => {
    const { checks, rerender } = mount({ "plugin:updater|check": () => null }, false);
    fireEvent.focus(window);
    fireEvent(document, new Event("visibilitychange"));
    await settle(fifteenMinutes);
    expect(checks()).toBe(0);
    rerender(true);
    await settle();
    expect(checks()).toBe(1);
    rerender(false);
    await settle(fifteenMinutes);
    fireEvent.focus(window);
    expect(checks()).toBe(1);
  });

  it("stop while an update is known and resume after an install finds the app up to date", async () => {
    let answer: unknown = found("1.2.0");
    const { checks, showToast, bridge } = mount({ "plugin:updater|check": () => answer });
    await settle();
    // Without a policy only the button shows; the handle is released after reading the answer.
    expect(dialog()).toBeNull();
    expect(bridge.callsOf("plugin:resources|close")).toEqual([{ rid: 7 }]);
    fireEvent.focus(window);
    await settle(fifteenMinutes);
    expect(checks()).toBe(1);

    answer = null;
    fireEvent.click(button("更新 v1.2.0"));
    await settle();
    expect(showToast).toHaveBeenCalledWith("当前已是最新版本");
    expect(screen.queryByRole("button")).toBeNull();
    expect(bridge.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
    // The install's own check, then the immediate check of resumed polling.
    expect(checks()).toBe(3);
    await settle(fifteenMinutes);
    expect(checks()).toBe(4);
  });

  it("ignore failures and the time limit silently, and release a handle that arrives too late", async () => {
    let resolveLate: (answer: unknown) => void = () => undefined;
    const answers: Handler[] = [
      fail("update endpoint answered HTTP 503"),
      () => new Promise((resolve) => (resolveLate = resolve)),
      () => null,
    ];
    let asked = 0;
    const { checks, showToast, bridge } = mount({ "plugin:updater|check": (args) => answers[asked++](args) });
    await settle();
    fireEvent.focus(window);
    await settle(12_000);
    expect(checks()).toBe(2);
    resolveLate(found("1.2.0", { mode: "force" }, 42));
    await settle();
    expect(bridge.callsOf("plugin:resources|close")).toEqual([{ rid: 42 }]);
    expect(screen.queryByRole("button")).toBeNull();
    expect(showToast).not.toHaveBeenCalled();
    fireEvent.focus(window);
    await settle();
    expect(checks()).toBe(3);
  });
});

describe("update dialog", () => {
  it("postpones a prompted version across runs while a newer version prompts again", async () => {
    const first = mount({ "plugin:updater|check": () => found("1.2.0", { mode: "prompt", title: "体验升级" }) });
    await settle();
    expect(screen.getByRole("dialog", { name: "体验升级" })).toBeTruthy();
    expect(screen.getByText("建议升级到最新版，获得更稳定的体验。")).toBeTruthy();
    expect(screen.getByText("修复若干问题 1.2.0")).toBeTruthy();
    expect(screen.getByText("v1.2.0")).toBeTruthy();
    fireEvent.click(overlay());
    expect(dialog()).toBeNull();
    expect(window.localStorage.getItem("kavuro.update.dismissed.1.2.0")).toBe("1");
    first.unmount();

    const second = mount({ "plugin:updater|check": () => found("1.2.0", { mode: "prompt" }) });
    await settle();
    expect(dialog()).toBeNull();
    expect(button("更新 v1.2.0")).toBeTruthy();
    second.unmount();

    mount({ "plugin:updater|check": () => found("1.2.1", { mode: "prompt" }) });
    await settle();
    expect(screen.getByRole("dialog", { name: "发现新版本" })).toBeTruthy();
    fireEvent.click(button("稍后再说"));
    expect(dialog()).toBeNull();
    expect(isUpdateDismissed("1.2.1")).toBe(true);
  });

  it("cannot be put off in force mode", async () => {
    const { checks } = mount({ "plugin:updater|check": () => found("2.0.0", { mode: "force", title: "必须更新" }) });
    await settle();
    const forced = screen.getByRole("dialog", { name: "必须更新" });
    expect(Array.from(forced.querySelectorAll("button"), (b) => b.textContent)).toEqual(["立即更新"]);
    fireEvent.click(overlay());
    fireEvent.focus(window);
    await settle(fifteenMinutes);
    expect(dialog()).not.toBeNull();
    expect(isUpdateDismissed("2.0.0")).toBe(false);
    expect(checks()).toBe(1);
  });

  const ready = () => found("1.2.0", { mode: "prompt" }, 9);
  it.each([
    ["a network failure", ready, 0, "更新失败：网络连接异常，请检查网络后重试。"],
    ["a check past its limit", never, 12_000, "更新失败：检查更新超时"],
    ["a download past its limit", ready, 600_000, "更新失败：下载更新超时"],
  ])("reports %s and returns to the known update", async (_, recheck, wait, text) => {
    const answers: Handler[] = [ready, recheck];
    let asked = 0;
    let failDownload: (text: string) => void = () => undefined;
    const { showToast, checks } = mount({
      "plugin:updater|check": (args) => answers[asked++](args),
      "plugin:updater|download_and_install": () => new Promise((_, reject) => (failDownload = reject)),
    });
    await settle();
    fireEvent.click(button("立即更新"));
    await settle();
    const busy = screen.getAllByRole("button", { name: "更新中..." });
    expect(busy.map((b) => b.className)).toEqual(["updateBtn", "cta idle modalRetry"]);
    for (const b of [...busy, button("稍后再说")]) expect(b).toHaveProperty("disabled", true);
    fireEvent.click(overlay());
    expect(dialog()).not.toBeNull();
    // The network case fails at once; the others run into their time limits.
    if (wait === 0) failDownload("download failed: connection reset");
    await settle(wait);
    expect(showToast.mock.calls).toEqual([[text]]);
    expect(button("更新 v1.2.0")).toHaveProperty("disabled", false);
    expect(button("立即更新")).toHaveProperty("disabled", false);
    expect(checks()).toBe(2);
  });

  it.each([
    ["restarts", () => null, []],
    ["asks for a manual restart when the restart fails", fail("exec failed"), ["请手动退出并重新打开应用"]],
  ])("after the download it %s", async (_, restart, toastsAfter) => {
    const { showToast, bridge } = mount({
      "plugin:updater|check": () => found("1.2.0", undefined, 11),
      "plugin:updater|download_and_install": () => null,
      restart_app: restart,
    });
    await settle();
    // The top-bar button installs at once, without showing the dialog first.
    fireEvent.click(button("更新 v1.2.0"));
    expect(dialog()).toBeNull();
    await settle();
    expect(bridge.callsOf("plugin:updater|download_and_install")).toEqual([{ rid: 11 }]);
    // Both the automatic check's handle and the install's own are given back.
    expect(bridge.callsOf("plugin:resources|close")).toEqual([{ rid: 11 }, { rid: 11 }]);
    expect(showToast).toHaveBeenCalledWith("新版本已下载完成，重启应用后生效");
    expect(screen.getByRole("dialog", { name: "新版本已就绪" })).toBeTruthy();
    expect(screen.getByText("新版本已下载完成。重启 Belvo 以更新。")).toBeTruthy();
    expect(screen.queryByText("修复若干问题 1.2.0")).toBeNull();
    fireEvent.click(button("稍后"));
    expect(dialog()).toBeNull();
    fireEvent.click(button("重启更新"));
    showToast.mockClear();
    fireEvent.click(button("立即重启"));
    await settle();
    expect(bridge.callsOf("restart_app")).toEqual([{}]);
    expect(showToast.mock.calls.flat()).toEqual(toastsAfter);
  });
});
