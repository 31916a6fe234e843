// The canvas as drawn: overlays of each kind of region, selection and handles, the hacker
// scanlines, zoom and the device pixel ratio, the animation loop and the Space preview with its
// crossfade and cache. Pixels are read back from the canvas itself.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {launch} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {blend, close, frames, openWithImage, pixel, region, solidPng} from './canvas_fixture.mjs';

const BURN = [236, 138, 58];
const BURN_LIGHT = [242, 180, 131];
const KEEP = [70, 196, 110];

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
  await stop();
});

describe('overlays', () => {
  let s;
  const secret = region(20, 20, 120, 30, {severity: 'secret'});
  const identifier = region(20, 80, 120, 30);
  const contextual = region(200, 80, 120, 30,
      {severity: 'contextual', category: 'ipv4', category_display: 'IPv4 address'});
  const kept = region(20, 140, 120, 30, {is_protected: true});
  before(async () => {
    s = await openWithImage(browser, {regions: [secret, identifier, contextual, kept]});
    await frames(s);
  });
  after(() => s.close());

  test('each kind of region is tinted in its own colour where it lies', async () => {
    // [what, a point inside, expected colour]
    const cases = [
      ['secret', [80, 35], blend(BURN_LIGHT, 0.16)],
      ['identifier', [80, 95], blend(BURN, 0.11)],
      ['contextual', [260, 95], blend(BURN, 0.11)],
      ['protected', [80, 155], blend(KEEP, 0.15)],
      ['outside', [300, 250], [128, 128, 128]],
    ];
    for (const [what, [x, y], expected] of cases) {
      const colour = await pixel(s, x, y);
      assert.ok(close(colour, expected), `${what}: ${colour} is not ${expected}`);
    }
  });

  test('one selected region shows eight handles; two show outlines and no handles', async () => {
    await s.page.evaluate((id) => {
      state.selection = new Set([id]);
      selectionChanged();
    }, identifier.id);
    await frames(s);
    const {x, y, w, h} = identifier;
    const centres = [[x, y], [x + w / 2, y], [x + w, y], [x + w, y + h / 2],
      [x + w, y + h], [x + w / 2, y + h], [x, y + h], [x, y + h / 2]];
    // Two pixels off each centre, still inside the 8-pixel square and away from its white rim.
    for (const [cx, cy] of centres) {
      const colour = await pixel(s, cx + 2, cy + 2);
      assert.ok(close(colour, BURN), `handle at ${cx},${cy}: ${colour}`);
    }

    await s.page.evaluate((ids) => {
      state.selection = new Set(ids);
      selectionChanged();
    }, [identifier.id, secret.id]);
    await frames(s);
    const handleSpot = await pixel(s, x + w / 2 + 2, y - 3);
    assert.ok(!close(handleSpot, BURN), `no handle above the middle: ${handleSpot}`);
    // The selection outline: 2 pixels of near-white just outside the rectangle.
    for (const r of [identifier, secret]) {
      const rim = await pixel(s, r.x + 60, r.y - 1.5);
      assert.ok(rim.slice(0, 3).every((v) => v > 225), `outline of ${r.id}: ${rim}`);
    }
    await s.screenshot('canvas-selection');
  });

  test('the hacker theme lays a dark row every third pixel', async () => {
    await s.page.evaluate(() => applyTheme('hacker'));
    await frames(s);
    const rows = [];
    for (let y = 0; y <= 10; ++y) rows.push((await pixel(s, 380, y))[0]);
    const dark = Math.round(128 * 0.86);
    assert.deepEqual(rows.map((v) => (Math.abs(v - dark) <= 2 ? 'dark' : v)),
        ['dark', 128, 128, 'dark', 128, 128, 'dark', 128, 128, 'dark', 128]);
    await s.screenshot('canvas-hacker');
    await s.page.evaluate(() => applyTheme('midnight'));
  });
});

describe('zoom', () => {
  let s;
  before(async () => {
    s = await openWithImage(browser);
  });
  after(() => s.close());

  const scale = () => s.page.evaluate(() => state.scale);

  test('steps stop at 8 and 0.05; ten steps in from 1 give 8', async () => {
    // [scale before, how, scale after]
    const cases = [
      [7, () => s.page.click('#btn-zoom-in'), 8],
      [0.06, () => s.page.click('#btn-zoom-out'), 0.05],
      [1, () => s.page.keyboard.press('Control+Equal'), 1.25],
      [1, () => s.page.keyboard.press('Control+NumpadAdd'), 1.25],
      [1, () => s.page.keyboard.press('Control+Minus'), 0.8],
      [1, () => s.page.keyboard.press('Control+NumpadSubtract'), 0.8],
      [1, async () => {
        for (let i = 0; i < 10; ++i) await s.page.click('#btn-zoom-in');
      }, 8],
    ];
    for (const [from, how, expected] of cases) {
      await s.page.evaluate((v) => applyScale(v), from);
      await how();
      assert.ok(Math.abs(await scale() - expected) < 1e-9, `${from} → ${await scale()}, not ${expected}`);
    }
  });

  test('Ctrl+wheel zooms by 1.1 and a plain wheel leaves the zoom', async () => {
    await s.page.evaluate(() => applyScale(1));
    const box = await s.page.locator('#canvas').boundingBox();
    await s.page.mouse.move(box.x + 10, box.y + 10);
    await s.page.keyboard.down('Control');
    await s.page.mouse.wheel(0, -100);
    await s.page.keyboard.up('Control');
    await s.page.waitForFunction(() => state.scale !== 1);
    assert.ok(Math.abs(await scale() - 1.1) < 1e-9);
    await s.page.keyboard.down('Control');
    await s.page.mouse.wheel(0, 100);
    await s.page.keyboard.up('Control');
    await s.page.waitForFunction(() => Math.abs(state.scale - 1) < 1e-9);
    await s.page.mouse.wheel(0, -100);
    await frames(s);
    assert.ok(Math.abs(await scale() - 1) < 1e-9);
  });

  test('the backing store follows the device pixel ratio; CSS size the zoom', async () => {
    const sizes = await s.page.evaluate(() => {
      Object.defineProperty(window, 'devicePixelRatio', {value: 2, configurable: true});
      applyScale(0.333);
      const c = document.getElementById('canvas');
      return [c.style.width, c.style.height, c.width, c.height, c.getContext('2d').getTransform().a];
    });
    // 400 × 0.333 = 133.2 and 300 × 0.333 = 99.9
    assert.deepEqual(sizes, ['133px', '100px', 266, 200, 2]);
  });

  test('Fit, Ctrl+0 and a window resize fit the image again', async () => {
    const fitted = () => s.page.evaluate(() => {
      const area = document.getElementById('canvas-scroll');
      return fitScale(area.clientWidth, area.clientHeight, state.imgW, state.imgH);
    });
    await s.page.evaluate(() => applyScale(3));
    await s.page.click('#btn-zoom-fit');
    assert.equal(await scale(), await fitted());
    await s.page.evaluate(() => applyScale(3));
    await s.page.keyboard.press('Control+Digit0');
    assert.equal(await scale(), await fitted());
    await s.page.setViewportSize({width: 900, height: 500});
    await s.page.waitForFunction(() => state.scale < 1);
    assert.equal(await scale(), await fitted());
  });
});

describe('the animation loop', () => {
  const idle = (s) => s.page.evaluate(() => !frameRequested && lastFrame === 0);

  test('stops once nothing moves: protected regions only, or reduced motion', async () => {
    const cases = [
      ['protected only', {regions: [region(10, 10, 50, 50, {is_protected: true})]}],
      ['no regions', {}],
      ['reduced motion', {regions: [region(10, 10, 50, 50)], reducedMotion: 'reduce'}],
    ];
    for (const [what, options] of cases) {
      const s = await openWithImage(browser, options);
      try {
        await frames(s);
        await frames(s);
        const phase = await s.page.evaluate(() => state.dashPhase);
        assert.ok(await idle(s), `${what}: the loop still runs`);
        await s.page.evaluate(() => requestFrame());
        await frames(s);
        assert.ok(await idle(s), `${what}: the loop restarted for good`);
        if (options.reducedMotion) {
          assert.equal(await s.page.evaluate(() => state.dashPhase), phase, 'the dashes moved');
        }
      } finally {
        await s.close();
      }
    }
  });

  test('marching dashes keep it running; a scan line moves even under reduced motion', async () => {
    const marching = await openWithImage(browser, {regions: [region(10, 10, 50, 50)]});
    try {
      const before = await marching.page.evaluate(() => state.dashPhase);
      // A step of the march waits longer than a display frame.
      await marching.page.waitForFunction((phase) => state.dashPhase !== phase, before,
          {timeout: 2000});
      assert.equal(await marching.page.evaluate(() => frameRequested), true);
    } finally {
      await marching.close();
    }

    const s = await openWithImage(browser, {reducedMotion: 'reduce'});
    try {
      await s.hold('analyze');
      await s.page.evaluate(() => {
        runPipeline();
      });
      await frames(s);
      const first = await s.page.evaluate(() => state.scanPhase);
      await frames(s);
      assert.ok(await s.page.evaluate(() => state.scanPhase) !== first, 'the scan line stands still');
      assert.equal(await s.page.evaluate(() => state.dashPhase), 0);
      await s.release('analyze');
      await s.settle();
      await frames(s);
      await frames(s);
      assert.ok(await idle(s));
    } finally {
      await s.close();
    }
  });
});

describe('the Space preview', () => {
  test('fades the burned pixels in over 150 ms and out after the release', async () => {
    const r = region(20, 20, 120, 30);
    const s = await openWithImage(browser, {regions: [r], clock: true});
    try {
      await s.setAnswer('burn_preview', await solidPng(s, 400, 300, '#000'));
      await s.page.keyboard.down('Space');
      await s.settle();
      const progress = () => s.page.evaluate(() => state.burnProgress);
      await s.page.clock.runFor(70);
      const mid = await progress();
      assert.ok(mid > 0.2 && mid < 0.8, `half way: ${mid}`);
      await s.page.clock.runFor(100);
      assert.equal(await progress(), 1);
      // Fully burned: the black of the preview, no tint of the overlay.
      assert.deepEqual((await pixel(s, 80, 35)).slice(0, 3), [0, 0, 0]);
      await s.page.keyboard.up('Space');
      await s.page.clock.runFor(170);
      assert.equal(await progress(), 0);
      assert.ok(close(await pixel(s, 80, 35), blend(BURN, 0.11)));
    } finally {
      await s.close();
    }
  });

  test('is made once per region list, again after an edit, and cancelled by an early release', async () => {
    const r = region(20, 20, 120, 30);
    const s = await openWithImage(browser, {regions: [r]});
    try {
      await s.setAnswer('burn_preview', await solidPng(s, 400, 300, '#000'));
      const previews = async () => (await s.callsOf('burn_preview')).length;
      // Held until the preview shows and let go until it has faded out: a press whose bitmap is
      // still being decoded when the next one starts would turn the preview on during that one.
      const tap = async () => {
        await s.page.keyboard.down('Space');
        await s.page.waitForFunction(() => state.burnTarget === 1);
        await s.page.keyboard.up('Space');
        await s.page.waitForFunction(() => state.burnProgress === 0);
      };
      await tap();
      await tap();
      assert.equal(await previews(), 1);
      const args = (await s.callsOf('burn_preview'))[0];
      assert.deepEqual(args, {revision: 7, regions: await s.page.evaluate(() => state.regions)});

      await s.page.evaluate((id) => {
        state.selection = new Set([id]);
        selectionChanged();
      }, r.id);
      await s.page.keyboard.press('ArrowRight');
      await tap();
      assert.equal(await previews(), 2);

      // Held down with auto-repeat, then released before the bitmap arrives.
      await s.page.keyboard.press('ArrowRight');
      await s.hold('burn_preview');
      await s.page.keyboard.down('Space');
      await s.page.keyboard.down('Space');
      await s.page.keyboard.up('Space');
      await s.settle();
      assert.equal((await s.held('burn_preview')).length, 1);
      await s.release('burn_preview');
      // The bitmap has arrived and is kept; the frames give a wrongly started fade its chance.
      await s.page.waitForFunction(() => state.burned !== null && state.burned.key === burnKey());
      await frames(s);
      assert.deepEqual(await s.page.evaluate(() => [state.burnTarget, state.burnProgress]), [0, 0]);

      // A press let go early whose bitmap arrives during a later press, after an edit, leaves
      // that press to its own bitmap.
      await s.page.keyboard.press('ArrowRight');
      await s.page.keyboard.down('Space');
      await s.page.keyboard.up('Space');
      await s.page.keyboard.press('ArrowRight');
      await s.page.keyboard.down('Space');
      await s.settle();
      const pending = (await s.held('burn_preview')).filter((h) => !h.released);
      assert.equal(pending.length, 2);
      await s.release('burn_preview', pending[0].index);
      await s.settle();
      await frames(s);
      assert.equal(await s.page.evaluate(() => state.burnTarget), 0,
                   'an earlier press started the preview');
      await s.release('burn_preview', pending[1].index);
      await s.page.waitForFunction(() => state.burnTarget === 1);
      await s.page.keyboard.up('Space');
    } finally {
      await s.close();
    }
  });

  test('a failed preview changes nothing and says nothing', async () => {
    const s = await openWithImage(browser, {regions: [region(20, 20, 120, 30)]});
    try {
      await s.setAnswer('burn_preview', {error: 'Image changed'});
      const status = await s.page.textContent('#status-line');
      await s.page.keyboard.down('Space');
      await s.settle();
      await frames(s);
      assert.deepEqual(await s.page.evaluate(() => [state.burnTarget, state.burned]), [0, null]);
      assert.equal(await s.page.textContent('#status-line'), status);
      await s.page.keyboard.up('Space');
    } finally {
      await s.close();
    }
  });
});
