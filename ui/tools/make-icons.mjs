// Draws the application's icons from the brand mark: the five bundle icons in icons/ (32, 128 and
// 128@2x PNG, ICNS, ICO) and the compiled-in default window icon, 32 by 32 RGBA, as C++ source.
// Everything is computed, so running it again gives the same files.
// Run: node tools/make-icons.mjs
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const root = join(uiDir, "..");
// The brand mark, as the page draws it.
const brand = JSON.parse(readFileSync(join(uiDir, "src", "ui", "brand-mark.json"), "utf8"));
const iconsDir = join(root, "icons");
mkdirSync(iconsDir, { recursive: true });

// ---------- path geometry ----------
// The subset of SVG path syntax the mark uses (M H V C S Z, absolute and relative), flattened into
// closed polygons.
function flattenPath(d) {
  const tokens = d.match(/[a-zA-Z]|-?(?:\d+\.?\d*|\.\d+)(?:e-?\d+)?/g);
  const polygons = [];
  let polygon = [];
  let x = 0, y = 0, startX = 0, startY = 0, lastCtrlX = 0, lastCtrlY = 0, lastCmd = "";
  let i = 0;
  const num = () => Number(tokens[i++]);
  const cubic = (x1, y1, x2, y2, x3, y3) => {
    const steps = 24;
    for (let s = 1; s <= steps; s++) {
      const t = s / steps;
      const u = 1 - t;
      polygon.push([
        u * u * u * x + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
        u * u * u * y + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3,
      ]);
    }
    lastCtrlX = x2;
    lastCtrlY = y2;
    x = x3;
    y = y3;
  };
  let cmd = "";
  while (i < tokens.length) {
    if (/[a-zA-Z]/.test(tokens[i])) cmd = tokens[i++];
    const rel = cmd === cmd.toLowerCase();
    const ox = rel ? x : 0;
    const oy = rel ? y : 0;
    switch (cmd.toUpperCase()) {
      case "M":
        if (polygon.length) polygons.push(polygon);
        x = ox + num();
        y = oy + num();
        startX = x;
        startY = y;
        polygon = [[x, y]];
        cmd = rel ? "l" : "L";
        break;
      case "L":
        x = ox + num();
        y = oy + num();
        polygon.push([x, y]);
        break;
      case "H":
        x = ox + num();
        polygon.push([x, y]);
        break;
      case "V":
        y = oy + num();
        polygon.push([x, y]);
        break;
      case "C": {
        const x1 = ox + num(), y1 = oy + num(), x2 = ox + num(), y2 = oy + num(), x3 = ox + num(), y3 = oy + num();
        cubic(x1, y1, x2, y2, x3, y3);
        break;
      }
      case "S": {
        const smooth = /[CScs]/.test(lastCmd);
        const x1 = smooth ? 2 * x - lastCtrlX : x;
        const y1 = smooth ? 2 * y - lastCtrlY : y;
        const x2 = ox + num(), y2 = oy + num(), x3 = ox + num(), y3 = oy + num();
        cubic(x1, y1, x2, y2, x3, y3);
        break;
      }
      case "Z":
        x = startX;
        y = startY;
        polygons.push(polygon);
        polygon = [];
        break;
      default:
        throw new Error(`path command ${cmd} is not drawn here`);
    }
    lastCmd = cmd;
  }
  if (polygon.length) polygons.push(polygon);
  return polygons;
}

function circle(cx, cy, r, steps = 96) {
  return [Array.from({ length: steps }, (_, k) => [cx + r * Math.cos((2 * Math.PI * k) / steps), cy + r * Math.sin((2 * Math.PI * k) / steps)])];
}

function roundRect(x0, y0, x1, y1, r, steps = 24) {
  const points = [];
  const corners = [
    [x1 - r, y0 + r, -Math.PI / 2],
    [x1 - r, y1 - r, 0],
    [x0 + r, y1 - r, Math.PI / 2],
    [x0 + r, y0 + r, Math.PI],
  ];
  for (const [cx, cy, from] of corners)
    for (let k = 0; k <= steps; k++) {
      const a = from + (Math.PI / 2) * (k / steps);
      points.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
    }
  return [points];
}

// Coverage (0..1) of each pixel of a size×size raster by polygons in 0..1 units, even-odd, from
// 16 sample rows per pixel with exact horizontal spans.
function coverage(polygons, size) {
  const out = new Float64Array(size * size);
  const rows = 16;
  const edges = [];
  for (const poly of polygons)
    for (let k = 0; k < poly.length; k++) {
      const [ax, ay] = poly[k];
      const [bx, by] = poly[(k + 1) % poly.length];
      if (ay !== by) edges.push([ax * size, ay * size, bx * size, by * size]);
    }
  for (let py = 0; py < size; py++)
    for (let r = 0; r < rows; r++) {
      const sy = py + (r + 0.5) / rows;
      const xs = [];
      for (const [ax, ay, bx, by] of edges)
        if ((ay <= sy && by > sy) || (by <= sy && ay > sy)) xs.push(ax + ((sy - ay) / (by - ay)) * (bx - ax));
      xs.sort((a, b) => a - b);
      for (let k = 0; k + 1 < xs.length; k += 2) {
        const x0 = Math.max(0, xs[k]);
        const x1 = Math.min(size, xs[k + 1]);
        for (let px = Math.floor(x0); px < x1 && px < size; px++) {
          const overlap = Math.min(px + 1, x1) - Math.max(px, x0);
          if (overlap > 0) out[py * size + px] += overlap / rows;
        }
      }
    }
  return out;
}

// ---------- the icon ----------
const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];
const tile = hex("#f7f7f7");
const edge = hex("#d4d4d8");
const ink = hex(brand.ink);
const accent = hex(brand.dot.fill);

// The mark centred on a rounded tile, in 0..1 units.
function layers() {
  const inset = 0.07;
  const scale = 0.56 / Math.max(brand.width, brand.height);
  const left = 0.5 - (brand.width * scale) / 2;
  const top = 0.5 - (brand.height * scale) / 2;
  const place = (polys) => polys.map((p) => p.map(([x, y]) => [left + x * scale, top + y * scale]));
  return [
    // A hairline edge keeps the light tile visible on light panels.
    [roundRect(inset, inset, 1 - inset, 1 - inset, 0.2), edge],
    [roundRect(inset + 0.012, inset + 0.012, 1 - inset - 0.012, 1 - inset - 0.012, 0.188), tile],
    [place(flattenPath(brand.path)), ink],
    [place(circle(brand.dot.cx, brand.dot.cy, brand.dot.r)), accent],
  ];
}

function renderRgba(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const premultiplied = new Float64Array(size * size * 4);
  for (const [polys, color] of layers()) {
    const cov = coverage(polys, size);
    for (let p = 0; p < size * size; p++) {
      const a = Math.min(1, cov[p]);
      for (let c = 0; c < 3; c++) premultiplied[p * 4 + c] = color[c] * a + premultiplied[p * 4 + c] * (1 - a);
      premultiplied[p * 4 + 3] = a + premultiplied[p * 4 + 3] * (1 - a);
    }
  }
  for (let p = 0; p < size * size; p++) {
    const a = premultiplied[p * 4 + 3];
    for (let c = 0; c < 3; c++) rgba[p * 4 + c] = a > 0 ? Math.round(Math.min(255, premultiplied[p * 4 + c] / a)) : 0;
    rgba[p * 4 + 3] = Math.round(a * 255);
  }
  return rgba;
}

function png(size) {
  const image = new PNG({ width: size, height: size, colorType: 6 });
  renderRgba(size).copy(image.data);
  return PNG.sync.write(image, { colorType: 6, deflateLevel: 9 });
}

// ICNS: "icns", the file's length, then entries of type, entry length and PNG data (big endian).
function icns(entries) {
  const parts = entries.map(([type, data]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

// ICO: a directory of PNG images (little endian); a width or height of 256 is written as 0.
function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(([size, data], k) => {
    const at = 6 + 16 * k;
    head.writeUInt8(size % 256, at);
    head.writeUInt8(size % 256, at + 1);
    head.writeUInt16LE(1, at + 4);
    head.writeUInt16LE(32, at + 6);
    head.writeUInt32LE(data.length, at + 8);
    head.writeUInt32LE(offset, at + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map(([, data]) => data)]);
}

const sizes = new Map([16, 32, 48, 128, 256, 512].map((s) => [s, png(s)]));
const files = {
  "32x32.png": sizes.get(32),
  "128x128.png": sizes.get(128),
  "128x128@2x.png": sizes.get(256),
  "icon.icns": icns([
    ["icp4", sizes.get(16)],
    ["icp5", sizes.get(32)],
    ["ic07", sizes.get(128)],
    ["ic08", sizes.get(256)],
    ["ic09", sizes.get(512)],
  ]),
  "icon.ico": ico([16, 32, 48, 256].map((s) => [s, sizes.get(s)])),
};
for (const [name, data] of Object.entries(files)) {
  writeFileSync(join(iconsDir, name), data);
  console.log(`icons/${name}\t${data.length}`);
}

// The window icon: the 32 by 32 drawing's straight RGBA bytes, row by row.
const pixels = renderRgba(32);
const lines = [];
for (let k = 0; k < pixels.length; k += 16)
  lines.push("    " + Array.from(pixels.subarray(k, k + 16), (b) => `0x${b.toString(16).padStart(2, "0")},`).join(" "));
writeFileSync(
  join(root, "src", "app_config", "window_icon.cpp"),
  `// Generated by ui/tools/make-icons.mjs from the brand mark; do not edit.
#include "app_config/window_icon.h"

namespace app_config {

const std::array<std::uint8_t, kWindowIconBytes> kWindowIconRgba = {
${lines.join("\n")}
};

}  // namespace app_config
`,
);
console.log(`src/app_config/window_icon.cpp\t${pixels.length} bytes of pixels`);
