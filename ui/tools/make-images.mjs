// Draws the app's images and subsets the wordmark font into ui/assets/.
// Everything is computed from fixed seeds, so running it again gives the same files.
// Run: node tools/make-images.mjs   (needs python3 with fontTools and brotli for the font)
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import jpeg from "jpeg-js";
import { PNG } from "pngjs";
import QRCode from "qrcode";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(uiDir, "assets");
mkdirSync(out, { recursive: true });

// ---------- small numeric helpers ----------
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const smooth = (t) => t * t * (3 - 2 * t);
const mix = (a, b, t) => a + (b - a) * t;
const mixColor = (a, b, t) => [mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)];
const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];

// Value noise on a lattice, smoothly interpolated; fbm sums a few octaves of it.
function makeNoise(seed) {
  const r = rng(seed);
  const size = 256;
  const table = new Float32Array(size * size).map(() => r());
  const at = (x, y) => table[((y & 255) << 8) | (x & 255)];
  const noise = (x, y) => {
    const xi = Math.floor(x);
    const yi = Math.floor(y);
    const tx = smooth(x - xi);
    const ty = smooth(y - yi);
    const top = mix(at(xi, yi), at(xi + 1, yi), tx);
    const bottom = mix(at(xi, yi + 1), at(xi + 1, yi + 1), tx);
    return mix(top, bottom, ty);
  };
  return (x, y, octaves = 4) => {
    let sum = 0;
    let amp = 0.5;
    let norm = 0;
    for (let o = 0; o < octaves; o++) {
      sum += noise(x, y) * amp;
      norm += amp;
      x = x * 2.03 + 17.1;
      y = y * 2.03 + 5.3;
      amp *= 0.5;
    }
    return sum / norm;
  };
}

function writePng(name, width, height, pixel, { alpha = false, gray = false } = {}) {
  const png = new PNG({ width, height, colorType: gray ? 0 : alpha ? 6 : 2, inputColorType: 6, inputHasAlpha: true });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b, a = 255] = pixel(x, y);
      const i = (y * width + x) * 4;
      png.data[i] = Math.round(clamp01(r / 255) * 255);
      png.data[i + 1] = Math.round(clamp01(g / 255) * 255);
      png.data[i + 2] = Math.round(clamp01(b / 255) * 255);
      png.data[i + 3] = Math.round(clamp01(a / 255) * 255);
    }
  }
  const buffer = PNG.sync.write(png, { colorType: gray ? 0 : alpha ? 6 : 2, deflateLevel: 9 });
  writeFileSync(join(out, name), buffer);
  return buffer.length;
}

function writeJpeg(name, width, height, pixel, quality) {
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      const i = (y * width + x) * 4;
      data[i] = Math.round(clamp01(r / 255) * 255);
      data[i + 1] = Math.round(clamp01(g / 255) * 255);
      data[i + 2] = Math.round(clamp01(b / 255) * 255);
      data[i + 3] = 255;
    }
  }
  const encoded = jpeg.encode({ data, width, height }, quality).data;
  writeFileSync(join(out, name), encoded);
  return encoded.length;
}

// Coverage of a signed distance (negative inside) for anti-aliased edges.
const cover = (d, soft = 1) => clamp01(0.5 - d / soft);
const sdCircle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
function sdRoundRect(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}
function sdSegment(x, y, ax, ay, bx, by) {
  const px = x - ax;
  const py = y - ay;
  const dx = bx - ax;
  const dy = by - ay;
  const h = clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
  return Math.hypot(px - dx * h, py - dy * h);
}
const over = (base, color, a) => mixColor(base, color, clamp01(a));

// ---------- aurora photograph: night sky with moving curtains of light ----------
function aurora() {
  const width = 1080;
  const height = 1400;
  const n1 = makeNoise(11);
  const n2 = makeNoise(23);
  const grain = rng(5);
  const stars = rng(9);
  const starMap = new Map();
  for (let i = 0; i < 900; i++) {
    const sx = Math.floor(stars() * width);
    const sy = Math.floor(stars() * height * 0.75);
    starMap.set(sy * width + sx, 0.3 + stars() * 0.7);
  }
  const skyTop = hex("#0b1026");
  const skyMid = hex("#1b2450");
  const horizon = hex("#3b3a6b");
  const green = hex("#5cf2b0");
  const teal = hex("#39c6d8");
  const violet = hex("#a06cf0");
  const rose = hex("#f08fb0");
  const ridge = hex("#090b16");
  return writeJpeg("aurora.jpg", width, height, (x, y) => {
    const u = x / width;
    const v = y / height;
    let c = v < 0.55 ? mixColor(skyTop, skyMid, v / 0.55) : mixColor(skyMid, horizon, (v - 0.55) / 0.45);
    // Two curtains follow slow curves across the sky; streaks run along their height.
    for (const [offset, amplitude, band, tint, strength] of [
      [0.34, 0.1, 0.16, green, 1.0],
      [0.52, 0.07, 0.12, teal, 0.7],
    ]) {
      const curve = offset + Math.sin(u * 5.2 + offset * 9) * amplitude + (n1(u * 3, offset * 7, 3) - 0.5) * 0.16;
      const dy = v - curve;
      const below = Math.exp(-Math.pow(Math.max(0, dy) / (band * 0.35), 2));
      const above = Math.exp(-Math.pow(Math.min(0, dy) / band, 2));
      const body = dy > 0 ? below : above;
      const streaks = 0.55 + 0.45 * n2(u * 60 + dy * 4, v * 2.2, 2);
      const glow = body * streaks * strength;
      const topTint = mixColor(tint, violet, clamp01(-dy / band));
      c = mixColor(c, topTint, glow * 0.9);
      c = [c[0] + glow * 30, c[1] + glow * 40, c[2] + glow * 30];
    }
    c = mixColor(c, rose, clamp01((v - 0.62) * 3) * 0.22 * n1(u * 4, v * 4, 2));
    const star = starMap.get(y * width + x);
    if (star) c = mixColor(c, [255, 255, 255], star * (1 - clamp01((v - 0.55) * 4)));
    // A mountain ridge closes the picture.
    const ridgeLine = 0.82 + (n1(u * 6, 3.3, 4) - 0.5) * 0.12 - Math.sin(u * 3.1) * 0.03;
    if (v > ridgeLine) c = mixColor(c, ridge, clamp01((v - ridgeLine) * height / 2));
    const g = (grain() - 0.5) * 7;
    return [c[0] + g, c[1] + g, c[2] + g];
  }, 84);
}

// ---------- dither texture: mid-grey noise, neutral under hard-light blending ----------
function dither() {
  const size = 256;
  const r = rng(77);
  const bayer = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5];
  return writePng(
    "dither.png",
    size,
    size,
    (x, y) => {
      const ordered = bayer[(y & 3) * 4 + (x & 3)] / 15 - 0.5;
      const v = 128 + ordered * 38 + (r() - 0.5) * 46;
      return [v, v, v, 255];
    },
    { gray: true },
  );
}

// ---------- soft colour washes for the header bands ----------
function wash(name, width, height, seed, palette, extra) {
  const n = makeNoise(seed);
  const stops = palette.map(hex);
  return writePng(name, width, height, (x, y) => {
    const u = x / width;
    const v = y / height;
    const f = n(u * 2.2, v * 1.6, 3);
    const g = n(u * 1.3 + 4, v * 1.1 + 2, 2);
    let c = mixColor(stops[0], stops[1], smooth(clamp01(u * 0.9 + (f - 0.5) * 0.9)));
    c = mixColor(c, stops[2], smooth(clamp01((g - 0.35) * 2.2)) * 0.75);
    c = mixColor(c, stops[3], smooth(clamp01(1 - v * 1.6)) * 0.35);
    return extra ? extra(x, y, u, v, c) : c;
  });
}

function walletBackground() {
  return wash("wallet-bg.png", 1120, 460, 31, ["#f6c7a8", "#c9c2f2", "#9fd8e6", "#ffffff"]);
}

function updateHero() {
  const width = 840;
  const height = 362;
  return wash("update-modal-hero.png", width, height, 47, ["#1f1b2e", "#4a3a78", "#d97757", "#0f0f14"], (x, y, u, v, c) => {
    // Rings around a rising arrow: the picture of a new version on its way.
    const cx = width * 0.5;
    const cy = height * 0.56;
    const d = Math.hypot(x - cx, y - cy);
    let out = c;
    for (const radius of [70, 118, 170]) out = over(out, [255, 255, 255], cover(Math.abs(d - radius) - 0.8, 1.2) * 0.18);
    out = over(out, [255, 255, 255], Math.exp(-d / 60) * 0.25);
    const stem = sdSegment(x, y, cx, cy + 34, cx, cy - 30) - 7;
    const left = sdSegment(x, y, cx, cy - 34, cx - 28, cy - 6) - 7;
    const right = sdSegment(x, y, cx, cy - 34, cx + 28, cy - 6) - 7;
    out = over(out, [255, 255, 255], cover(Math.min(stem, left, right), 1.2));
    return out;
  });
}

// ---------- icons ----------
function gift() {
  const s = 128;
  const box = hex("#e2574c");
  const lid = hex("#f06b5f");
  const ribbon = hex("#ffd66b");
  return writePng(
    "gift.png",
    s,
    s,
    (x, y) => {
      let c = [0, 0, 0];
      let a = 0;
      const put = (d, color) => {
        const k = cover(d, 1.4);
        c = mixColor(c, color, a === 0 ? 1 : k);
        a = Math.max(a, k);
      };
      // Bow: two loops above the lid.
      put(Math.abs(sdCircle(x, y, 48, 30, 14)) - 5.5, ribbon);
      put(Math.abs(sdCircle(x, y, 80, 30, 14)) - 5.5, ribbon);
      put(sdRoundRect(x, y, 64, 86, 40, 32, 8), box);
      put(sdRoundRect(x, y, 64, 50, 48, 12, 6), lid);
      put(sdRoundRect(x, y, 64, 78, 8, 42, 2), ribbon);
      put(sdCircle(x, y, 64, 38, 7), ribbon);
      const shine = cover(sdRoundRect(x, y, 40, 48, 14, 3, 3), 1.4) * 0.35;
      c = mixColor(c, [255, 255, 255], shine);
      return [c[0], c[1], c[2], a * 255];
    },
    { alpha: true },
  );
}

function avatar() {
  const s = 128;
  const top = hex("#e9e9ec");
  const bottom = hex("#c9c9cf");
  const figure = hex("#8d8d96");
  return writePng(
    "avatar-default.png",
    s,
    s,
    (x, y) => {
      const disc = cover(sdCircle(x, y, 64, 64, 63), 1.4);
      let c = mixColor(top, bottom, y / s);
      const head = cover(sdCircle(x, y, 64, 50, 22), 1.4);
      const shoulders = cover(sdCircle(x, y, 64, 124, 44), 1.4);
      c = mixColor(c, figure, Math.max(head, shoulders));
      return [c[0], c[1], c[2], disc * 255];
    },
    { alpha: true },
  );
}

// ---------- agent logos as vector files ----------
const hermesSvg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <defs><linearGradient id="h" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f4d58d"/><stop offset="1" stop-color="#c8963e"/></linearGradient></defs>
  <rect width="64" height="64" rx="14" fill="#15171f"/>
  <path d="M32 12v40" stroke="url(#h)" stroke-width="4" stroke-linecap="round"/>
  <path d="M32 20c-6-6-15-6-20-2 5 1 9 4 12 8 2-3 5-5 8-6zM32 20c6-6 15-6 20-2-5 1-9 4-12 8-2-3-5-5-8-6z" fill="url(#h)"/>
  <path d="M25 30c0 4 14 4 14 8s-14 4-14 8M39 30c0 4-14 4-14 8s14 4 14 8" fill="none" stroke="#e9eef7" stroke-width="2.6" stroke-linecap="round"/>
  <circle cx="32" cy="13" r="3.2" fill="#f4d58d"/>
</svg>
`;

const openclawSvg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <defs><linearGradient id="c" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ff6a4d"/><stop offset="1" stop-color="#c7263e"/></linearGradient></defs>
  <path d="M14 44c-4-10-1-24 10-30-3 8-2 15 3 20-6 0-10 4-13 10z" fill="url(#c)"/>
  <path d="M50 44c4-10 1-24-10-30 3 8 2 15-3 20 6 0 10 4 13 10z" fill="url(#c)"/>
  <path d="M22 40c2 8 7 12 10 12s8-4 10-12c-3 3-6 4-10 4s-7-1-10-4z" fill="url(#c)"/>
  <circle cx="27" cy="34" r="2.4" fill="#2b0d12"/><circle cx="37" cy="34" r="2.4" fill="#2b0d12"/>
</svg>
`;

// ---------- wordmark font: Inter ExtraBold, only the glyphs the wordmark needs ----------
function font() {
  const source = join(uiDir, "node_modules/@fontsource/inter/files/inter-latin-800-normal.woff2");
  const target = join(out, "rem-extrabold.woff2");
  const python = process.env.PYTHON ?? "/usr/bin/python3";
  execFileSync(python, [
    "-m",
    "fontTools.subset",
    source,
    "--text=BELVObelvo",
    "--flavor=woff2",
    "--layout-features=kern",
    "--no-hinting",
    "--desubroutinize",
    `--output-file=${target}`,
  ]);
  copyFileSync(join(uiDir, "node_modules/@fontsource/inter/LICENSE"), join(out, "rem-extrabold.LICENSE.txt"));
}

const sizes = {
  "aurora.jpg": aurora(),
  "dither.png": dither(),
  "wallet-bg.png": walletBackground(),
  "update-modal-hero.png": updateHero(),
  "gift.png": gift(),
  "avatar-default.png": avatar(),
};
writeFileSync(join(out, "hermes-agent.svg"), hermesSvg);
writeFileSync(join(out, "openclaw-color.svg"), openclawSvg);
// The built-in copy points at the service's site; the live code is loaded from there when it can be.
await QRCode.toFile(join(out, "contact-qr.png"), "https://kavuro.com/", {
  width: 360,
  margin: 2,
  errorCorrectionLevel: "M",
  color: { dark: "#121212ff", light: "#ffffffff" },
});
font();
for (const [name, size] of Object.entries(sizes)) console.log(`${name}\t${size}`);
