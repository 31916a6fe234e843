// Shared pieces of the editor page tests (ui/tests/editor_*.test.mjs): a tiny PNG encoder and
// decoder, region records and scripted answers, and page helpers that wait for the page's state
// instead of for time.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {crc32, deflateSync, inflateSync} from 'node:zlib';

import {openPage} from './harness/page.mjs';

// ---- PNG -----------------------------------------------------------------------------------

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGB PNG of width × height whose pixel (x, y) is colour(x, y) = [r, g, b].
export function encodePng(width, height, colour) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; ++y) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; ++x) raw.set(colour(x, y), row + 1 + x * 3);
  }
  return Buffer.concat([PNG_SIGNATURE, chunk('IHDR', header), chunk('IDAT', deflateSync(raw)),
                        chunk('IEND', Buffer.alloc(0))]);
}

export function pngDataUrl(width, height, colour) {
  return `data:image/png;base64,${encodePng(width, height, colour).toString('base64')}`;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Decodes an 8-bit, non-interlaced grey, RGB, grey+alpha or RGBA PNG (what screenshots are):
// {width, height, channels, pixels} with the unfiltered samples row by row.
export function decodePng(png) {
  assert.ok(png.subarray(0, 8).equals(PNG_SIGNATURE), 'not a PNG');
  let offset = 8;
  let header = null;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('ascii', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') header = body;
    else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    offset += 12 + length;
  }
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const [depth, colourType, , , interlace] = header.subarray(8, 13);
  const channels = {0: 1, 2: 3, 4: 2, 6: 4}[colourType];
  assert.ok(depth === 8 && channels && interlace === 0,
            `unsupported PNG: depth ${depth}, colour type ${colourType}, interlace ${interlace}`);
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    assert.ok(filter <= 4, `bad PNG filter ${filter}`);
    const inAt = y * (stride + 1) + 1;
    const out = y * stride;
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? pixels[out + i - channels] : 0;
      const b = y > 0 ? pixels[out - stride + i] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        predictor = paeth(a, b, i >= channels && y > 0 ? pixels[out - stride + i - channels] : 0);
      }
      pixels[out + i] = (raw[inAt + i] + predictor) & 0xff;
    }
  }
  return {width, height, channels, pixels};
}

// [r, g, b] of pixel (x, y) of a decoded PNG.
export function pixelAt(image, x, y) {
  const at = (y * image.width + x) * image.channels;
  if (image.channels < 3) return [image.pixels[at], image.pixels[at], image.pixels[at]];
  return [image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]];
}

export function distinctColours(image) {
  const seen = new Set();
  const {pixels, channels} = image;
  for (let at = 0; at < pixels.length; at += channels) {
    let key = 0;
    for (let k = 0; k < channels; ++k) key = key * 256 + pixels[at + k];
    seen.add(key);
  }
  return seen.size;
}

// ---- records and answers -------------------------------------------------------------------

export const PROFILES = [
  {id: 'pentest', name: 'Pentest Report', suggest_chrome_scrub: false},
  {id: 'client', name: 'Client Demo', suggest_chrome_scrub: true},
];

export const PRESETS = [
  {id: 'top', title: 'Top Panel', x: 0, y: 0, w: 40, h: 3},
  {id: 'title', title: 'Title Bar', x: 0, y: 0, w: 40, h: 4},
];

// A loader answer for a small image of its own colours; `revision` tells two loads apart.
export function loaded(revision, path = `/tmp/shot-${revision}.png`) {
  return {
    revision,
    width: 40,
    height: 30,
    data_url: pngDataUrl(40, 30, (x, y) => [x * 6, y * 8, (revision * 50) % 256]),
    path,
  };
}

// A detected region; `fields` overrides the defaults.
export function detection(id, fields) {
  return {
    id, x: 2, y: 2, w: 20, h: 6,
    style: {kind: 'solid', fill: 'black'},
    label: null, category: 'email', category_display: 'Email Address',
    severity: 'identifier', value: null, is_protected: false,
    ...fields,
  };
}

// An `analyze` answer (a function run in the page) with `regions` less those whose value the
// request allowlists, the way the native side leaves allowlisted values out.
export function analyzeAnswer(regions) {
  // eslint-disable-next-line no-new-func
  return new Function('args', `
    const allowed = new Set(args.allowlist || []);
    return ${JSON.stringify(regions)}.filter((r) => !allowed.has(r.value));`);
}

// What every page needs to start quietly: nothing pending, models present, two profiles.
export const QUIET_START = Object.freeze({
  take_pending_open: null,
  ocr_ready: true,
  profiles: PROFILES,
  set_tray_labels: null,
  chrome_scrub_presets: PRESETS,
  show_open_dialog: '/tmp/shot-1.png',
});

export function dictionary(code) {
  return JSON.parse(readFileSync(new URL(`../i18n/${code}.json`, import.meta.url), 'utf8'));
}

// ---- page helpers --------------------------------------------------------------------------

// Opens the page with QUIET_START under `options.answers`, waits for the start sequence to end
// (its last call), runs `body(session)`, and fails when the page threw or met the content
// security policy on the way. (That the policy refuses an inline script is page_smoke's.)
export async function withPage(browser, options, body) {
  const {answers = {}, ...rest} = options;
  const s = await openPage(browser, {...rest, answers: {...QUIET_START, ...answers}});
  try {
    await startEnded(s);
    await body(s);
    await s.settle();
    assert.deepEqual(s.errors.map(String), [], 'the page threw');
    await s.assertNoCspViolations();
  } finally {
    await s.close();
  }
}

// The start sequence ends with its last call; the answers still on their way (the profiles, the
// tray labels) are delivered before this returns.
async function startEnded(s) {
  await s.page.waitForFunction(() => window.__stub.calls.some(
      (c) => c.cmd === 'ocr_ready' || c.cmd === 'open_image'));
  await s.settle();
}

// Reloads the page as a new start would and waits for that start to end.
export async function reloadPage(s) {
  await s.page.reload();
  await startEnded(s);
}

export function text(s, selector) {
  return s.page.$eval(selector, (node) => node.textContent);
}

// Waits until the text of `selector` equals `expected`; on a timeout, fails with the text seen.
export async function waitText(s, selector, expected) {
  try {
    const handle = await s.page.waitForFunction(
        ([sel, want]) => document.querySelector(sel)?.textContent === want, [selector, expected]);
    await handle.dispose();
  } catch (error) {
    const seen = await s.page.$eval(selector, (n) => n.textContent).catch(() => '(no element)');
    assert.equal(seen, expected, `${selector} never showed the expected text`);
    throw error;
  }
}

// Waits until the scan that the newest `analyze` request started has been answered and handled.
export async function waitScanned(s, count) {
  await s.waitForCall('analyze', count);
  await s.page.waitForFunction(() => document.getElementById('spinner').hidden);
  await s.settle();
}

// Loads an image through the Open… button and waits for its first scan.
export async function openThroughButton(s, path = '/tmp/shot-1.png') {
  const before = (await s.callsOf('analyze')).length;
  await s.setAnswer('show_open_dialog', path);
  await s.page.click('#btn-open');
  await waitScanned(s, before + 1);
}

// The regions list as rows of what it shows: group heads as ['group', title, count, removeAll]
// and region rows as ['row', tag, name, value, ariaLabel, locked, selected].
export function listed(s) {
  return s.page.$$eval('#region-list > *', (nodes) => nodes.map((n) => {
    const q = (sel) => n.querySelector(sel)?.textContent ?? null;
    if (n.classList.contains('group-head')) {
      return ['group', q('.group-title'), q('.group-count'), q('.remove-all')];
    }
    if (n.classList.contains('region-row')) {
      return ['row', q('.tag'), q('.row-name'), q('.row-value'), n.getAttribute('aria-label'),
              !!n.querySelector('.lock-icon'), n.classList.contains('selected')];
    }
    return ['other', n.textContent];
  }));
}
