// The page's language: from the system's preferences, from the drop-down, in the tray and in
// the failures the page shows.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launch} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {
  detection, dictionary, listed, loaded, openThroughButton, reloadPage, text, waitText, withPage,
} from './editor_support.mjs';

const de = dictionary('de-DE');
const START_TEXT = 'Paste a screenshot to begin  (Ctrl+V)';
const NO_TOOL = 'No screenshot tool found. Install one of: grim+slurp (Wayland), spectacle, ' +
    'gnome-screenshot, flameshot, maim, or scrot.';
const TRAY_KEYS = {
  capture: 'Capture region',
  paste: 'Paste from clipboard',
  open: 'Open image…',
  show: 'Show Veilmark',
  quit: 'Quit Veilmark',
};

function trayLabels(dict) {
  return Object.fromEntries(Object.entries(TRAY_KEYS).map(([id, key]) => [id, dict[key] ?? key]));
}

// The texts that show which language the page is in.
function texts(s) {
  return s.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      lang: document.documentElement.lang,
      capture: $('btn-capture').textContent,
      captureTitle: $('btn-capture').title,
      open: $('btn-open').textContent,
      burn: $('btn-export').textContent.replace(/\s+/g, ' ').trim(),
      zoomIn: $('btn-zoom-in').title,
      profiles: Array.from($('profile-select').options, (o) => o.textContent),
      inspector: $('inspector').innerText.split('\n')[0],
      languageChoice: $('language-select').value,
      system: $('language-select').options[0].textContent,
    };
  });
}

function english() {
  return {
    lang: 'en', capture: 'Capture', captureTitle: 'Capture a region of the screen (Ctrl+Shift+2)',
    open: 'Open…', burn: 'BURN Ctrl+Shift+E', zoomIn: 'Zoom In',
    profiles: ['Pentest Report', 'Client Demo'], inspector: 'No selection',
    languageChoice: 'system', system: 'System',
  };
}

function german(languageChoice) {
  return {
    lang: 'de-DE', capture: de['Capture'], captureTitle: de['Capture a region of the screen (Ctrl+Shift+2)'],
    open: de['Open…'], burn: 'BURN Ctrl+Shift+E', zoomIn: de['Zoom In'],
    profiles: [de['Pentest Report'], de['Client Demo']], inspector: de['No selection'],
    languageChoice, system: de['System'],
  };
}

let browser;
before(async () => {
  browser = await launch();
  // The German texts must differ from the English ones for these tests to mean anything.
  for (const key of ['Capture', 'Open…', START_TEXT, 'No image on the clipboard', 'Pentest Report',
    ...Object.values(TRAY_KEYS)]) {
    assert.ok(de[key] && de[key] !== key, key);
  }
});
after(async () => {
  await browser?.close();
  await stop();
});

test('an Austrian German system gets the German page and tray', async () => {
  await withPage(browser, {languages: ['de-AT']}, async (s) => {
    await waitText(s, '#btn-capture', de['Capture']);
    assert.deepEqual(await texts(s), german('system'));
    assert.equal(await text(s, '#status-line'), de[START_TEXT]);
    assert.match(de[START_TEXT], / {2}\(Ctrl\+V\)$/);
    assert.deepEqual((await s.callsOf('set_tray_labels')).at(-1), {labels: trayLabels(de)});
    assert.equal(await s.page.evaluate(() => localStorage.getItem('veilmark.appLanguage')), null);
  });
});

test('failures show in German where the native text is a known one', async () => {
  const options = {languages: ['de-AT'], answers: {open_image: loaded(1), analyze: []}};
  await withPage(browser, options, async (s) => {
    await waitText(s, '#btn-capture', de['Capture']);
    const cases = [
      ['#btn-paste', 'paste_image', 'No image on the clipboard', de['No image on the clipboard']],
      ['#btn-paste', 'paste_image', 'clipboard offers text/plain only: No image on the clipboard',
       de['No image on the clipboard']],
      ['#btn-capture', 'capture_screenshot', 'CANCELLED', de['Capture cancelled']],
      ['#btn-capture', 'capture_screenshot', `${NO_TOOL.slice(0, 40)} (tool list changed)`,
       de[NO_TOOL]],
      ['#btn-open', 'open_image', 'Cannot open /tmp/x.png: Permission denied',
       'Cannot open /tmp/x.png: Permission denied'],
      ['#btn-open', 'open_image', 'No image loaded', de['No image loaded']],
    ];
    for (const [button, cmd, error, status] of cases) {
      await s.setAnswer(cmd, {error});
      const before = (await s.callsOf(cmd)).length;
      await s.page.click(button);
      await s.waitForCall(cmd, before + 1);
      await waitText(s, '#status-line', status);
    }

    // A failed scan: the fixed sentence around the native text stays as it is.
    await s.setAnswer('open_image', loaded(1));
    await s.setAnswer('analyze', {error: 'No image loaded'});
    await openThroughButton(s);
    assert.equal(await text(s, '#status-line'),
                 `${de['OCR failed']} — ${de['No image loaded']}. Review manually before exporting.`);
  });
});

test('the language drop-down stores the choice and re-texts the page', async () => {
  const answers = {
    open_image: loaded(1),
    analyze: [detection('r-email', {value: 'alice@example.com'})],
  };
  await withPage(browser, {answers}, async (s) => {
    assert.deepEqual(await texts(s), english());
    assert.deepEqual(await s.callsOf('set_tray_labels'), [{labels: TRAY_KEYS}]);
    const stored = () => s.page.evaluate(() => localStorage.getItem('veilmark.appLanguage'));

    await s.page.click('#btn-appearance');
    await s.page.selectOption('#language-select', 'de-DE');
    await waitText(s, '#btn-capture', de['Capture']);
    assert.equal(await stored(), 'de-DE');
    assert.deepEqual(await texts(s), german('de-DE'));
    assert.equal(await text(s, '#status-line'), de[START_TEXT]);
    assert.deepEqual((await s.callsOf('set_tray_labels')).at(-1), {labels: trayLabels(de)});
    assert.equal(await s.page.$eval('#appearance-menu', (n) => n.hidden), false);

    // The stored choice is the language of the next start.
    await reloadPage(s);
    await waitText(s, '#btn-capture', de['Capture']);
    assert.deepEqual(await texts(s), german('de-DE'));

    // With an image, a change keeps the chosen profile and the status line, and re-texts the
    // lists and the review summary.
    await s.page.selectOption('#profile-select', 'client');
    await openThroughButton(s);
    await s.page.selectOption('#scrub-select', {label: de['Top Panel']});
    const status = await text(s, '#status-line');
    assert.equal(status, de['1 detection · {profile}'].replace('{profile}', de['Client Demo']));
    await s.page.click('#btn-appearance');
    await s.page.selectOption('#language-select', 'en');
    await waitText(s, '#btn-capture', 'Capture');
    assert.equal(await stored(), 'en');
    assert.deepEqual(await texts(s), {...english(), languageChoice: 'en'});
    assert.equal(await s.page.$eval('#profile-select', (n) => n.value), 'client');
    assert.equal(await text(s, '#status-line'), status);
    assert.equal(await text(s, '#review-status'), 'Scan complete — review coverage');
    assert.deepEqual((await listed(s)).filter((r) => r[0] === 'row').map((r) => r[4]),
                     ['Identifier, Email Address', 'Contextual, Top Panel']);
    assert.deepEqual((await s.callsOf('set_tray_labels')).at(-1), {labels: TRAY_KEYS});
    // The change started no scan.
    assert.equal((await s.callsOf('analyze')).length, 1);
  });
});
