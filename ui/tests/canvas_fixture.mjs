// Shared by the canvas and export tests: a page with a plain grey image loaded, regions made to
// order, and ways to read the canvas and to point at image pixels.
import {openPage} from './harness/page.mjs';

export const GREY = [128, 128, 128];
export const IMAGE = Object.freeze({width: 400, height: 300, path: '/home/user/shots/Shot.JPG'});

// What the page asks for at start, answered so that nothing fails on its own.
export const QUIET = Object.freeze({
  take_pending_open: null,
  ocr_ready: true,
  set_tray_labels: null,
  profiles: [{id: 'pentest-report', name: 'Pentest Report'}],
  chrome_scrub_presets: [],
  analyze: [],
});

let serial = 0;

// A region record as the native side sends it; `extra` overrides any field.
export function region(x, y, w, h, extra = {}) {
  serial += 1;
  return {
    id: `00000000-0000-4000-8000-${String(serial).padStart(12, '0')}`,
    x, y, w, h,
    style: {kind: 'solid', fill: 'black'},
    label: null,
    category: 'email',
    category_display: 'Email address',
    severity: 'identifier',
    value: `v${serial}`,
    is_protected: false,
    ...extra,
  };
}

// A PNG data URL of one colour, made in the page.
export function solidPng(s, width, height, colour) {
  return s.page.evaluate(async ([w, h, c]) => {
    const canvas = new OffscreenCanvas(w, h);
    const g = canvas.getContext('2d');
    g.fillStyle = c;
    g.fillRect(0, 0, w, h);
    const blob = await canvas.convertToBlob({type: 'image/png'});
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsDataURL(blob);
    });
  }, [width, height, colour]);
}

// Opens the page with `options` (as openPage) and loads a grey image whose first scan finds
// `regions`. Answers given in options.answers win over the quiet defaults.
export async function openWithImage(browser, {regions = [], image = {}, ...options} = {}) {
  const s = await openPage(browser, {...options, answers: {...QUIET, ...(options.answers || {})}});
  await s.settle();
  await loadImage(s, {regions, ...image});
  return s;
}

export async function loadImage(s, {regions = [], width = IMAGE.width, height = IMAGE.height,
  path = IMAGE.path, revision = 7} = {}) {
  const dataUrl = await solidPng(s, width, height, '#808080');
  await s.setAnswer('open_image', {revision, width, height, path, data_url: dataUrl});
  await s.setAnswer('analyze', regions);
  await s.page.evaluate((p) => openPath(p), path);
  await s.settle();
}

// Lets the page draw: two animation frames on the real clock, or 50 ms of a fake one.
export async function frames(s, fakeClock = false) {
  if (fakeClock) {
    await s.page.clock.runFor(50);
    return;
  }
  await s.page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The canvas pixel [r, g, b, a] at a point in CSS pixels of the canvas.
export function pixel(s, x, y) {
  return s.page.evaluate(([px, py]) => {
    const c = document.getElementById('canvas');
    const ratio = c.width / c.getBoundingClientRect().width;
    return Array.from(c.getContext('2d').getImageData(Math.floor(px * ratio), Math.floor(py * ratio), 1, 1).data);
  }, [x, y]);
}

// The viewport point over an image pixel.
export async function client(s, ix, iy) {
  const [left, top, scale] = await s.page.evaluate(() => {
    const box = document.getElementById('canvas').getBoundingClientRect();
    return [box.left, box.top, state.scale];
  });
  return {x: left + ix * scale, y: top + iy * scale};
}

// A press at one image point, moves through the others, and a release at the last.
export async function drag(s, points, {modifiers = []} = {}) {
  for (const m of modifiers) await s.page.keyboard.down(m);
  const [first, ...rest] = points;
  let p = await client(s, ...first);
  await s.page.mouse.move(p.x, p.y);
  await s.page.mouse.down();
  for (const point of rest) {
    p = await client(s, ...point);
    await s.page.mouse.move(p.x, p.y, {steps: 2});
  }
  await s.page.mouse.up();
  for (const m of modifiers) await s.page.keyboard.up(m);
}

export function regions(s) {
  return s.page.evaluate(() => state.regions);
}

export function close(colour, expected, tolerance = 4) {
  return expected.every((v, i) => Math.abs(colour[i] - v) <= tolerance);
}

// The colour of `over` at opacity `alpha` over grey.
export function blend(over, alpha, under = GREY) {
  return over.map((v, i) => Math.round(under[i] * (1 - alpha) + v * alpha));
}
