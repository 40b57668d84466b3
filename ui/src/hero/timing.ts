// Frame-based timing helpers for the login animation.

export type EasingFn = (t: number) => number;

export const Easing = {
  linear: ((t) => t) as EasingFn,
  cubic: ((t) => t * t * t) as EasingFn,
  in: (easing: EasingFn): EasingFn => easing,
  out: (easing: EasingFn): EasingFn => (t) => 1 - easing(1 - t),
  inOut:
    (easing: EasingFn): EasingFn =>
    (t) =>
      t < 0.5 ? easing(t * 2) / 2 : 1 - easing((1 - t) * 2) / 2,
};

export interface InterpolateOptions {
  easing?: EasingFn;
  extrapolateLeft?: "clamp" | "extend";
  extrapolateRight?: "clamp" | "extend";
}

// Piecewise-linear mapping of input onto output; the easing shapes each segment.
export function interpolate(
  input: number,
  inputRange: readonly number[],
  outputRange: readonly number[],
  options: InterpolateOptions = {},
): number {
  if (inputRange.length < 2 || inputRange.length !== outputRange.length) {
    throw new Error("interpolate needs two or more matching range points");
  }
  const { easing = Easing.linear, extrapolateLeft = "extend", extrapolateRight = "extend" } = options;
  const last = inputRange.length - 1;
  let value = input;
  if (value < inputRange[0] && extrapolateLeft === "clamp") value = inputRange[0];
  if (value > inputRange[last] && extrapolateRight === "clamp") value = inputRange[last];
  let segment = 0;
  while (segment < last - 1 && value > inputRange[segment + 1]) segment += 1;
  const x0 = inputRange[segment];
  const x1 = inputRange[segment + 1];
  const y0 = outputRange[segment];
  const y1 = outputRange[segment + 1];
  const ratio = x1 === x0 ? 0 : (value - x0) / (x1 - x0);
  const shaped = ratio >= 0 && ratio <= 1 ? easing(ratio) : ratio;
  return y0 + (y1 - y0) * shaped;
}

export interface SpringConfig {
  damping: number;
  stiffness: number;
  mass: number;
}

// A damped spring released at rest from 0 towards 1, evaluated in closed form at frame / fps seconds.
export function spring({ frame, fps, config }: { frame: number; fps: number; config: SpringConfig }): number {
  if (frame <= 0) return 0;
  const t = frame / fps;
  const { damping, stiffness, mass } = config;
  const omega = Math.sqrt(stiffness / mass);
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  if (zeta < 1) {
    const omegaD = omega * Math.sqrt(1 - zeta * zeta);
    const decay = Math.exp(-zeta * omega * t);
    return 1 - decay * (Math.cos(omegaD * t) + ((zeta * omega) / omegaD) * Math.sin(omegaD * t));
  }
  if (zeta === 1) return 1 - Math.exp(-omega * t) * (1 + omega * t);
  const root = Math.sqrt(zeta * zeta - 1);
  const r1 = -omega * (zeta - root);
  const r2 = -omega * (zeta + root);
  return 1 - (r2 * Math.exp(r1 * t) - r1 * Math.exp(r2 * t)) / (r2 - r1);
}
