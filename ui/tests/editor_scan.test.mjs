// Loading an image and scanning it: what the page sends, what it lists, the review status in its
// order of precedence, stale scans, and the native events that load images.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launch, openPage} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {
  analyzeAnswer, detection, listed, loaded, openThroughButton, QUIET_START, text, waitScanned,
  waitText, withPage,
} from './editor_support.mjs';

const PRIVATE_KEY_NOTE = ' · Private key: review the full block, including clipped lines.';
const TOO_LARGE =
    'Cannot open image: The image is too large to show (4500 \u00d7 4500 pixels take more than 48 MiB as PNG)';

// Five detections of four detectors and three severities; one protected.
const REGIONS = [
  detection('r-email-1', {value: 'alice@example.com', label: '[EMAIL-1]', y: 8,
                          style: {kind: 'labeled', fill: 'black'}}),
  detection('r-host', {category: 'hostname', category_display: 'Hostname',
                       severity: 'contextual', value: 'build-01.internal', y: 14}),
  detection('r-key', {category: 'privateKey', category_display: 'Private Key',
                      severity: 'secret', value: '-----BEGIN OPENSSH PRIVATE KEY-----', y: 20}),
  detection('r-aws', {category: 'awsKey', category_display: 'AWS Access Key',
                      severity: 'secret', value: 'AKIAIOSFODNN7EXAMPLE', y: 2}),
  detection('r-email-2', {value: 'bob@example.org', label: '[EMAIL-2]', y: 24,
                          is_protected: true}),
];

// The remove-all button shows under the pointer only.
async function removeGroup(s, label) {
  const button = s.page.locator('button', {hasText: label});
  await s.page.locator('#region-list > *', {has: button}).hover();
  await s.page.locator('#region-list').locator(button).click();
}

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await stop();
});

function reviewPanel(s) {
  return s.page.evaluate(() => ({
    shown: !document.getElementById('review-summary').hidden,
    status: document.getElementById('review-status').textContent,
    counts: document.getElementById('review-counts').textContent,
    warnings: Array.from(document.querySelectorAll('#review-warnings > *'), (p) => p.textContent),
    inspect: document.getElementById('review-inspect').hidden ? 'hidden' :
        (document.getElementById('review-inspect').disabled ? 'disabled' : 'enabled'),
    burn: document.getElementById('btn-export').disabled ? 'disabled' : 'enabled',
    spinner: !document.getElementById('spinner').hidden,
  }));
}

// What shows whether an image is in the editor.
function editorView(s) {
  return s.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      empty: $('empty-state').hidden,
      canvas: $('canvas').hidden,
      keyHint: $('key-hint').hidden,
      zoom: ['btn-zoom-in', 'btn-zoom-out', 'btn-zoom-fit'].map((id) => $(id).disabled),
      scrub: $('scrub-select').disabled,
      count: $('region-count').textContent,
    };
  });
}

test('an opened image is scanned and its regions are listed by group', async () => {
  await withPage(browser, {answers: {open_image: loaded(1), analyze: REGIONS}}, async (s) => {
    await openThroughButton(s, '/tmp/shot-1.png');

    assert.deepEqual(await s.callsOf('show_open_dialog'), [{options: {
      filters: [{name: 'Images', extensions: ['png', 'jpg', 'jpeg']}], multiple: false}}]);
    assert.deepEqual(await s.callsOf('open_image'), [{path: '/tmp/shot-1.png'}]);
    assert.deepEqual(await s.callsOf('chrome_scrub_presets'), [{}]);
    assert.deepEqual(await s.callsOf('analyze'),
                     [{revision: 1, profileId: 'pentest', allowlist: []}]);

    assert.deepEqual(await editorView(s), {
      empty: true, canvas: false, keyHint: false, zoom: [false, false, false], scrub: false,
      count: '5',
    });
    assert.deepEqual(await s.page.evaluate(() => {
      const select = document.getElementById('scrub-select');
      return [select.value, Array.from(select.options, (o) => o.textContent)];
    }), ['', ['Chrome Scrub', 'Top Panel', 'Title Bar']]);
    assert.equal(await text(s, '#status-line'), `5 detections · Pentest Report${PRIVATE_KEY_NOTE}`);

    // Most severe groups first, equal ranks by title; the protected row keeps its group.
    assert.deepEqual(await listed(s), [
      ['group', 'AWS Access Key', '1', 'Remove all AWS Access Key'],
      ['row', 'SECRET', 'AWS Access Key', 'AK•••LE', 'Secret, AWS Access Key', false, false],
      ['group', 'Private Key', '1', 'Remove all Private Key'],
      ['row', 'SECRET', 'Private Key', '--•••--', 'Secret, Private Key', false, false],
      ['group', 'Email Address', '2', 'Remove all Email Address'],
      ['row', 'ID', '[EMAIL-1]', 'al•••om', 'Identifier, [EMAIL-1]', false, false],
      ['row', 'KEEP', '[EMAIL-2]', 'bo•••rg', 'Protected, will not be redacted, [EMAIL-2]', true,
       false],
      ['group', 'Hostname', '1', 'Remove all Hostname'],
      ['row', 'CTX', 'Hostname', 'bu•••al', 'Contextual, Hostname', false, false],
    ]);
    assert.deepEqual(await reviewPanel(s), {
      shown: true,
      status: 'Scan complete — review coverage',
      counts: 'Automatic: 5 · Manual / chrome: 0',
      warnings: [
        'Detection can miss secrets. Review the whole image.',
        'Protected areas retain original pixels, even over redactions.',
        'Private key: review the full block, including clipped lines.',
      ],
      inspect: 'enabled',
      burn: 'enabled',
      spinner: false,
    });

    // A chrome strip joins the manual group, last and without a remove-all button; the select
    // returns to its heading.
    await s.page.selectOption('#scrub-select', {label: 'Top Panel'});
    assert.deepEqual((await listed(s)).slice(-2), [
      ['group', 'Manual / chrome', '1', null],
      ['row', 'CTX', 'Top Panel', null, 'Contextual, Top Panel', false, false],
    ]);
    assert.equal(await s.page.$eval('#scrub-select', (n) => n.value), '');
    assert.equal(await text(s, '#review-counts'), 'Automatic: 5 · Manual / chrome: 1');
    assert.equal(await text(s, '#region-count'), '6');

    // Removing a group removes exactly its regions.
    await removeGroup(s, 'Remove all Email Address');
    assert.deepEqual((await listed(s)).filter((r) => r[0] === 'group').map((r) => r[1]),
                     ['AWS Access Key', 'Private Key', 'Hostname', 'Manual / chrome']);
    assert.equal(await text(s, '#review-counts'), 'Automatic: 3 · Manual / chrome: 1');
  });
});

test('the scan status counts what the scan found, not what the list keeps', async () => {
  const three = REGIONS.slice(0, 3);
  await withPage(browser, {answers: {open_image: loaded(1), analyze: three}}, async (s) => {
    await openThroughButton(s);
    assert.equal(await text(s, '#status-line'), `3 detections · Pentest Report${PRIVATE_KEY_NOTE}`);
    await removeGroup(s, 'Remove all Hostname');
    // Each profile change rescans with the chosen profile; the deleted detection stays deleted.
    const cases = [
      ['client', three, `3 detections · Client Demo${PRIVATE_KEY_NOTE}`, '2'],
      ['pentest', three.slice(0, 1), '1 detection · Pentest Report', '1'],
      ['client', [], 'No detections — review manually before exporting', '0'],
    ];
    for (const [i, [profile, answer, status, count]] of cases.entries()) {
      await s.setAnswer('analyze', answer);
      await s.page.selectOption('#profile-select', profile);
      await waitScanned(s, i + 2);
      assert.deepEqual((await s.callsOf('analyze'))[i + 1],
                       {revision: 1, profileId: profile, allowlist: []});
      assert.equal(await text(s, '#status-line'), status);
      assert.equal(await text(s, '#region-count'), count);
    }
    assert.deepEqual(await listed(s), [['other', 'No regions yetDrag on the canvas to add one']]);
    assert.deepEqual((await reviewPanel(s)).warnings,
                     ['No regions. This does not mean the image contains no secrets.']);
  });
});

test('the review status in its order of precedence', async () => {
  await withPage(browser, {answers: {open_image: loaded(1), analyze: REGIONS}}, async (s) => {
    // No image: the summary is hidden and says so, whatever else is going on.
    assert.deepEqual(await reviewPanel(s), {
      shown: false, status: 'No image loaded', counts: 'Automatic: 0 · Manual / chrome: 0',
      warnings: [], inspect: 'hidden', burn: 'disabled', spinner: false,
    });
    await s.hold('open_image');
    await s.hold('analyze');
    await s.page.click('#btn-open');
    await s.waitForCall('open_image');
    await s.settle();
    assert.equal((await reviewPanel(s)).status, 'No image loaded');

    // The first scan of the image: busy.
    await s.release('open_image');
    await s.waitForCall('analyze');
    await waitText(s, '#review-status', 'Scanning — export is unavailable');
    assert.equal(await text(s, '#status-line'), 'Scanning…');
    assert.deepEqual(await reviewPanel(s), {
      shown: true, status: 'Scanning — export is unavailable',
      counts: 'Automatic: 0 · Manual / chrome: 0', warnings: [], inspect: 'hidden',
      burn: 'disabled', spinner: true,
    });

    await s.release('analyze');
    await waitText(s, '#review-status', 'Scan complete — review coverage');
    assert.deepEqual(await reviewPanel(s), {
      shown: true, status: 'Scan complete — review coverage',
      counts: 'Automatic: 5 · Manual / chrome: 0',
      warnings: [
        'Detection can miss secrets. Review the whole image.',
        'Protected areas retain original pixels, even over redactions.',
        'Private key: review the full block, including clipped lines.',
      ],
      inspect: 'enabled', burn: 'enabled', spinner: false,
    });
    await s.unhold('analyze');

    // A failed load keeps the image and its regions, and the detection counts as failed.
    await s.setAnswer('open_image', {error: 'Cannot open /tmp/gone.png: No such file or directory'});
    await s.page.click('#btn-open');
    await s.waitForCall('open_image', 2);
    await s.release('open_image');
    await waitText(s, '#status-line', 'Cannot open /tmp/gone.png: No such file or directory');
    assert.deepEqual(await reviewPanel(s), {
      shown: true, status: 'Detection failed — manual review required',
      counts: 'Automatic: 5 · Manual / chrome: 0',
      warnings: [
        'Detection can miss secrets. Review the whole image.',
        'Protected areas retain original pixels, even over redactions.',
        'Private key: review the full block, including clipped lines.',
      ],
      inspect: 'enabled', burn: 'enabled', spinner: false,
    });
    assert.equal(await text(s, '#region-count'), '5');

    // Busy comes before failed: a load under way after a failure reports scanning.
    await s.page.click('#btn-open');
    await s.waitForCall('open_image', 3);
    await waitText(s, '#review-status', 'Scanning — export is unavailable');
    const busy = await reviewPanel(s);
    assert.deepEqual([busy.inspect, busy.burn, busy.warnings.length], ['disabled', 'disabled', 2]);

    // An image too large for the page is refused natively and leaves the previous image.
    await s.release('open_image', 2, {error: TOO_LARGE});
    await s.unhold('open_image');
    await waitText(s, '#status-line', TOO_LARGE);
    assert.equal((await reviewPanel(s)).status, 'Detection failed — manual review required');

    // A failed scan: the native text inside the fixed sentence; the regions stay.
    await s.setAnswer('analyze', {error: 'Image changed — retry the scan'});
    await s.page.selectOption('#profile-select', 'client');
    await waitScanned(s, 2);
    assert.equal(await text(s, '#status-line'),
                 'OCR failed — Image changed — retry the scan. Review manually before exporting.');
    assert.equal((await reviewPanel(s)).status, 'Detection failed — manual review required');
    assert.equal(await text(s, '#region-count'), '5');
    // The refused image never became the page's: scans still name revision 1.
    assert.equal((await s.callsOf('analyze'))[1].revision, 1);

    // An export comes before a failed scan (which makes it ask first); no image loads meanwhile.
    await s.setAnswer('show_message_dialog', true);
    await s.hold('prepare_export');
    await s.page.click('#btn-export');
    await s.waitForCall('prepare_export');
    assert.equal(await text(s, '#review-status'), 'Exporting current snapshot…');
    assert.equal((await reviewPanel(s)).burn, 'disabled');
    await s.emit('open-file', '/tmp/during-export.png');
    await s.release('prepare_export', 0, {error: 'Image changed — retry the scan'});
    await waitText(s, '#status-line', 'Export error: Image changed — retry the scan');
    assert.equal((await reviewPanel(s)).status, 'Detection failed — manual review required');
    assert.equal((await s.callsOf('open_image')).length, 3);

    // A scan that succeeds clears the failure.
    await s.setAnswer('analyze', REGIONS);
    await s.page.selectOption('#profile-select', 'pentest');
    await waitScanned(s, 3);
    assert.equal((await reviewPanel(s)).status, 'Scan complete — review coverage');
  });
});

test('an image that does not decode empties the editor at the native revision', async () => {
  await withPage(browser, {answers: {open_image: loaded(1), analyze: REGIONS}}, async (s) => {
    await openThroughButton(s);
    assert.equal(await text(s, '#region-count'), '5');

    // The native side holds image 2 now; the page cannot show it, so it shows none, and nothing
    // of image 1 (its regions, their undo history) can be scanned or exported any more.
    await s.setAnswer('open_image', {...loaded(2), data_url: 'data:image/png;base64,AAAA'});
    await s.page.click('#btn-open');
    await s.page.waitForFunction(
        () => document.getElementById('status-line').textContent.startsWith('Image loading failed: '));
    await s.settle();
    assert.equal(await text(s, '#status-line'),
                 'Image loading failed: the image data could not be decoded');
    assert.deepEqual(await editorView(s), {
      empty: false, canvas: true, keyHint: true, zoom: [true, true, true], scrub: true,
      count: '0',
    });
    assert.deepEqual(await s.page.evaluate(() => [state.revision, state.undoStack.length]), [2, 0]);
    assert.deepEqual(await reviewPanel(s), {
      shown: false, status: 'No image loaded', counts: 'Automatic: 0 · Manual / chrome: 0',
      warnings: [], inspect: 'hidden', burn: 'disabled', spinner: false,
    });
    // No scan of an image the page does not show.
    await s.page.selectOption('#profile-select', 'client');
    await s.settle();
    assert.equal((await s.callsOf('analyze')).length, 1);

    // The next image that decodes is shown and scanned at its own revision.
    await s.setAnswer('open_image', loaded(3));
    await s.page.click('#btn-open');
    await waitScanned(s, 2);
    assert.deepEqual((await s.callsOf('analyze'))[1], {revision: 3, profileId: 'client', allowlist: []});
    assert.equal((await editorView(s)).canvas, false);
    assert.equal(await text(s, '#region-count'), '5');
  });
});

test('answers of stale scans are dropped unseen', async () => {
  const stale = [detection('r-stale', {category: 'stale', category_display: 'Stale Detector',
                                       value: 'old-answer-value'})];
  const fresh = [detection('r-fresh', {category: 'fresh', category_display: 'Fresh Detector',
                                       value: 'new-answer-value'})];
  await withPage(browser, {answers: {open_image: loaded(1), analyze: []}}, async (s) => {
    await openThroughButton(s);
    await s.hold('analyze');

    // A rescan, then a new image before its answer: the rescan is stale at once.
    await s.page.selectOption('#profile-select', 'client');
    await s.waitForCall('analyze', 2);
    await s.setAnswer('open_image', loaded(2));
    await s.page.click('#btn-open');
    await s.waitForCall('analyze', 3);
    assert.deepEqual((await s.held('analyze')).map((h) => [h.index, h.args.revision]),
                     [[0, 1], [1, 2]]);

    await s.release('analyze', 0, stale);
    await s.settle();
    assert.equal(await text(s, '#status-line'), 'Scanning…');
    assert.deepEqual(await reviewPanel(s), {
      shown: true, status: 'Scanning — export is unavailable',
      counts: 'Automatic: 0 · Manual / chrome: 0', warnings: [], inspect: 'hidden',
      burn: 'disabled', spinner: true,
    });
    assert.deepEqual(await listed(s), [['other', 'No regions yetDrag on the canvas to add one']]);

    await s.release('analyze', 1, fresh);
    await waitText(s, '#status-line', '1 detection · Client Demo');
    assert.deepEqual((await listed(s)).map((r) => r[0] === 'group' ? r[1] : r[2]),
                     ['Fresh Detector', 'Fresh Detector']);

    // Two rescans in a row: the newer answers first, then the older one fails; neither the
    // failure nor the older answer shows.
    await s.page.selectOption('#profile-select', 'pentest');
    await s.page.selectOption('#profile-select', 'client');
    await s.waitForCall('analyze', 5);
    await s.release('analyze', 3, fresh);
    await waitText(s, '#status-line', '1 detection · Client Demo');
    await s.release('analyze', 2, {error: 'engine exploded'});
    await s.settle();
    assert.equal(await text(s, '#status-line'), '1 detection · Client Demo');
    assert.equal((await reviewPanel(s)).status, 'Scan complete — review coverage');
    assert.equal(await text(s, '#region-count'), '1');
    const page = await s.page.evaluate(() => document.documentElement.outerHTML);
    assert.ok(!page.includes('Stale Detector') && !page.includes('engine exploded'));
  });
});

test('allowlisting a value rescans with it and its suggestion goes', async () => {
  const answers = {open_image: loaded(1), analyze: analyzeAnswer(REGIONS)};
  await withPage(browser, {answers}, async (s) => {
    await openThroughButton(s);
    await s.page.click('[aria-label="Contextual, Hostname"]');
    await s.page.click('#inspector button:text-is("Add “bu•••al” to allowlist")');
    await waitScanned(s, 2);
    assert.deepEqual((await s.callsOf('analyze'))[1],
                     {revision: 1, profileId: 'pentest', allowlist: ['build-01.internal']});
    assert.equal(await text(s, '#region-count'), '4');
    assert.ok(!(await listed(s)).some((r) => r[1] === 'Hostname' || r[2] === 'Hostname'));
    assert.equal(await text(s, '#status-line'), `4 detections · Pentest Report${PRIVATE_KEY_NOTE}`);
    assert.deepEqual(await s.page.$eval('#inspector', (n) => n.innerText.split('\n')),
                     ['No selection', 'Select a region on the canvas.']);

    // A suggestion the user edited stays when its value is allowlisted.
    await s.page.click('[aria-label="Identifier, [EMAIL-1]"]');
    await s.page.selectOption('#inspector select', 'white');
    await s.page.click('#inspector button:text-is("Never redact this value again")');
    await waitScanned(s, 3);
    assert.deepEqual((await s.callsOf('analyze'))[2].allowlist,
                     ['build-01.internal', 'alice@example.com']);
    assert.ok((await listed(s)).some((r) => r[2] === '[EMAIL-1]'));

    // The allowlist goes with every later scan, also of the next image.
    await s.setAnswer('open_image', loaded(2));
    await openThroughButton(s);
    assert.deepEqual((await s.callsOf('analyze'))[3],
                     {revision: 2, profileId: 'pentest',
                      allowlist: ['build-01.internal', 'alice@example.com']});
    assert.equal(await text(s, '#region-count'), '3');
  });
});

test('a file whose name is not UTF-8 opens nothing and the page says why', async () => {
  const notUtf8 = 'The chosen file\'s name is not UTF-8 text';
  await withPage(browser, {answers: {show_open_dialog: {error: notUtf8}}}, async (s) => {
    const roads = [
      ['a drop', () => s.emit('drag-drop', {paths: [], error: notUtf8})],
      ['a launch', () => s.emit('open-file', {error: notUtf8})],
      ['the Open dialog', () => s.page.click('#btn-open')],
    ];
    for (const [road, act] of roads) {
      await s.page.evaluate(() => setStatus('before'));
      await act();
      await waitText(s, '#status-line', notUtf8).catch((error) => assert.fail(`${road}: ${error}`));
    }
    assert.deepEqual(await s.callsOf('open_image'), []);
  });

  // A name from the command line is told while the page starts; the start's own status (the
  // missing models here) comes first and does not hide it.
  const s = await openPage(browser, {answers: {...QUIET_START, ocr_ready: false},
                                     hold: ['take_pending_open']});
  try {
    await s.waitForCall('take_pending_open');
    await s.emit('open-file', {error: notUtf8});
    await s.release('take_pending_open', 0, null);
    await s.waitForCall('ocr_ready');
    await waitText(s, '#status-line', notUtf8);
  } finally {
    await s.close();
  }
});

test('native events load images', async () => {
  const answers = {open_image: loaded(1), paste_image: loaded(2, '(clipboard)'),
                   capture_screenshot: loaded(3, '(capture)'), analyze: []};
  await withPage(browser, {answers}, async (s) => {
    // Drops and launches that name no file do nothing.
    for (const [event, payload] of [['drag-drop', {paths: []}], ['drag-drop', {}],
      ['drag-drop', null], ['open-file', '']]) {
      await s.emit(event, payload);
    }
    await s.settle();
    assert.deepEqual(await s.callsOf('open_image'), []);

    // A drop of three files opens the first only.
    await s.emit('drag-drop', {paths: ['/tmp/one.png', '/tmp/two.png', '/tmp/three.png']});
    await waitScanned(s, 1);
    assert.deepEqual(await s.callsOf('open_image'), [{path: '/tmp/one.png'}]);

    // A second launch opens its file; one that arrives during a load is ignored.
    await s.hold('open_image');
    await s.emit('open-file', '/home/user/second.png');
    await s.emit('open-file', '/home/user/third.png');
    await s.waitForCall('open_image', 2);
    // Capture during the load only says what it would do.
    await s.page.click('#btn-capture');
    await s.settle();
    assert.equal(await text(s, '#status-line'), 'Select an area to capture…');
    assert.deepEqual(await s.callsOf('capture_screenshot'), []);
    await s.release('open_image');
    await waitScanned(s, 2);
    assert.deepEqual((await s.callsOf('open_image')).slice(1), [{path: '/home/user/second.png'}]);

    // The tray's items.
    await s.emit('tray://paste', null);
    await waitScanned(s, 3);
    assert.deepEqual(await s.callsOf('paste_image'), [{}]);
    assert.equal((await s.callsOf('analyze'))[2].revision, 2);

    await s.hold('capture_screenshot');
    await s.emit('tray://capture', null);
    await s.waitForCall('capture_screenshot');
    assert.equal(await text(s, '#status-line'), 'Select an area to capture…');
    await s.release('capture_screenshot', 0, {error: 'CANCELLED'});
    await waitText(s, '#status-line', 'Capture cancelled');
    assert.equal(await text(s, '#review-status'), 'Detection failed — manual review required');
    assert.equal(await s.page.$eval('#canvas', (n) => n.hidden), false);

    await s.setAnswer('show_open_dialog', null);
    await s.emit('tray://open', null);
    await s.waitForCall('show_open_dialog');
    await s.settle();
    assert.equal((await s.callsOf('open_image')).length, 2, 'a cancelled dialog opens nothing');
  });
});
