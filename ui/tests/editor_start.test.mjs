// The editor page from its start: the empty state, what it asks the native side for, and the
// status the start sequence leaves.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launch} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {listed, loaded, text, waitText, withPage} from './editor_support.mjs';

const START_TEXT = 'Paste a screenshot to begin  (Ctrl+V)';
const MISSING_MODELS = 'OCR models missing — Detect will not work.';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await stop();
});

test('the empty editor at start', async () => {
  await withPage(browser, {}, async (s) => {
    const page = await s.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (id) => !$(id).hidden && $(id).getClientRects().length > 0;
      return {
        theme: document.documentElement.dataset.theme,
        lang: document.documentElement.lang,
        title: document.title,
        status: $('status-line').textContent,
        emptyShown: shown('empty-state'),
        brand: document.querySelector('#empty-state .brand').textContent,
        prompt: document.querySelector('#empty-state .prompt').textContent.replace(/\s+/g, ' ').trim(),
        hint: document.querySelector('#empty-state .empty-hint').textContent,
        hintSpaces: getComputedStyle(document.querySelector('#empty-state .empty-hint')).whiteSpace,
        canvasShown: shown('canvas'),
        keyHintShown: shown('key-hint'),
        spinnerShown: shown('spinner'),
        summaryShown: shown('review-summary'),
        reviewStatus: $('review-status').textContent,
        count: $('region-count').textContent,
        disabled: ['btn-capture', 'btn-paste', 'btn-open', 'btn-zoom-in', 'btn-zoom-out',
          'btn-zoom-fit', 'btn-export', 'scrub-select', 'btn-appearance']
            .map((id) => [id, $(id).disabled]),
        scrub: Array.from($('scrub-select').options).map((o) => [o.value, o.textContent]),
        profiles: Array.from($('profile-select').options).map((o) => [o.value, o.textContent]),
        profile: $('profile-select').value,
        panelsOn: ['btn-toggle-regions', 'btn-toggle-inspector']
            .map((id) => $(id).classList.contains('on')),
        inspector: $('inspector').innerText.split('\n').filter(Boolean),
        confirmShown: shown('confirm-backdrop'),
        menuShown: shown('appearance-menu'),
      };
    });
    // The hint keeps its double spaces on screen too.
    assert.match(page.hintSpaces, /^(pre|pre-wrap|break-spaces)$/);
    delete page.hintSpaces;
    assert.deepEqual(page, {
      theme: 'midnight',
      lang: 'en',
      title: 'Veilmark',
      status: START_TEXT,
      emptyShown: true,
      brand: 'veilmark',
      prompt: '> awaiting input',
      hint: 'Ctrl+Shift+2 to capture  ·  Ctrl+V to paste  ·  or drop a screenshot',
      canvasShown: false,
      keyHintShown: false,
      spinnerShown: false,
      summaryShown: false,
      reviewStatus: 'No image loaded',
      count: '0',
      disabled: [['btn-capture', false], ['btn-paste', false], ['btn-open', false],
        ['btn-zoom-in', true], ['btn-zoom-out', true], ['btn-zoom-fit', true],
        ['btn-export', true], ['scrub-select', true], ['btn-appearance', false]],
      scrub: [['', 'Chrome Scrub']],
      profiles: [['pentest', 'Pentest Report'], ['client', 'Client Demo']],
      profile: 'pentest',
      panelsOn: [true, true],
      inspector: ['No selection', 'Select a region on the canvas.'],
      confirmShown: false,
      menuShown: false,
    });
    assert.deepEqual(await listed(s), [['other', 'No imagePaste a screenshot']]);

    // The start sequence: the pending path is asked for before the models; the tray gets its
    // texts; no scrub presets are asked for without an image.
    const calls = (await s.calls()).map((c) => c.cmd).filter((c) => c !== 'listen_event');
    assert.ok(calls.indexOf('take_pending_open') < calls.indexOf('ocr_ready'), calls.join());
    assert.deepEqual(await s.callsOf('take_pending_open'), [{}]);
    assert.deepEqual(await s.callsOf('set_tray_labels'), [{labels: {
      capture: 'Capture region',
      paste: 'Paste from clipboard',
      open: 'Open image…',
      show: 'Show Veilmark',
      quit: 'Quit Veilmark',
    }}]);
    assert.deepEqual(await s.callsOf('chrome_scrub_presets'), []);
    assert.deepEqual(await s.callsOf('analyze'), []);
    assert.deepEqual(new Set(await s.subscriptions()),
                     new Set(['tray://capture', 'tray://paste', 'tray://open', 'open-file',
                              'drag-drop']));
  });
});

// The models check: a false answer or a failure shows the missing models; a failing
// take_pending_open counts as no path and does not stop the check.
for (const [what, answers] of [
  ['ocr_ready answering false', {ocr_ready: false}],
  ['take_pending_open and ocr_ready failing',
   {take_pending_open: {error: 'poisoned lock'}, ocr_ready: {error: 'model directory unreadable'}}],
]) {
  test(`${what} shows the missing models`, async () => {
    await withPage(browser, {answers}, async (s) => {
      await waitText(s, '#status-line', MISSING_MODELS);
      assert.deepEqual(await s.callsOf('ocr_ready'), [{}]);
      assert.deepEqual(await s.callsOf('open_image'), []);
    });
  });
}

test('a pending path opens that image and skips the models check', async () => {
  const options = {
    answers: {
      take_pending_open: '/home/user/Pictures/report shot.png',
      ocr_ready: false,
      open_image: loaded(4, '/home/user/Pictures/report shot.png'),
      analyze: {error: 'OCR models are not installed'},
    },
  };
  await withPage(browser, options, async (s) => {
    assert.deepEqual(await s.waitForCall('open_image'),
                     {path: '/home/user/Pictures/report shot.png'});
    // The scan of that image is what reports the missing models, in its own words.
    await waitText(s, '#status-line',
                   'OCR failed — OCR models are not installed. Review manually before exporting.');
    assert.deepEqual(await s.callsOf('analyze'),
                     [{revision: 4, profileId: 'pentest', allowlist: []}]);
    assert.deepEqual(await s.callsOf('ocr_ready'), []);
    assert.equal(await text(s, '#review-status'), 'Detection failed — manual review required');
    assert.equal(await s.page.$eval('#empty-state', (n) => n.hidden), true);
  });
});
