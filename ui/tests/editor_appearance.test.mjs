// Themes and side panels: chosen in the page, stored, and restored at the next start. The status
// bar keeps long texts readable.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launch, openPage} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {QUIET, openWithImage, solidPng} from './canvas_fixture.mjs';
import {
  decodePng, distinctColours, pixelAt, reloadPage, waitText, withPage,
} from './editor_support.mjs';

// Per theme: the shapes of its icon, and the colours of the canvas area and of a panel.
const THEMES = {
  midnight: {
    icon: ['path M12.5 10.2A5.5 5.5 0 0 1 5.8 3.5a5.5 5.5 0 1 0 6.7 6.7Z'],
    canvas: [0x0c, 0x0d, 0x10],
    panel: [0x15, 0x16, 0x1b],
  },
  daylight: {
    icon: ['circle', 'path M8 1.5v1.8M8 12.7v1.8M1.5 8h1.8M12.7 8h1.8M3.4 3.4l1.3 1.3M11.3 ' +
           '11.3l1.3 1.3M3.4 12.6l1.3-1.3M11.3 4.7l1.3-1.3'],
    canvas: [0xf1, 0xf1, 0xf4],
    panel: [0xfb, 0xfb, 0xfc],
  },
  hacker: {
    icon: ['rect', 'path m4.5 6 2 2-2 2M8 10.5h3.5'],
    canvas: [0, 0, 0],
    panel: [0x05, 0x06, 0x06],
  },
};

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await stop();
});

function themeState(s) {
  return s.page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    icon: Array.from(document.getElementById('theme-icon').children, (c) =>
      (c.getAttribute('d') ? `${c.tagName} ${c.getAttribute('d')}` : c.tagName)),
    ticks: Array.from(document.querySelectorAll('[data-theme-choice]'), (item) => [
      item.getAttribute('data-theme-choice'), item.querySelector('.tick').textContent,
      item.getAttribute('aria-checked')]),
    stored: localStorage.getItem('veilmark.theme'),
    menu: !document.getElementById('appearance-menu').hidden,
  }));
}

function expectedTheme(id, stored) {
  return {
    theme: id,
    icon: THEMES[id].icon,
    ticks: Object.keys(THEMES).map((t) => (t === id ? [t, '✓', 'true'] : [t, '', 'false'])),
    stored,
    menu: false,
  };
}

// Where a screenshot shows the canvas area's and the regions panel's own background.
function backgroundPoints(s) {
  return s.page.evaluate(() => {
    const area = document.getElementById('canvas-wrap').getBoundingClientRect();
    const panel = document.getElementById('regions').getBoundingClientRect();
    return {canvas: [Math.round(area.x + 10), Math.round(area.y + 10)],
            panel: [Math.round(panel.x + 3), Math.round(panel.y + panel.height / 2)]};
  });
}

function near(actual, expected) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= 2);
}

test('each theme from the appearance menu, drawn and stored', async () => {
  await withPage(browser, {}, async (s) => {
    assert.deepEqual(await themeState(s), expectedTheme('midnight', null));
    const points = await backgroundPoints(s);
    const shots = [];
    // Midnight last: choosing the active theme again keeps it and stores it.
    for (const id of ['daylight', 'hacker', 'midnight', 'midnight']) {
      await s.page.click('#btn-appearance');
      assert.equal((await themeState(s)).menu, true);
      await s.page.click(`[data-theme-choice="${id}"]`);
      assert.deepEqual(await themeState(s), expectedTheme(id, id));

      const png = await s.screenshot(`editor-theme-${id}`);
      const image = decodePng(png);
      assert.ok(distinctColours(image) > 16, `${id}: ${distinctColours(image)} colours`);
      const canvas = pixelAt(image, ...points.canvas);
      const panel = pixelAt(image, ...points.panel);
      assert.ok(near(canvas, THEMES[id].canvas), `${id} canvas area ${canvas}`);
      assert.ok(near(panel, THEMES[id].panel), `${id} panel ${panel}`);
      shots.push(png);
    }
    assert.equal(new Set(shots.slice(0, 3).map((p) => p.toString('base64'))).size, 3,
                 'the three themes look alike');
    assert.ok(shots[2].equals(shots[3]), 'choosing the active theme again changed the page');

    await s.page.evaluate(() => localStorage.setItem('veilmark.theme', 'hacker'));
    await reloadPage(s);
    assert.deepEqual(await themeState(s), expectedTheme('hacker', 'hacker'));
    await s.page.evaluate(() => localStorage.setItem('veilmark.theme', 'neon'));
    await reloadPage(s);
    assert.deepEqual(await themeState(s), expectedTheme('midnight', 'neon'));
  });
});

test('the appearance menu closes outside its wrapper only', async () => {
  await withPage(browser, {}, async (s) => {
    const open = () => s.page.$eval('#appearance-menu', (n) => !n.hidden);
    await s.page.click('#btn-appearance');
    assert.equal(await open(), true);
    await s.page.click('#appearance-menu label');
    await s.page.selectOption('#language-select', 'en');
    assert.equal(await open(), true, 'clicks inside the menu close it');
    await s.page.click('#btn-appearance');
    assert.equal(await open(), false, 'its button does not close it');
    await s.page.click('#btn-appearance');
    await s.page.click('#canvas-wrap', {position: {x: 10, y: 10}});
    assert.equal(await open(), false, 'a click outside leaves it open');
  });
});

function panels(s) {
  return s.page.evaluate(() => Object.fromEntries(
      [['regions', 'btn-toggle-regions'], ['inspector', 'btn-toggle-inspector']].map(([id, b]) => {
        const panel = document.getElementById(id);
        const button = document.getElementById(b);
        return [id, {
          shown: !panel.hidden && panel.getClientRects().length > 0,
          on: button.classList.contains('on'),
          stored: localStorage.getItem(`veilmark.panel.${id}`),
        }];
      })));
}

test('the panel buttons and Ctrl+Alt+I hide and show the panels; the choice outlives a reload', async () => {
  await withPage(browser, {}, async (s) => {
    const both = (regions, inspector) => ({regions, inspector});
    const shown = (stored = null) => ({shown: true, on: true, stored});
    const hidden = {shown: false, on: false, stored: 'hidden'};
    assert.deepEqual(await panels(s), both(shown(), shown()));
    const canvasWidth = () => s.page.$eval('#canvas-wrap', (n) => n.getBoundingClientRect().width);
    const width = await canvasWidth();

    await s.page.click('#btn-toggle-regions');
    assert.deepEqual(await panels(s), both(hidden, shown()));
    await s.page.click('#btn-toggle-inspector');
    assert.deepEqual(await panels(s), both(hidden, hidden));
    assert.ok(await canvasWidth() > width, 'hiding the panels does not widen the canvas area');

    await reloadPage(s);
    assert.deepEqual(await panels(s), both(hidden, hidden));

    await s.page.click('#btn-toggle-regions');
    assert.deepEqual(await panels(s), both(shown('shown'), hidden));

    // Ctrl+Alt+I is the inspector's button.
    await s.page.keyboard.press('Control+Alt+KeyI');
    assert.deepEqual(await panels(s), both(shown('shown'), shown('shown')));
    await s.page.keyboard.press('Control+Alt+KeyI');
    assert.deepEqual(await panels(s), both(shown('shown'), hidden));
    await reloadPage(s);
    assert.deepEqual(await panels(s), both(shown('shown'), hidden));

    // Only the exact word "hidden" hides a panel.
    await s.page.evaluate(() => localStorage.setItem('veilmark.panel.inspector', 'Hidden'));
    await reloadPage(s);
    assert.deepEqual(await panels(s), both(shown('shown'), shown('Hidden')));
    await s.page.keyboard.press('Control+Alt+KeyI');
    assert.deepEqual(await panels(s), both(shown('shown'), hidden));
  });
});

test('a long status takes the key hint\'s room and reads whole on hover', async () => {
  const noTool = 'No screenshot tool found. Install one of: grim+slurp (Wayland), spectacle, ' +
      'gnome-screenshot, flameshot, maim, or scrot.';
  const exported = '/home/user/shots/Shot-redacted-1797567123456.png';
  const s = await openWithImage(browser, {reducedMotion: 'reduce', answers: {
    show_save_dialog: exported, export_image: null, copy_redacted: null, finish_export: null,
    capture_screenshot: {error: noTool},
  }});
  const bar = () => s.page.evaluate(() => {
    const line = document.getElementById('status-line');
    return {
      title: line.title,
      whole: line.scrollWidth <= line.clientWidth,
      hint: document.getElementById('key-hint').getClientRects().length > 0,
    };
  });
  const setStatus = (text) => () => s.page.evaluate((t) => setStatus(t), text);
  try {
    await s.setAnswer('prepare_export', {id: 'snap-1', data_url: await solidPng(s, 40, 30, '#000')});
    // [what happened, how, the status it shows, whether it shows whole, whether the hint shows]
    const cases = [
      ['a short status', setStatus('Mapping exported'), 'Mapping exported', true, true],
      ['BURN', () => s.page.click('#btn-export'),
        'Exported Shot-redacted-1797567123456.png · copied to clipboard', true, false],
      ['a short status again', setStatus('Mapping exported'), 'Mapping exported', true, true],
      ['capture without a tool', () => s.page.click('#btn-capture'), noTool, false, false],
    ];
    for (const [what, act, text, whole, hint] of cases) {
      await act();
      await waitText(s, '#status-line', text);
      assert.deepEqual(await bar(), {title: text, whole, hint}, what);
    }

    // The hint gives way as the window narrows and comes back as it widens.
    await setStatus('Mapping exported')();
    const hintShown = (shown) => s.page.waitForFunction(
        (want) => (document.getElementById('key-hint').getClientRects().length > 0) === want, shown);
    await s.page.setViewportSize({width: 900, height: 840});
    await hintShown(false);
    await s.page.setViewportSize({width: 1280, height: 840});
    await hintShown(true);
    assert.deepEqual(s.errors.map(String), [], 'the page threw');
  } finally {
    await s.close();
  }
});

// The cursor blocks fade out to fully transparent at the middle of each 1.1 s cycle and back,
// eased in and out, yet change in steps: a smooth animation would have the web view draw every
// display frame for the sake of two small blocks.
test('the cursor blocks blink eased, in at most 16 steps a cycle; reduced motion stills them',
    async () => {
      for (const motion of ['no-preference', 'reduce']) {
        const s = await openPage(browser, {reducedMotion: motion, answers: QUIET});
        try {
          await s.settle();
          const cursors = await s.page.evaluate(() => Array.from(
              document.querySelectorAll('.cursor'), (el) => {
                const animations = el.getAnimations();
                if (animations.length !== 1) {
                  return {animations: animations.length, opacity: getComputedStyle(el).opacity};
                }
                const [blink] = animations;
                const {duration, iterations} = blink.effect.getComputedTiming();
                blink.pause();
                const samples = [];
                for (let t = 0; t <= 1100; t += 2) {
                  blink.currentTime = t;
                  samples.push(Number(getComputedStyle(el).opacity));
                }
                return {animations: 1, duration, iterations, samples};
              }));
          assert.equal(cursors.length, 2, motion);
          for (const cursor of cursors) {
            if (motion === 'reduce') {
              assert.deepEqual(cursor, {animations: 0, opacity: '1'});
              continue;
            }
            assert.equal(cursor.duration, 1100);
            assert.equal(cursor.iterations, Infinity);
            const {samples} = cursor;
            assert.equal(samples[0], 1);
            assert.equal(samples[275], 0, 'transparent at the middle of the cycle');
            let steps = 0;
            samples.forEach((opacity, i) => {
              const t = 2 * i;
              const eased = t <= 550 ? 1 - easeInOut(t / 550) : easeInOut((t - 550) / 550);
              assert.ok(Math.abs(opacity - eased) <= 1 / 16 + 1e-3,
                  `opacity ${opacity} at ${t} ms, eased ${eased.toFixed(3)}`);
              if (i > 0 && opacity !== samples[i - 1]) steps += 1;
            });
            assert.ok(steps <= 16, `${steps} changes in a cycle`);
          }
        } finally {
          await s.close();
        }
      }
    });

// CSS's ease-in-out, the cubic Bézier curve through (0.42, 0) and (0.58, 1).
function easeInOut(x) {
  const at = (s, a, b) => 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 60; ++i) {
    const mid = (lo + hi) / 2;
    if (at(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return at((lo + hi) / 2, 0, 1);
}
