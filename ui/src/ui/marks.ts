// Brand, agent and model-vendor marks drawn for this app, carried inside the script as data URIs.
import brand from "./brand-mark.json";

function svgUri(svg: string): string {
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

// Two stacked lobes on a stem, with the accent dot where the route leaves (shared with the icon
// generator, tools/make-icons.mjs).
export const brandMarkSvg =
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${brand.width} ${brand.height}">` +
  `<path fill="${brand.ink}" d="${brand.path}"/>` +
  `<circle cx="${brand.dot.cx}" cy="${brand.dot.cy}" r="${brand.dot.r}" fill="${brand.dot.fill}"/></svg>`;
export const brandMark = svgUri(brandMarkSvg);
// For the top bar, which sits on the window's own surface: light strokes in dark mode.
export const brandMarkAdaptive = svgUri(
  brandMarkSvg.replace(
    '<path fill="#121212"',
    '<style>@media (prefers-color-scheme: dark){.b{fill:#f7f7f7}}</style><path class="b" fill="#121212"',
  ),
);

export const codexMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" fill="#111"/>' +
  '<path d="M22 22l-8 10 8 10M42 22l8 10-8 10M36 18l-8 28" fill="none" stroke="#fff" stroke-width="4.5" ' +
  'stroke-linecap="round" stroke-linejoin="round"/></svg>',
);

export const claudeAppMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="#d97757"/>' +
  '<g stroke="#fff7f0" stroke-width="5" stroke-linecap="round">' +
  '<path d="M32 14v36M14 32h36M19.3 19.3l25.4 25.4M44.7 19.3 19.3 44.7"/></g></svg>',
);

export const claudeCodeMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="#1f1b18"/>' +
  '<path d="M16 22l10 10-10 10" fill="none" stroke="#f3b08f" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>' +
  '<path d="M31 44h17" stroke="#d97757" stroke-width="5" stroke-linecap="round"/></svg>',
);

export const geminiCliMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="#4f7cf7"/><stop offset="1" stop-color="#a45ee5"/></linearGradient></defs>' +
  '<rect width="64" height="64" fill="#0f1422"/>' +
  '<path fill="url(#g)" d="M32 10c1.6 11.8 10.2 20.4 22 22-11.8 1.6-20.4 10.2-22 22-1.6-11.8-10.2-20.4-22-22 11.8-1.6 20.4-10.2 22-22z"/></svg>',
);

export const opencodeMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="12" fill="#f2f2f2"/>' +
  '<rect x="17" y="14" width="30" height="36" rx="3" fill="none" stroke="#222" stroke-width="5"/>' +
  '<rect x="24" y="28" width="16" height="15" fill="#8a8a8a"/></svg>',
);

// Model vendors of the live-discount strip.
export const openaiMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="32" fill="#111"/>' +
  '<g fill="none" stroke="#fff" stroke-width="4"><circle cx="32" cy="24" r="9"/><circle cx="25" cy="37" r="9"/>' +
  '<circle cx="39" cy="37" r="9"/></g></svg>',
);

export const claudeVendorMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="32" fill="#f4e9e1"/>' +
  '<g stroke="#d97757" stroke-width="4.5" stroke-linecap="round"><path d="M32 16v32M16 32h32M20.7 20.7l22.6 22.6M43.3 20.7 20.7 43.3"/></g></svg>',
);

export const geminiVendorMark = svgUri(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><defs><linearGradient id="v" x1="0" y1="0" x2="1" y2="1">' +
  '<stop offset="0" stop-color="#4f7cf7"/><stop offset="1" stop-color="#a45ee5"/></linearGradient></defs>' +
  '<circle cx="32" cy="32" r="32" fill="#eef2fd"/>' +
  '<path fill="url(#v)" d="M32 13c1.4 10 9 17.6 19 19-10 1.4-17.6 9-19 19-1.4-10-9-17.6-19-19 10-1.4 17.6-9 19-19z"/></svg>',
);
