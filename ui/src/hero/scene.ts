// Geometry of one frame of the login animation, kept apart from drawing so it can be reasoned about.
import { Easing, interpolate, spring } from "./timing";

export const heroFps = 60;
export const heroFinalFrame = 600;

// Once the chips have gathered and the scene has sunk into place, they only drift along their orbits
// (about a pixel a frame), so every second frame is drawn: 30 a second look the same and cost half.
const heroSettledFrame = 300;
const settledStride = 2;

// The frame drawn for the frame the clock gives.
export function drawnFrame(frame: number): number {
  return frame < heroSettledFrame ? frame : frame - ((frame - heroSettledFrame) % settledStride);
}

const startPoints: ReadonlyArray<readonly [number, number]> = [
  [-104, -160],
  [104, -160],
  [-150, -54],
  [150, -54],
  [-104, 52],
  [104, 52],
  [0, 150],
];

const clamp = { extrapolateLeft: "clamp", extrapolateRight: "clamp" } as const;

export interface ChipPose {
  x: number;
  y: number;
  scale: number;
  turnDeg: number;
  opacity: number;
  behind: boolean;
}

export function chipPose(frame: number, i: number, count: number): ChipPose {
  const enter = interpolate(frame, [12 + 12 * i, 34 + 12 * i], [0, 1], { ...clamp, easing: Easing.out(Easing.cubic) });
  const [sx, sy] = startPoints[i % startPoints.length];
  const start = { x: sx, y: sy + (1 - enter) * 22, scale: 1, turn: 0, opacity: enter };

  const seconds = frame / heroFps;
  const inner = i < 4;
  const angle = inner
    ? (i / 4) * Math.PI * 2 + 0.7 + (seconds / 34) * Math.PI * 2
    : ((i - 4) / Math.max(1, count - 4)) * Math.PI * 2 + 1.9 - (seconds / 56) * Math.PI * 2;
  const rx = inner ? 188 : 278;
  const ry = inner ? 90 : 158;
  const sin = Math.sin(angle);
  const orbit = {
    x: Math.cos(angle) * rx,
    y: sin * ry + Math.sin(frame / 50 + 1.7 * i) * 2,
    scale: (inner ? 0.95 : 0.86) + sin * 0.31,
    turn: -Math.cos(angle) * 18,
    opacity: interpolate(sin, [-1, -0.2, 0.4], [0.55, 0.9, 1], clamp),
  };

  const morph = interpolate(frame, [168, 252], [0, 1], { ...clamp, easing: Easing.inOut(Easing.cubic) });
  const mix = (a: number, b: number) => a + (b - a) * morph;
  return {
    x: mix(start.x, orbit.x),
    y: mix(start.y, orbit.y),
    scale: mix(start.scale, orbit.scale),
    turnDeg: mix(start.turn, orbit.turn),
    opacity: mix(start.opacity, orbit.opacity),
    behind: morph > 0.55 && sin < 0,
  };
}

export interface TilePose {
  opacity: number;
  scale: number;
  rotateDeg: number;
  floatY: number;
  tiltXDeg: number;
  tiltYDeg: number;
}

export function tilePose(frame: number): TilePose {
  const s = spring({ frame: frame - 162, fps: heroFps, config: { mass: 0.9, stiffness: 190, damping: 13 } });
  return {
    opacity: Math.min(1, 1.4 * s),
    scale: (0.35 + 0.65 * s) * (1 + Math.sin(frame / 60) * 0.008),
    rotateDeg: (1 - s) * -8,
    floatY: Math.sin(frame / 70) * 3,
    tiltXDeg: Math.sin(frame / 95) * 2,
    tiltYDeg: Math.cos(frame / 78) * 2.5,
  };
}

export function pulsePose(frame: number): { scale: number; opacity: number } {
  if (frame < 166) return { scale: 0.55, opacity: 0 };
  return {
    scale: interpolate(frame, [166, 222], [0.55, 2.25], clamp),
    opacity: interpolate(frame, [166, 222], [0.55, 0], clamp),
  };
}

export function settleOffset(frame: number): number {
  return spring({ frame: frame - 188, fps: heroFps, config: { mass: 1.4, stiffness: 18, damping: 30 } }) * 48;
}

export function stageScale(width: number, height: number): number {
  return Math.min(1.6, Math.max(0.85, Math.min(width / 560, height / 600)));
}
