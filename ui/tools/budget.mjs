// Prints the size figures of the built front end (../dist-renderer) against its budgets.
// Sizes are raw and brotli-compressed (quality 11), as the native build stores them.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, extname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const dist = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "../../dist-renderer");
const budgets = { jsRaw: 300 * 1024, jsBrotli: 100 * 1024, mediaBrotli: 1.2 * 1024 * 1024 };
const media = new Set([".png", ".jpg", ".jpeg", ".svg", ".webp", ".woff2", ".woff"]);

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const brotli = (data) =>
  brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

const totals = { jsRaw: 0, jsBrotli: 0, mediaRaw: 0, mediaBrotli: 0 };
const rows = [];
for (const path of files(dist).sort()) {
  const data = readFileSync(path);
  const packed = brotli(data);
  const ext = extname(path).toLowerCase();
  rows.push(`${relative(dist, path).padEnd(44)} ${String(data.length).padStart(9)} ${String(packed).padStart(9)}`);
  if (ext === ".js") {
    totals.jsRaw += data.length;
    totals.jsBrotli += packed;
  } else if (media.has(ext)) {
    totals.mediaRaw += data.length;
    totals.mediaBrotli += packed;
  }
}

console.log(`${"file".padEnd(44)} ${"bytes".padStart(9)} ${"brotli".padStart(9)}`);
for (const row of rows) console.log(row);
const verdict = (value, limit) => (value <= limit ? "ok" : "OVER");
console.log("");
console.log(`JS bundle raw          ${kb(totals.jsRaw).padStart(10)}  budget ${kb(budgets.jsRaw)}  ${verdict(totals.jsRaw, budgets.jsRaw)}`);
console.log(`JS bundle brotli       ${kb(totals.jsBrotli).padStart(10)}  budget ${kb(budgets.jsBrotli)}  ${verdict(totals.jsBrotli, budgets.jsBrotli)}`);
console.log(`images + font brotli   ${kb(totals.mediaBrotli).padStart(10)}  budget ${kb(budgets.mediaBrotli)}  ${verdict(totals.mediaBrotli, budgets.mediaBrotli)}  (raw ${kb(totals.mediaRaw)})`);
const over = totals.jsRaw > budgets.jsRaw || totals.jsBrotli > budgets.jsBrotli || totals.mediaBrotli > budgets.mediaBrotli;
process.exitCode = over ? 1 : 0;
