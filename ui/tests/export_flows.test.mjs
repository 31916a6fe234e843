// Export and session flows on the page: the calls an export sends, in order and with their
// arguments, the sweep and the held burned frame on the browser's fake clock, every failure
// path, the guard and its question, the plain copy, the mapping export and New Session.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {launch, openPage} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {blend, close, IMAGE, loadImage, openWithImage, pixel, QUIET, region, solidPng} from './canvas_fixture.mjs';

const BURN = [236, 138, 58];
const NOW = new Date('2030-01-02T03:04:05Z');
const WAIT = 'Wait for loading, scanning, or the current export to finish.';
const QUESTION = 'Automatic detection failed. Have you reviewed every sensitive area and want to ' +
    'export your manual redactions?';
const FILTERS = [{name: 'PNG', extensions: ['png']}, {name: 'JPEG', extensions: ['jpg', 'jpeg']}];
const EXPORT_COMMANDS = new Set(['prepare_export', 'show_save_dialog', 'export_image', 'copy_redacted',
  'finish_export', 'show_message_dialog']);

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
  await stop();
});

// The export's own calls, in order, as [cmd, args].
async function exportCalls(s) {
  return (await s.calls()).filter((c) => EXPORT_COMMANDS.has(c.cmd)).map((c) => [c.cmd, c.args]);
}

const status = (s) => s.page.textContent('#status-line');
const flags = (s) => s.page.evaluate(() => ({exporting: state.exporting, inert: document.body.inert}));

// A page with an image and regions whose export answers are ready; `answers` overrides them.
async function exportPage(answers = {}, options = {}) {
  const s = await openWithImage(browser, {regions: [region(20, 20, 120, 30), region(340, 200, 50, 40)], ...options});
  const burned = await solidPng(s, IMAGE.width, IMAGE.height, '#000');
  const ready = {
    prepare_export: {id: 'snap-1', data_url: burned},
    show_save_dialog: '/out/Final.JPEG',
    export_image: null,
    copy_redacted: null,
    finish_export: null,
    ...answers,
  };
  for (const [cmd, answer] of Object.entries(ready)) await s.setAnswer(cmd, answer);
  return s;
}

describe('export and copy', () => {
  test('prepares, asks for a file, sweeps, writes, copies and releases, in that order', async () => {
    const s = await exportPage({}, {clock: {time: NOW}});
    try {
      const regions = await s.page.evaluate(() => state.regions);
      await s.page.keyboard.press('Control+Shift+KeyE');
      await s.hold('copy_redacted');
      await s.settle();
      assert.deepEqual(await exportCalls(s), [
        ['prepare_export', {revision: 7, regions}],
        ['show_save_dialog', {options: {title: 'Export redacted image',
          defaultPath: `/home/user/shots/Shot-redacted-${NOW.getTime()}.png`, filters: FILTERS}}],
      ]);
      assert.deepEqual(await flags(s), {exporting: true, inert: true});
      assert.equal(await s.page.isDisabled('#btn-export'), true);
      assert.equal(await s.page.textContent('#review-status'), 'Exporting current snapshot…');

      // Half way through its time the band is three quarters across: burned pixels behind it,
      // overlays ahead of it.
      await s.page.clock.runFor(470);
      const sweep = await s.page.evaluate(() => state.sweep);
      assert.ok(sweep > 0.74 && sweep < 0.8, `sweep at half time: ${sweep}`);
      await s.page.clock.runFor(16);
      assert.deepEqual((await pixel(s, 80, 35)).slice(0, 3), [0, 0, 0]);
      const ahead = await pixel(s, 365, 220);
      assert.ok(close(ahead, blend(BURN, 0.11)), `overlay ahead of the band: ${ahead}`);
      await s.screenshot('export-sweep');

      await s.page.clock.runFor(454);
      await s.settle();
      assert.equal((await s.callsOf('export_image')).length, 0, 'written before the band landed');
      await s.page.clock.runFor(60);
      await s.settle();
      assert.deepEqual((await exportCalls(s)).slice(2), [
        ['export_image', {snapshotId: 'snap-1', format: 'jpeg', quality: 0.9, outPath: '/out/Final.JPEG'}],
        ['copy_redacted', {snapshotId: 'snap-1'}],
      ]);
      assert.deepEqual(await s.page.evaluate(() => [state.sweep, state.burnProgress, state.burnTarget]), [-1, 1, 1]);

      // The landing ends with the copy's answer; the burned frame stays 500 ms after it.
      await s.release('copy_redacted');
      await s.settle();
      assert.deepEqual((await exportCalls(s)).at(-1), ['finish_export', {snapshotId: 'snap-1'}]);
      assert.equal(await status(s), 'Exported Final.JPEG · copied to clipboard');
      assert.deepEqual(await flags(s), {exporting: false, inert: false});
      await s.page.clock.runFor(499);
      assert.equal(await s.page.evaluate(() => state.burnTarget), 1);
      await s.page.clock.runFor(1);
      assert.equal(await s.page.evaluate(() => state.burnTarget), 0);
      await s.page.clock.runFor(200);
      assert.equal(await s.page.evaluate(() => state.burnProgress), 0);
      assert.ok(close(await pixel(s, 80, 35), blend(BURN, 0.11)), 'the overlays are back');
    } finally {
      await s.close();
    }
  });

  test('under reduced motion the file is written at once, without sweep or fade', async () => {
    const s = await exportPage({show_save_dialog: '/out/plain'}, {reducedMotion: 'reduce', clock: {time: NOW}});
    try {
      await s.page.click('#btn-export');
      await s.settle();
      assert.deepEqual((await exportCalls(s)).map(([cmd]) => cmd),
          ['prepare_export', 'show_save_dialog', 'export_image', 'copy_redacted', 'finish_export']);
      assert.equal((await s.callsOf('export_image'))[0].format, 'png');
      assert.deepEqual(await s.page.evaluate(() => [state.sweep, state.burnProgress, state.burnTarget]), [-1, 0, 0]);
    } finally {
      await s.close();
    }
  });

  test('a pasted image suggests a Screenshot file', async () => {
    const s = await exportPage({show_save_dialog: null}, {reducedMotion: 'reduce', clock: {time: NOW}});
    try {
      await loadImage(s, {path: '(clipboard)'});
      await s.page.click('#btn-export');
      await s.settle();
      assert.equal((await s.callsOf('show_save_dialog'))[0].options.defaultPath,
          `Screenshot-redacted-${NOW.getTime()}.png`);
    } finally {
      await s.close();
    }
  });

  // [what, answers, the commands sent, the status afterwards (null: as it was)]
  const failures = [
    ['prepare_export fails', {prepare_export: {error: 'Image changed — review it before exporting'}},
      ['prepare_export'], 'Export error: Image changed — review it before exporting'],
    ['the burned image does not decode', {prepare_export: {id: 'snap-1', data_url: 'data:image/png;base64,AAAA'}},
      ['prepare_export', 'finish_export'], 'Export error: the image data could not be decoded'],
    ['the dialog is cancelled', {show_save_dialog: null},
      ['prepare_export', 'show_save_dialog', 'finish_export'], null],
    ['the dialog fails', {show_save_dialog: {error: 'No file chooser'}},
      ['prepare_export', 'show_save_dialog', 'finish_export'], 'Export error: No file chooser'],
    ['the write is refused', {export_image: {error: 'Refusing to overwrite the source file'}},
      ['prepare_export', 'show_save_dialog', 'export_image', 'finish_export'],
      'Export error: Refusing to overwrite the source file'],
    ['the copy fails after the write', {copy_redacted: {error: 'There are no seats'}},
      ['prepare_export', 'show_save_dialog', 'export_image', 'copy_redacted', 'finish_export'],
      'Image saved; clipboard copy failed. You can retry Copy.'],
    ['releasing the snapshot fails', {finish_export: {error: 'Export expired'}},
      ['prepare_export', 'show_save_dialog', 'export_image', 'copy_redacted', 'finish_export'],
      'Exported Final.JPEG · copied to clipboard'],
  ];
  for (const [what, answers, commands, shown] of failures) {
    test(`when ${what}`, async () => {
      const s = await exportPage(answers, {reducedMotion: 'reduce'});
      try {
        const before = await status(s);
        await s.page.click('#btn-export');
        await s.settle();
        assert.deepEqual((await exportCalls(s)).map(([cmd]) => cmd), commands);
        assert.equal(await status(s), shown === null ? before : shown);
        assert.deepEqual(await flags(s), {exporting: false, inert: false});
        assert.equal(await s.page.isDisabled('#btn-export'), false);
      } finally {
        await s.close();
      }
    });
  }

  test('after a refused write the overlays return 500 ms later, as after a good one', async () => {
    const s = await exportPage({export_image: {error: 'io error: Permission denied (os error 13)'}}, {clock: true});
    try {
      await s.page.keyboard.press('Control+Shift+KeyE');
      await s.settle();
      await s.page.clock.runFor(1000);
      await s.settle();
      assert.equal(await status(s), 'Export error: io error: Permission denied (os error 13)');
      assert.deepEqual((await exportCalls(s)).at(-1)[0], 'finish_export');
      assert.equal(await s.page.evaluate(() => state.burnTarget), 1);
      await s.page.clock.runFor(500);
      assert.equal(await s.page.evaluate(() => state.burnTarget), 0);
    } finally {
      await s.close();
    }
  });

  test('while an export runs the page is inert and every key is swallowed', async () => {
    const s = await exportPage({}, {reducedMotion: 'reduce'});
    try {
      await s.hold('prepare_export');
      await s.page.click('#btn-export');
      await s.settle();
      assert.deepEqual(await flags(s), {exporting: true, inert: true});
      const undo = await s.page.evaluate(() => state.undoStack.length);
      const swallowed = await s.page.evaluate(() => {
        const e = new KeyboardEvent('keydown', {key: 'z', code: 'KeyZ', ctrlKey: true, cancelable: true});
        window.dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(swallowed, true);
      assert.equal(await s.page.evaluate(() => state.undoStack.length), undo);
      // A second export, a load and a new session all wait for this one.
      await s.page.evaluate(() => {
        exportImage();
        openPath('/elsewhere.png');
      });
      await s.page.locator('#btn-clear-session').dispatchEvent('click');
      await s.settle();
      assert.equal(await status(s), WAIT);
      assert.equal((await s.callsOf('open_image')).length, 1);
      assert.equal((await s.callsOf('session_clear')).length, 0);
      assert.equal((await s.held('prepare_export')).length, 1);

      await s.release('prepare_export');
      await s.settle();
      // The rest of the flow decodes the prepared image, which a busy machine may not have
      // finished within the settled tasks.
      await s.page.waitForFunction(() => !state.exporting, null, {timeout: 10000});
      assert.deepEqual(await flags(s), {exporting: false, inert: false});
    } finally {
      await s.close();
    }
  });
});

describe('the guard and the question after a failed scan', () => {
  test('without an image, or while one loads, nothing is sent', async () => {
    const s = await openPage(browser, {answers: QUIET});
    try {
      await s.settle();
      for (const keys of ['Control+KeyC', 'Control+Shift+KeyE']) {
        await s.page.evaluate(() => setStatus(''));
        await s.page.keyboard.press(keys);
        await s.settle();
        assert.equal(await status(s), WAIT, keys);
      }
      await s.hold('open_image');
      await s.page.evaluate(() => {
        openPath('/x.png');
      });
      await s.page.evaluate(() => exportImage());
      assert.equal(await status(s), WAIT);
      assert.deepEqual(await exportCalls(s), []);
    } finally {
      await s.close();
    }
  });

  // [how the export starts, the answer to the question, the commands sent]
  const cases = [
    ['BURN', false, ['show_message_dialog']],
    ['BURN', true, ['show_message_dialog', 'prepare_export', 'show_save_dialog', 'export_image',
      'copy_redacted', 'finish_export']],
    ['Copy', false, ['show_message_dialog']],
    ['Copy', true, ['show_message_dialog', 'prepare_export', 'copy_redacted', 'finish_export']],
  ];
  for (const [how, yes, commands] of cases) {
    test(`${how} after a failed scan, answered ${yes ? 'yes' : 'no'}`, async () => {
      const s = await exportPage({show_message_dialog: yes, analyze: {error: 'OCR models missing'}},
          {reducedMotion: 'reduce'});
      try {
        await s.page.evaluate(() => runPipeline());
        await s.page.keyboard.press(how === 'BURN' ? 'Control+Shift+KeyE' : 'Control+KeyC');
        await s.settle();
        const sent = await exportCalls(s);
        assert.deepEqual(sent.map(([cmd]) => cmd), commands);
        assert.equal(sent[0][1].text, QUESTION);
        assert.equal(sent[0][1].options.buttons, 'yes-no');
      } finally {
        await s.close();
      }
    });
  }
});

describe('plain copy', () => {
  test('copies the snapshot without a dialog or a sweep', async () => {
    const s = await exportPage();
    try {
      await s.page.keyboard.press('Control+KeyC');
      await s.settle();
      assert.deepEqual((await exportCalls(s)).map(([cmd, args]) => [cmd, args.snapshotId]), [
        ['prepare_export', undefined], ['copy_redacted', 'snap-1'], ['finish_export', 'snap-1']]);
      assert.equal(await status(s), 'Redacted image copied to clipboard');
      assert.equal(await s.page.evaluate(() => state.sweep), -1);

      await s.setAnswer('copy_redacted', {error: 'Export expired'});
      await s.page.keyboard.press('Control+KeyC');
      await s.settle();
      assert.equal(await status(s), 'Export error: Export expired');
      assert.equal((await s.callsOf('finish_export')).length, 2);
    } finally {
      await s.close();
    }
  });
});

describe('export mapping', () => {
  const CSV = 'label,category,value\n[EMAIL-1],email,a@b.c\n';

  test('saves the session CSV where the user chooses', async () => {
    const s = await openPage(browser, {answers: {...QUIET, session_csv: CSV,
      show_save_dialog: '/out/map.csv', write_text_file: null}});
    try {
      await s.settle();
      await s.page.click('#btn-mapping');
      await s.settle();
      assert.deepEqual((await s.calls()).filter((c) => /csv|dialog|write/.test(c.cmd)).map((c) => [c.cmd, c.args]), [
        ['session_csv', {}],
        ['show_save_dialog', {options: {title: 'Export session mapping', defaultPath: 'veilmark-session-mapping.csv',
          filters: [{name: 'CSV', extensions: ['csv']}]}}],
        ['write_text_file', {path: '/out/map.csv', contents: CSV}],
      ]);
      assert.equal(await status(s), 'Mapping exported');

      await s.setAnswer('show_save_dialog', null);
      await s.page.evaluate(() => setStatus('kept'));
      await s.page.click('#btn-mapping');
      await s.settle();
      assert.equal((await s.callsOf('write_text_file')).length, 1);
      assert.equal(await status(s), 'kept');
    } finally {
      await s.close();
    }
  });

  // [which step fails, answers, status]
  const failures = [
    ['the CSV', {session_csv: {error: 'Session unavailable'}}, 'Export error: Session unavailable'],
    ['the dialog', {show_save_dialog: {error: 'No file chooser'}}, 'Export error: No file chooser'],
    ['the write', {write_text_file: {error: 'Permission denied (os error 13)'}},
      'Export error: Permission denied (os error 13)'],
  ];
  for (const [what, answers, shown] of failures) {
    test(`a failure of ${what} is shown`, async () => {
      const s = await openPage(browser, {answers: {...QUIET, session_csv: CSV,
        show_save_dialog: '/out/map.csv', write_text_file: null, ...answers}});
      try {
        await s.settle();
        await s.page.click('#btn-mapping');
        await s.settle();
        assert.equal(await status(s), shown);
      } finally {
        await s.close();
      }
    });
  }
});

describe('new session', () => {
  const labelled = () => region(20, 20, 120, 30, {label: '[EMAIL-1]', value: 'a@b.c'});

  test('clears the pseudonyms, the history and lets the next scan label again', async () => {
    const first = labelled();
    const s = await openWithImage(browser, {regions: [first], answers: {session_clear: null}});
    try {
      await s.page.evaluate(() => {
        state.selection = new Set(state.regions.map((r) => r.id));
        selectionChanged();
      });
      await s.page.keyboard.press('ArrowRight');
      await s.page.keyboard.press('Control+KeyZ');
      await s.page.click('#btn-clear-session');
      await s.settle();
      assert.equal((await s.callsOf('session_clear')).length, 1);
      assert.deepEqual(await s.page.evaluate(() => [state.undoStack.length, state.redoStack.length]), [0, 0]);
      assert.deepEqual(await s.page.evaluate(() => state.regions.map((r) => [r.label, r.style.kind])),
          [[null, 'solid']]);
      assert.equal(await status(s), 'New session — pseudonyms reset');
      assert.equal(await s.page.locator('#region-list').getByText('[EMAIL-1]').count(), 0);

      // The same detection, labelled anew by the new session, is taken as it comes.
      await s.setAnswer('analyze', [{...labelled(), label: '[EMAIL-1]'}]);
      await s.page.evaluate(() => runPipeline());
      await s.settle();
      assert.deepEqual(await s.page.evaluate(() => state.regions.map((r) => [r.id, r.label])),
          [[first.id, '[EMAIL-1]']]);
    } finally {
      await s.close();
    }
  });

  test('does nothing during a scan, and keeps the labels when the reset fails', async () => {
    const s = await openWithImage(browser, {regions: [labelled()], answers: {session_clear: {error: 'busy'}}});
    try {
      await s.hold('analyze');
      await s.page.evaluate(() => {
        runPipeline();
      });
      await s.page.click('#btn-clear-session');
      await s.settle();
      assert.equal((await s.callsOf('session_clear')).length, 0);
      await s.release('analyze');
      await s.unhold('analyze');
      await s.settle();

      await s.page.click('#btn-clear-session');
      await s.settle();
      assert.equal((await s.callsOf('session_clear')).length, 1);
      assert.deepEqual(await s.page.evaluate(() => state.regions.map((r) => r.label)), ['[EMAIL-1]']);
    } finally {
      await s.close();
    }
  });
});
