'use strict';
// The page's pure review logic and small text helpers. Nothing here touches the document or the
// native side, so the same file runs as a plain page script (its names become page globals) and
// under node's test runner (through module.exports).

// The review record of one loaded image: what each suggestion looked like when it was last
// adopted, which suggestions the last scan produced, and which ones the user deleted. It lets a
// rescan refresh untouched suggestions while the user's own edits and deletions win.
class ReviewDecisions {
  constructor() {
    this.originals = new Map();
    this.active = new Set();
    this.dismissed = new Set();
  }

  key(region) {
    return regionKey(region);
  }

  merge(planned, current) {
    const byId = new Map();
    for (const r of current) if (!byId.has(r.id)) byId.set(r.id, r);

    // A deleted suggestion that undo brought back is present again.
    for (const id of byId.keys()) this.dismissed.delete(id);
    // A suggestion of the last scan that is gone now was deleted by the user.
    for (const id of this.active) if (!byId.has(id)) this.dismissed.add(id);

    const result = current.filter((r) => !this.originals.has(r.id));
    const handled = new Set();
    const active = new Set();
    for (const p of planned) {
      const k = regionKey(p);
      let match = null;
      // An original already matched or adopted in this scan is not matched again: two equal
      // detections in one answer keep two ids instead of sharing one.
      for (const entry of this.originals) {
        if (!handled.has(entry[0]) && regionKey(entry[1]) === k) {
          match = entry;
          break;
        }
      }
      if (match) {
        const [id, original] = match;
        handled.add(id);
        active.add(id);
        if (this.dismissed.has(id)) continue;
        const mine = byId.get(id);
        if (mine && !deepEqual(mine, original)) {
          result.push(mine);
        } else {
          const suggestion = Object.assign({}, p, {id});
          result.push(suggestion);
          this.originals.set(id, deepCopy(suggestion));
        }
      } else {
        result.push(p);
        handled.add(p.id);
        active.add(p.id);
        this.originals.set(p.id, deepCopy(p));
      }
    }
    // An edited suggestion outlives a scan that no longer finds it.
    for (const [id, original] of this.originals) {
      if (handled.has(id)) continue;
      const mine = byId.get(id);
      if (mine && !deepEqual(mine, original)) result.push(mine);
    }
    this.active = active;
    return result;
  }

  // A new pseudonym session drops every label on the page; the originals drop theirs too, so
  // that a cleared label does not count as the user's edit and the next scan's labels apply.
  clearLabels() {
    for (const original of this.originals.values()) original.label = null;
  }
}

// One detection across scans: its detector, its matched text and its box.
function regionKey(region) {
  return JSON.stringify([
    region.category == null ? null : region.category,
    region.value == null ? null : region.value,
    region.x, region.y, region.w, region.h,
  ]);
}

function deepCopy(value) {
  return JSON.parse(JSON.stringify(value));
}

function deepEqual(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') {
    // Absent and null fields read the same on both sides of the bridge.
    return a == null && b == null;
  }
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    return a.length === b.length && a.every((item, i) => deepEqual(item, b[i]));
  }
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if (!deepEqual(a[k], b[k])) return false;
  return true;
}

function isReversible(region) {
  return !region.is_protected && !!region.style &&
      (region.style.kind === 'blur' || region.style.kind === 'pixelate');
}

// The "Review before export" panel in keys: counts, status, warnings and the regions that
// need a look. Reads the state and changes nothing.
function reviewSummary(state) {
  const loaded = !!state.img;
  const regions = loaded ? state.regions : [];
  let automatic = 0;
  for (const r of regions) if (r.category != null) automatic += 1;
  const manual = regions.length - automatic;

  const reversible = regions.filter(isReversible);
  const kept = regions.filter((r) => !!r.is_protected);
  const privateKeys = regions.filter((r) => r.category === 'privateKey');
  const busy = !!(state.processing || state.loading);

  let status;
  if (!loaded) status = 'No image loaded';
  else if (state.exporting) status = 'Exporting current snapshot…';
  else if (busy) status = 'Scanning — export is unavailable';
  else if (state.scanFailed) status = 'Detection failed — manual review required';
  else status = 'Scan complete — review coverage';

  const warnings = [];
  if (loaded && !busy && !state.exporting) {
    warnings.push(regions.length > 0 ?
        'Detection can miss secrets. Review the whole image.' :
        'No regions. This does not mean the image contains no secrets.');
  }
  if (reversible.length > 0) warnings.push('Blur / pixelate can reveal secrets. Use opaque redaction.');
  if (kept.length > 0) warnings.push('Protected areas retain original pixels, even over redactions.');
  if (privateKeys.length > 0) {
    warnings.push('Private key: review the full block, including clipped lines.');
  }

  const attentionIDs = [];
  for (const r of [...reversible, ...kept, ...privateKeys]) {
    if (!attentionIDs.includes(r.id)) attentionIDs.push(r.id);
  }
  return {automatic, manual, status, warnings, attentionIDs};
}

// Moves the selected regions together by (dx, dy), clamped so that their common box stays inside
// the image. Answers the very same list when nothing can move.
function nudgeRegions(regions, selection, width, height, dx, dy) {
  const chosen = regions.filter((r) => selection.has(r.id));
  if (chosen.length === 0) return regions;
  const left = Math.min(...chosen.map((r) => r.x));
  const top = Math.min(...chosen.map((r) => r.y));
  const right = Math.max(...chosen.map((r) => r.x + r.w));
  const bottom = Math.max(...chosen.map((r) => r.y + r.h));
  // Inner bound first, then the outer one: a group larger than the image ends at its origin.
  const sx = Math.max(-left, Math.min(dx, width - right));
  const sy = Math.max(-top, Math.min(dy, height - bottom));
  if (sx === 0 && sy === 0) return regions;
  return regions.map((r) => (selection.has(r.id) ? Object.assign({}, r, {x: r.x + sx, y: r.y + sy}) : r));
}

// The rank of a region's severity, highest first in the list; none ranks 0.
const SEVERITY_RANK = Object.freeze({secret: 3, identifier: 2, contextual: 1});

function severityRank(region) {
  return Object.prototype.hasOwnProperty.call(SEVERITY_RANK, region.severity) ?
      SEVERITY_RANK[region.severity] : 0;
}

// The tag of a list row (class and text, never translated) and the key of its severity word.
function severityTag(region) {
  if (region.is_protected) return {cls: 'keep', text: 'KEEP', word: 'Protected, will not be redacted'};
  if (region.severity === 'secret') return {cls: 'secret', text: 'SECRET', word: 'Secret'};
  if (region.severity === 'identifier') return {cls: 'identifier', text: 'ID', word: 'Identifier'};
  return {cls: 'contextual', text: 'CTX', word: 'Contextual'};
}

// The groups of the regions list: one per detector plus one for manual regions, most severe
// first, then by title. manualTitle names the group of regions without a detector.
function groupRegions(regions, manualTitle) {
  const groups = new Map();
  for (const r of regions) {
    const category = r.category == null ? null : r.category;
    let group = groups.get(category);
    if (!group) {
      const title = r.category_display != null && r.category_display !== '' ?
          String(r.category_display) : manualTitle;
      group = {category, title, regions: [], rank: 0};
      groups.set(category, group);
    }
    group.regions.push(r);
    group.rank = Math.max(group.rank, severityRank(r));
  }
  return [...groups.values()].sort((a, b) => b.rank - a.rank || a.title.localeCompare(b.title));
}

// A chrome-scrub strip: a manual region over the preset's rectangle.
function chromeStrip(preset, id) {
  return {
    id,
    x: preset.x, y: preset.y, w: preset.w, h: preset.h,
    style: {kind: 'solid', fill: 'black'},
    label: null,
    category: null,
    category_display: null,
    chrome_title: preset.title,
    severity: null,
    value: null,
    is_protected: false,
  };
}

// A value shown without giving it away: bullets for short values, the two ends of longer ones.
function mask(value) {
  if (value == null || value === '') return '';
  const chars = Array.from(String(value));
  if (chars.length <= 6) return '•'.repeat(chars.length);
  return chars.slice(0, 2).join('') + '•••' + chars.slice(-2).join('');
}

// The hidden match in the inspector: one bullet per UTF-16 unit, at most 24.
function bulletRun(value) {
  return '•'.repeat(Math.min(24, String(value).length));
}

// A value cut to its first 16 UTF-16 units for the allowlist link.
function shortValue(value) {
  const text = String(value);
  return text.length > 16 ? text.slice(0, 16) + '…' : text;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}
const ESCAPES = Object.freeze({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'});

// Fills "{name}" placeholders in one pass: a value that itself holds braces stays as it is.
// A placeholder without a value stays in the text.
function fillPlaceholders(text, vars) {
  if (!vars) return text;
  return text.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (whole, name) =>
      (Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole));
}

// Any failure as text, whatever form the engine gave it.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// The languages of the language drop-down, in order, with their names in their own language;
// "system" is named by the page's translation of "System".
const LANGUAGES = Object.freeze([
  {code: 'system', name: null},
  {code: 'en', name: 'English'},
  {code: 'de-DE', name: 'Deutsch'},
  {code: 'es-MX', name: 'Español (México)'},
  {code: 'fr-FR', name: 'Français'},
  {code: 'it', name: 'Italiano'},
  {code: 'nl-NL', name: 'Nederlands'},
  {code: 'pt-BR', name: 'Português (Brasil)'},
  {code: 'ja', name: '日本語'},
  {code: 'ko', name: '한국어'},
  {code: 'zh-Hant', name: '繁體中文'},
]);

const SHIPPED_LANGUAGES = Object.freeze(LANGUAGES.filter((l) => l.code !== 'system').map((l) => l.code));

// The shipped language for the system's preferences, most preferred first. Simplified Chinese
// has no translation, so it falls through to the next preference rather than to Traditional.
function matchSystemLanguage(preferences) {
  for (const preference of preferences) {
    const p = String(preference).toLowerCase();
    const exact = SHIPPED_LANGUAGES.find((code) => code.toLowerCase() === p);
    if (exact) return exact;
    if (/^zh-(hant|tw|hk|mo)/.test(p)) return 'zh-Hant';
    if (p.startsWith('zh')) continue;
    const base = p.split('-')[0];
    const sameBase = SHIPPED_LANGUAGES.find((code) => code.toLowerCase().split('-')[0] === base);
    if (sameBase) return sameBase;
  }
  return 'en';
}

// Undo history over snapshots of the region list: at most UNDO_LIMIT steps back; every new step
// forgets what was undone.
const UNDO_LIMIT = 100;

function recordUndo(history, snapshot) {
  history.undoStack.push(snapshot);
  if (history.undoStack.length > UNDO_LIMIT) history.undoStack.shift();
  history.redoStack.length = 0;
}

// Takes the newest snapshot of `from` and keeps `current` on `to`; null when `from` is empty.
function stepHistory(from, to, current) {
  if (from.length === 0) return null;
  to.push(current);
  return from.pop();
}

// A version 4 UUID from 16 random bytes, hyphenated and lower-case.
function uuidFromBytes(bytes) {
  const b = Array.from(bytes.slice(0, 16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = b.map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// ---------------------------------------------------------------------------------------------
// Canvas geometry. Regions live in image pixels; handles and hits on them in CSS pixels of the
// canvas, so a handle keeps its size at every zoom.

const MIN_SCALE = 0.05;
const MAX_SCALE = 8;
const HANDLE = 8;
const HANDLE_KEYS = Object.freeze(['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']);

function clampScale(scale) {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

// The zoom that shows the whole image in an area with a 20-pixel margin all round; a fit never
// enlarges an image beyond its own size.
function fitScale(areaW, areaH, imgW, imgH) {
  return clampScale(Math.min(1, (areaW - 40) / imgW, (areaH - 40) / imgH));
}

// "#rrggbb" with an opacity, as a CSS rgba() colour.
function withAlpha(hex, alpha) {
  const n = parseInt(hex.slice(1, 7), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
}

// The eight resize handles of a region, squares centred on its corners and edge midpoints.
function handleRects(region, scale) {
  const x0 = region.x * scale;
  const y0 = region.y * scale;
  const x1 = x0 + region.w * scale;
  const y1 = y0 + region.h * scale;
  const xm = (x0 + x1) / 2;
  const ym = (y0 + y1) / 2;
  const centres = {nw: [x0, y0], n: [xm, y0], ne: [x1, y0], e: [x1, ym],
    se: [x1, y1], s: [xm, y1], sw: [x0, y1], w: [x0, ym]};
  const rects = {};
  for (const key of HANDLE_KEYS) {
    const [cx, cy] = centres[key];
    rects[key] = {x: cx - HANDLE / 2, y: cy - HANDLE / 2, w: HANDLE, h: HANDLE};
  }
  return rects;
}

// The handle under a canvas point, each grown by 2 pixels so that a thin target is easy to
// take; the first in handle order wins where two overlap.
function handleAt(rects, sx, sy) {
  for (const key of HANDLE_KEYS) {
    const r = rects[key];
    if (sx >= r.x - 2 && sx <= r.x + r.w + 2 && sy >= r.y - 2 && sy <= r.y + r.h + 2) return key;
  }
  return null;
}

// The region under an image point: the one drawn last (on top) wins.
function regionAt(regions, px, py) {
  for (let i = regions.length - 1; i >= 0; --i) {
    const r = regions[i];
    if (px >= r.x && px <= r.x + r.w && py >= r.y && py <= r.y + r.h) return r;
  }
  return null;
}

// The rectangle after pulling one handle of `orig` to an image point. An edge pulled past the
// opposite one turns the region over; no side gets shorter than 2 pixels.
function resizeRect(orig, key, px, py) {
  let x0 = orig.x;
  let y0 = orig.y;
  let x1 = orig.x + orig.w;
  let y1 = orig.y + orig.h;
  if (key.includes('w')) x0 = px;
  if (key.includes('e')) x1 = px;
  if (key.includes('n')) y0 = py;
  if (key.includes('s')) y1 = py;
  return {
    x: Math.min(x0, x1), y: Math.min(y0, y1),
    w: Math.max(2, Math.abs(x1 - x0)), h: Math.max(2, Math.abs(y1 - y0)),
  };
}

// The sweep's position for the share of its time gone by: it leaves fast and lands softly.
function sweepEase(raw) {
  return 1 - Math.pow(1 - raw, 2.2);
}

// ---------------------------------------------------------------------------------------------
// Export names

const IMAGE_ENDING = /\.(png|jpe?g)$/i;

// The suggested file of an export: beside the source, or "Screenshot" for images that have no
// file of their own (their paths are "(clipboard)" and "(capture)").
function suggestedExportPath(path, nowMs) {
  const source = typeof path === 'string' && path !== '' && !path.startsWith('(') ? path : 'Screenshot';
  return `${source.replace(IMAGE_ENDING, '')}-redacted-${Math.floor(nowMs)}.png`;
}

// The encoder for a chosen file: only the name tells the page which one the user wants.
function exportFormat(path) {
  return /\.jpe?g$/i.test(path) ? 'jpeg' : 'png';
}

// The last part of a path, after its last "/" or "\".
function pathFileName(path) {
  const text = String(path);
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    ReviewDecisions, regionKey, deepEqual, reviewSummary, nudgeRegions,
    SEVERITY_RANK, severityRank, severityTag, groupRegions, chromeStrip,
    mask, bulletRun, shortValue, escapeHtml, fillPlaceholders, errorText,
    LANGUAGES, SHIPPED_LANGUAGES, matchSystemLanguage,
    UNDO_LIMIT, recordUndo, stepHistory, uuidFromBytes,
    MIN_SCALE, MAX_SCALE, HANDLE, HANDLE_KEYS, clampScale, fitScale, withAlpha, handleRects,
    handleAt, regionAt, resizeRect, sweepEase, suggestedExportPath, exportFormat, pathFileName,
  };
}
