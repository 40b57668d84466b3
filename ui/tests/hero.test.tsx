import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { HeroAnimation } from "../src/hero/HeroAnimation";
import { chipPose, drawnFrame, stageScale, tilePose } from "../src/hero/scene";
import { Easing, interpolate, spring } from "../src/hero/timing";

describe("timing", () => {
  it("interpolates with clamping and easing", () => {
    const clamp = { extrapolateLeft: "clamp", extrapolateRight: "clamp" } as const;
    expect(interpolate(5, [0, 10], [0, 100])).toBe(50);
    expect(interpolate(-5, [0, 10], [0, 100], clamp)).toBe(0);
    expect(interpolate(15, [0, 10], [0, 100])).toBe(150);
    expect(interpolate(0.2, [-1, -0.2, 0.4], [0.55, 0.9, 1])).toBeCloseTo(0.9667, 3);
    expect(interpolate(2.5, [0, 10], [0, 1], { easing: Easing.out(Easing.cubic) })).toBeCloseTo(1 - 0.75 ** 3, 9);
    expect(Easing.inOut(Easing.cubic)(0.5)).toBeCloseTo(0.5, 9);
  });

  it.each([
    [{ mass: 0.9, stiffness: 190, damping: 13 }, true],
    [{ mass: 1.4, stiffness: 18, damping: 30 }, false],
  ])("spring %j starts at rest and settles at 1 (overshoots: %s)", (config, overshoots) => {
    const values = Array.from({ length: 600 }, (_, frame) => spring({ frame, fps: 60, config }));
    expect(values[0]).toBe(0);
    expect(values[599]).toBeCloseTo(1, 2);
    expect(Math.max(...values) > 1).toBe(overshoots);
  });
});

describe("hero scene", () => {
  it.each([
    [1120, 1200, 1.6],
    [280, 300, 0.85],
    [560, 900, 1],
  ])("a %i×%i box scales the stage to %f", (w, h, scale) => {
    expect(stageScale(w, h)).toBe(scale);
  });

  it("draws every frame while the chips gather and every second one once they only orbit", () => {
    const drawn = (from: number, to: number) => new Set(Array.from({ length: to - from }, (_, i) => drawnFrame(from + i)));
    expect(drawn(0, 300).size).toBe(300);
    expect([...drawn(300, 600)]).toEqual(Array.from({ length: 150 }, (_, i) => 300 + 2 * i));
  });

  it("puts the chips on their start points before the gathering and on their orbits after it", () => {
    expect(chipPose(40, 0, 7)).toMatchObject({ x: -104, y: -160, scale: 1, opacity: 1, behind: false });
    const settled = chipPose(600, 0, 7);
    // On the inner ellipse (radii 188 and 90), give or take the 2-pixel bob.
    expect((settled.x / 188) ** 2 + (settled.y / 90) ** 2).toBeGreaterThan(0.95);
    expect((settled.x / 188) ** 2 + (settled.y / 90) ** 2).toBeLessThan(1.05);
    expect(tilePose(0).opacity).toBe(0);
    expect(tilePose(600).opacity).toBe(1);
  });
});

describe("HeroAnimation", () => {
  it("shows one chip per distinct logo and, with reduced motion, its final frame at once", () => {
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query) => ({ matches: query.includes("reduce"), addEventListener() {}, removeEventListener() {} }) as never,
    );
    const { container } = render(<HeroAnimation />);
    expect(container.querySelectorAll(".heroChip")).toHaveLength(7);
    expect(container.querySelector(".heroStage")!.getAttribute("data-frame")).toBe("600");
  });

  it("stops its clock while the window is not focused and resumes where it stopped", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    let focused = true;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    try {
      const { container } = render(<HeroAnimation />);
      const frame = () => Number(container.querySelector(".heroStage")!.getAttribute("data-frame"));
      act(() => void vi.advanceTimersByTime(1000));
      expect(frame()).toBeGreaterThanOrEqual(59);
      const atBlur = frame();
      focused = false;
      act(() => void window.dispatchEvent(new Event("blur")));
      act(() => void vi.advanceTimersByTime(5000));
      expect(frame()).toBe(atBlur);
      focused = true;
      act(() => void window.dispatchEvent(new Event("focus")));
      act(() => void vi.advanceTimersByTime(500));
      expect(frame()).toBeGreaterThanOrEqual(atBlur + 28);
      expect(frame()).toBeLessThanOrEqual(atBlur + 32);
    } finally {
      vi.useRealTimers();
    }
  });
});
