// Frames at rest: the scaled image is kept between frames and a frame in which only the dashes
// moved redraws only the outlines, yet every frame shows the pixels of a whole repaint that
// scales the image afresh. The reference below is that whole repaint, drawn with the page's
// own overlay helpers; the canvas is compared with it byte for byte.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {launch, openPage} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {QUIET, region} from './canvas_fixture.mjs';

const WIDTH = 420;
const HEIGHT = 300;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
  await stop();
});

// A PNG data URL with detail in every pixel (stripes, a gradient and a checker), so that a
// scaled copy that differs from scaling afresh shows; `seed` makes a second, different image.
function patternPng(s, seed) {
  return s.page.evaluate(async ([w, h, k]) => {
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    const data = g.createImageData(w, h);
    for (let y = 0; y < h; ++y) {
      for (let x = 0; x < w; ++x) {
        const i = 4 * (y * w + x);
        data.data[i] = (x * 7 + y * k) % 256;
        data.data[i + 1] = ((x ^ y) * 5 + k) % 256;
        data.data[i + 2] = ((x >> 2) + (y >> 2)) % 2 ? 230 : 20;
        data.data[i + 3] = 255;
      }
    }
    g.putImageData(data, 0, 0);
    const blob = await c.convertToBlob({type: 'image/png'});
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsDataURL(blob);
    });
  }, [WIDTH, HEIGHT, seed]);
}

async function openPatterned(regions, seed = 3, options = {}) {
  const s = await openPage(browser, {...options, answers: QUIET});
  await s.settle();
  await loadPatterned(s, regions, seed);
  return s;
}

async function loadPatterned(s, regions, seed) {
  const dataUrl = await patternPng(s, seed);
  await s.setAnswer('open_image',
      {revision: 7 + seed, width: WIDTH, height: HEIGHT, path: '/tmp/p.png', data_url: dataUrl});
  await s.setAnswer('analyze', regions);
  await s.page.evaluate(() => openPath('/tmp/p.png'));
  await s.settle();
}

// In the page: draws the whole frame by scaling the image afresh (the reference), then the
// page's own frames: a whole repaint, and a repaint after the dashes alone moved there from
// another phase. Answers, per phase, how many bytes of each differ from the reference.
function compareAtPhases(s, phases) {
  return s.page.evaluate((list) => {
    const reference = () => {
      const W = state.imgW * state.scale;
      const H = state.imgH * state.scale;
      const sweeping = state.sweep >= 0;
      const sweepX = W * Math.max(0, state.sweep);
      const burned = state.burned ? state.burned.img : null;
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.restore();
      ctx.save();
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(state.img, 0, 0, W, H);
      if (burned && state.burnProgress > 0) {
        ctx.globalAlpha = state.burnProgress;
        ctx.drawImage(burned, 0, 0, W, H);
        ctx.globalAlpha = 1;
      }
      if (sweeping && burned) {
        ctx.save();
        ctx.beginPath();
        ctx.rect(0, 0, sweepX, H);
        ctx.clip();
        ctx.drawImage(burned, 0, 0, W, H);
        ctx.restore();
      }
      const overlayAlpha = burned ? 1 - state.burnProgress : 1;
      if (overlayAlpha > 0.01) {
        ctx.save();
        ctx.globalAlpha = overlayAlpha;
        if (sweeping) {
          ctx.beginPath();
          ctx.rect(sweepX, 0, W - sweepX, H);
          ctx.clip();
        }
        for (const r of state.regions) drawOverlay(r);
        if (state.drag && state.drag.kind === 'draw') drawRubberBand(state.drag);
        ctx.restore();
      }
      if (sweeping) drawBand(sweepX, W, H);
      if (state.processing) drawScanLine(W, H);
      if (document.documentElement.getAttribute('data-theme') === 'hacker') {
        ctx.fillStyle = 'rgba(0,0,0,0.14)';
        for (let y = 0; y < H; y += 3) ctx.fillRect(0, y, W, 1);
      }
      ctx.restore();
    };
    const pixels = () => ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    // How many bytes differ, and the canvas pixel of the first one.
    const differing = (a, b) => {
      let n = 0;
      let first = null;
      for (let i = 0; i < a.length; ++i) {
        if (a[i] === b[i]) continue;
        if (n++ === 0) first = [(i >> 2) % canvas.width, Math.floor((i >> 2) / canvas.width)];
      }
      return n ? `${n} bytes, the first at ${first}` : 'nothing';
    };
    const out = [];
    for (const phase of list) {
      state.dashPhase = phase;
      reference();
      const expected = pixels();

      repaintAll = true;
      render();
      const whole = differing(pixels(), expected);

      state.dashPhase = (phase + 3.7) % 10;
      repaintAll = true;
      render();
      state.dashPhase = phase;
      render();
      const dashesOnly = differing(pixels(), expected);
      out.push({phase, whole, dashesOnly});
    }
    return out;
  }, phases);
}

function assertSame(results, what) {
  for (const {phase, whole, dashesOnly} of results) {
    assert.equal(whole, 'nothing', `${what}, phase ${phase}: a whole repaint differs`);
    assert.equal(dashesOnly, 'nothing', `${what}, phase ${phase}: a repaint of the dashes differs`);
  }
}

describe('a frame at rest', () => {
  const secret = region(20, 20, 150, 30, {severity: 'secret'});
  const identifier = region(40, 70, 120, 24);
  // Overlaps the identifier, so one outline's glow falls on another region.
  const contextual = region(150, 80, 110, 40, {severity: 'contextual'});
  const kept = region(20, 140, 130, 40, {is_protected: true});
  // Reaches past the right and bottom edges: moves are not clamped to the image.
  const edge = region(380, 260, 80, 70);
  const big = region(200, 150, 180, 100);
  let s;
  before(async () => {
    s = await openPatterned([secret, identifier, contextual, kept, edge, big]);
  });
  after(() => s.close());

  const select = (ids) => s.page.evaluate((list) => {
    state.selection = new Set(list);
    selectionChanged();
  }, ids);

  test('shows the pixels of a whole repaint at every phase and zoom', async () => {
    const phases = [0, 2.5, 6.25, 9.9];
    // [what, device pixel ratio, scale, theme, selected ids]
    const cases = [
      ['at scale 1', 1, 1, 'midnight', []],
      ['one region selected, with handles', 1, 1, 'midnight', [identifier.id]],
      ['two selected', 1, 1, 'midnight', [secret.id, contextual.id]],
      ['a protected area selected', 1, 1, 'midnight', [kept.id]],
      ['zoomed in at pixel ratio 2', 2, 1.37, 'midnight', [big.id]],
      ['zoomed out to a fraction of a pixel', 1, 0.613, 'midnight', [edge.id]],
      ['zoomed out at pixel ratio 1.5', 1.5, 0.45, 'midnight', [secret.id]],
      ['the hacker theme', 1, 1.25, 'hacker', [contextual.id]],
    ];
    for (const [what, ratio, scale, theme, selected] of cases) {
      await s.page.evaluate(([r, z, t]) => {
        Object.defineProperty(window, 'devicePixelRatio', {value: r, configurable: true});
        applyTheme(t);
        applyScale(z);
      }, [ratio, scale, theme]);
      await select(selected);
      assertSame(await compareAtPhases(s, phases), what);
    }
  });

  test('while scanning and half-way through the preview it still repaints whole', async () => {
    await s.page.evaluate(() => {
      Object.defineProperty(window, 'devicePixelRatio', {value: 1, configurable: true});
      applyTheme('midnight');
      applyScale(1);
    });
    // [what, set-up in the page]
    const cases = [
      ['a scan line', () => {
        state.processing = true;
        state.scanPhase = 0.4;
      }],
      ['the burned bitmap half faded in', async () => {
        const c = document.createElement('canvas');
        c.width = state.imgW;
        c.height = state.imgH;
        c.getContext('2d').fillRect(30, 30, 200, 100);
        state.burned = {key: burnKey(), img: c};
        state.burnProgress = 0.5;
        state.burnTarget = 0.5;
      }],
    ];
    for (const [what, setUp] of cases) {
      await s.page.evaluate(setUp);
      try {
        assertSame(await compareAtPhases(s, [1.5, 8]), what);
      } finally {
        await s.page.evaluate(() => {
          state.processing = false;
          state.burned = null;
          state.burnProgress = 0;
          state.burnTarget = 0;
          requestFrame();
        });
      }
    }
  });
});

describe('repainting only the outlines', () => {
  const outlined = region(100, 100, 200, 100);
  let s;
  before(async () => {
    s = await openPatterned([outlined]);
  });
  after(() => s.close());

  // The two marked canvas pixels: one far from the region, and one on its top edge, where the
  // dashes run (image pixels).
  const MARKS = [[20, 260], [150, 100]];

  // Marks both pixels in magenta, lets `change` run in the page and the loop take two steps, and
  // answers which marks are still there.
  const marksAfter = async (change) => {
    await s.page.evaluate(async (marks) => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = '#ff00ff';
      for (const [x, y] of marks) {
        const at = [x, y].map((v) => Math.floor(v * state.scale * ratio));
        ctx.fillRect(at[0], at[1], 1, 1);
      }
      ctx.restore();
    }, MARKS);
    await s.page.evaluate(change);
    return s.page.evaluate(async (marks) => {
      // At least one of the two steps is a step of the march alone.
      for (let i = 0; i < 2; ++i) {
        const phase = state.dashPhase;
        while (state.dashPhase === phase) await new Promise((resolve) => setTimeout(resolve, 5));
      }
      const ratio = canvas.width / canvas.getBoundingClientRect().width;
      const [away, onEdge] = marks.map(([x, y]) => {
        const d = ctx.getImageData(Math.floor(x * state.scale * ratio),
            Math.floor(y * state.scale * ratio), 1, 1).data;
        return d[0] === 255 && d[1] === 0 && d[2] === 255;
      });
      return {away, onEdge};
    }, MARKS);
  };

  test('a step of the march leaves the rest of the canvas alone', async () => {
    assert.deepEqual(await marksAfter(() => {}), {away: true, onEdge: false});
  });

  test('any other change repaints the whole canvas', async () => {
    // [what changed]
    const cases = [
      ['selection', () => {
        state.selection = new Set();
        selectionChanged();
      }],
      ['region', () => {
        state.regions[0].x += 0.5;
        regionsChanged();
      }],
      ['zoom', () => applyScale(state.scale)],
      ['theme', () => applyTheme('daylight')],
      ['a region moved behind the page\'s back', () => {
        state.regions[0].w += 1;
      }],
    ];
    for (const [what, change] of cases) {
      assert.deepEqual(await marksAfter(change), {away: false, onEdge: false}, what);
    }
  });

  test('a new image of the same size is scaled afresh', async () => {
    await loadPatterned(s, [outlined], 11);
    assertSame(await compareAtPhases(s, [4]), 'the second image');
  });
});

// Few steps keep the editor at rest cheap, yet each stays short enough to read as a crawl.
test('the dashes march 18 pixels a second in even steps of at most 1.5 pixels', async () => {
  const s = await openPatterned([region(100, 100, 200, 100)], 3, {clock: true});
  try {
    await s.page.clock.runFor(200);
    const read = () => s.page.evaluate(() => [lastFrame, state.dashPhase, window.__phases || []]);
    await s.page.evaluate(() => {
      const original = window.render;
      window.__phases = [];
      window.render = () => {
        window.__phases.push(state.dashPhase);
        original();
      };
    });
    const [t0, p0] = await read();
    await s.page.clock.runFor(2000);
    const [t1, p1, phases] = await read();
    const travelled = (p1 - p0 + 10) % 10;
    assert.ok(Math.abs(travelled - (0.018 * (t1 - t0)) % 10) < 1e-6,
        `${travelled} pixels in ${t1 - t0} ms`);
    assert.ok(phases.length >= 22 && phases.length <= 26, `${phases.length} steps in 2 s`);
    const all = [p0, ...phases];
    for (let i = 1; i < all.length; ++i) {
      const step = (all[i] - all[i - 1] + 10) % 10;
      assert.ok(step > 1.2 && step <= 1.5 + 1e-9, `a step of ${step} pixels`);
    }
  } finally {
    await s.close();
  }
});
