// The inspector of one region: matched values stay masked until the user reveals them, and a
// reversible style on a secret asks first.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launch} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {detection, listed, loaded, openThroughButton, text, withPage} from './editor_support.mjs';

const AWS = 'AKIAIOSFODNN7EXAMPLE';                      // 20 characters
const TOKEN = 'ghp_0123456789abcdefghijklmnopqrstuvwxyz';  // 40 characters
const EMAIL = 'alice@example.com';
const PIN = '4711';

const REGIONS = [
  detection('r-aws', {category: 'awsKey', category_display: 'AWS Access Key',
                      severity: 'secret', value: AWS, y: 2}),
  detection('r-token', {category: 'githubToken', category_display: 'GitHub Token',
                        severity: 'secret', value: TOKEN, label: '[TOKEN-1]', y: 8,
                        style: {kind: 'labeled', fill: 'grey'}}),
  detection('r-email', {value: EMAIL, y: 14}),
  detection('r-pin', {category: 'pin', category_display: 'PIN', severity: 'contextual',
                      value: PIN, y: 20}),
];
const VALUES = [AWS, TOKEN, EMAIL, PIN];

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await stop();
});

// The values that can be found in the page: its visible text, its whole text or its markup.
function valuesInPage(s) {
  return s.page.evaluate((values) => {
    const where = [document.body.innerText, document.body.textContent,
      document.documentElement.outerHTML];
    return values.filter((v) => where.some((w) => w.includes(v)));
  }, VALUES);
}

function inspector(s) {
  return s.page.evaluate(() => {
    const root = document.getElementById('inspector');
    const seg = root.querySelector('[role="group"]');
    return {
      match: root.querySelector('.match-text')?.textContent ?? null,
      links: Array.from(root.querySelectorAll('button'), (b) => b.textContent)
          .filter((t) => !['Solid', 'Labeled', 'Blur', 'Pixelate'].includes(t)),
      style: seg ? Array.from(seg.querySelectorAll('button'))
          .filter((b) => b.classList.contains('on')).map((b) => b.textContent) : null,
      colour: root.querySelector('select')?.value ?? null,
      warning: /Reversible — not safe for secrets/.test(root.textContent),
    };
  });
}

test('matched values stay masked until revealed', async () => {
  await withPage(browser, {answers: {open_image: loaded(1), analyze: REGIONS}}, async (s) => {
    await openThroughButton(s);
    assert.deepEqual(await valuesInPage(s), []);
    assert.deepEqual((await listed(s)).filter((r) => r[0] === 'row').map((r) => [r[2], r[3]]), [
      ['AWS Access Key', 'AK•••LE'],
      ['[TOKEN-1]', 'gh•••yz'],
      ['Email Address', 'al•••om'],
      ['PIN', '••••'],
    ]);

    // Per region: the masked match (one bullet a character, at most 24), the allowlist link
    // with the masked value, and once revealed the value with the link cut to 16 characters.
    const cases = [
      ['Secret, AWS Access Key', AWS, '•'.repeat(20), 'AK•••LE', 'AKIAIOSFODNN7EXA…'],
      ['Secret, [TOKEN-1]', TOKEN, '•'.repeat(24), 'gh•••yz', 'ghp_0123456789ab…'],
      ['Contextual, PIN', PIN, '••••', '••••', PIN],
    ];
    for (const [row, value, bullets, masked, cut] of cases) {
      await s.page.click(`[aria-label="${row}"]`);
      const hidden = await inspector(s);
      assert.deepEqual([hidden.match, hidden.links],
                       [bullets, ['Reveal', `Add “${masked}” to allowlist`,
                                  'Never redact this value again']], row);
      assert.deepEqual(await valuesInPage(s), [], row);

      await s.page.click('#inspector button:text-is("Reveal")');
      const revealed = await inspector(s);
      assert.deepEqual([revealed.match, revealed.links],
                       [value, ['Hide', `Add “${cut}” to allowlist`, 'Never redact this value again']]);
      assert.deepEqual(await valuesInPage(s), [value], row);
      // The revealed match is the one text of the page that can be selected.
      assert.equal(await s.page.$eval('#inspector .match-text',
                                      (n) => getComputedStyle(n).userSelect), 'text');
    }

    // Hide masks again; so does any change of the selection.
    await s.page.click('#inspector button:text-is("Hide")');
    assert.deepEqual(await valuesInPage(s), []);
    await s.page.click('#inspector button:text-is("Reveal")');
    await s.page.click('[aria-label="Identifier, Email Address"]');
    assert.equal((await inspector(s)).match, '•'.repeat(EMAIL.length));
    assert.deepEqual(await valuesInPage(s), []);
    await s.page.keyboard.press('Escape');
    assert.deepEqual(await s.page.$eval('#inspector', (n) => n.innerText.split('\n')),
                     ['No selection', 'Select a region on the canvas.']);

    // Shift adds to the selection; several selected show a hint and no value.
    await s.page.click('[aria-label="Secret, AWS Access Key"]');
    await s.page.click('[aria-label="Contextual, PIN"]', {modifiers: ['Shift']});
    assert.deepEqual(await s.page.$eval('#inspector', (n) => n.innerText.split('\n')),
                     ['2 regions selected', 'Press 1–4 to set the style of all selected regions.']);
    assert.deepEqual((await listed(s)).filter((r) => r[0] === 'row').map((r) => r[6]),
                     [true, false, false, true]);
    assert.deepEqual(await valuesInPage(s), []);
  });
});

test('a reversible style on a secret asks first', async () => {
  await withPage(browser, {answers: {open_image: loaded(1), analyze: REGIONS}}, async (s) => {
    await openThroughButton(s);
    const dialogShown = () => s.page.$eval('#confirm-backdrop',
                                           (n) => !n.hidden && n.getClientRects().length > 0);
    const warnings = () => s.page.$$eval('#review-warnings > *', (ps) => ps.map((p) => p.textContent));
    const reversibleWarning = 'Blur / pixelate can reveal secrets. Use opaque redaction.';

    // Declining, by button or by Escape, leaves the region as it was.
    for (const [row, kind, before, decline] of [
      ['Secret, AWS Access Key', 'Blur', {style: ['Solid'], colour: 'black'}, 'Cancel'],
      ['Secret, [TOKEN-1]', 'Pixelate', {style: ['Labeled'], colour: 'grey'}, 'Escape'],
    ]) {
      await s.page.click(`[aria-label="${row}"]`);
      await s.page.click(`#inspector button:text-is("${kind}")`);
      assert.equal(await dialogShown(), true, `${kind} on ${row}`);
      assert.deepEqual(
          await s.page.$$eval('#confirm-backdrop :is(h2, p, button)', (ns) => ns.map((n) => n.textContent)),
          ['Apply a reversible style to a secret?',
           'Blur and pixelate are reversible. Depixelation attacks can recover short secrets. ' +
               'Solid fill is safer.',
           'Cancel', 'Apply Anyway']);
      if (decline === 'Cancel') await s.page.click('#btn-unsafe-cancel');
      else await s.page.keyboard.press('Escape');
      assert.equal(await dialogShown(), false);
      const after = await inspector(s);
      assert.deepEqual({style: after.style, colour: after.colour, warning: after.warning},
                       {...before, warning: false}, `${decline} on ${row}`);
      assert.ok(!(await warnings()).includes(reversibleWarning));
    }
    // The region is still selected after Escape closed the dialog.
    assert.match(await text(s, '#inspector'), /\[TOKEN-1\]/);

    // Apply Anyway takes the change.
    await s.page.click('#inspector button:text-is("Pixelate")');
    await s.page.click('#btn-unsafe-confirm');
    assert.equal(await dialogShown(), false);
    const applied = await inspector(s);
    assert.deepEqual([applied.style, applied.colour, applied.warning], [['Pixelate'], null, true]);
    assert.ok((await warnings()).includes(reversibleWarning));

    // A region that is no secret takes blur without asking.
    await s.page.click('[aria-label="Identifier, Email Address"]');
    await s.page.click('#inspector button:text-is("Blur")');
    assert.equal(await dialogShown(), false);
    assert.deepEqual((await inspector(s)).style, ['Blur']);
  });
});
