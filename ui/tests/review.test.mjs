// The pure review logic of the page (ui/review.js): merging scans with the user's decisions, the
// review summary, nudging, grouping, masking, placeholders and the choice of language.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import vm from 'node:vm';

// review.js is a classic page script; it is run here the way the page runs it, in this realm, so
// that its arrays and objects compare with ours.
const REVIEW_PATH = new URL('../review.js', import.meta.url);
const review = (() => {
  const module = {exports: {}};
  vm.runInThisContext(`(function (module) {\n${readFileSync(REVIEW_PATH, 'utf8')}\n})`,
                      {filename: REVIEW_PATH.pathname})(module);
  return module.exports;
})();
const {ReviewDecisions, reviewSummary, nudgeRegions, groupRegions, chromeStrip, mask, bulletRun,
  shortValue, escapeHtml, fillPlaceholders, errorText, matchSystemLanguage, recordUndo, stepHistory,
  uuidFromBytes, regionKey} = review;

// ---- fixtures ------------------------------------------------------------------------------

function suggestion(id, category, value, x, extra = {}) {
  const severity = {privateKey: 'secret', email: 'identifier', ipv4: 'contextual'}[category] || 'secret';
  return {
    id, x, y: 10, w: 40, h: 12,
    style: {kind: 'solid', fill: 'black'},
    label: `[${category.toUpperCase()}-1]`,
    category, category_display: category === 'email' ? 'Email address' : category,
    severity, value, is_protected: false,
    ...extra,
  };
}

function manual(id, extra = {}) {
  return {
    id, x: 0, y: 0, w: 20, h: 20, style: {kind: 'solid', fill: 'black'},
    label: null, category: null, category_display: null, severity: null, value: null,
    is_protected: false, ...extra,
  };
}

// A scan answer: fresh ids every time, as the native side gives them.
let scanCounter = 0;
function scan(...specs) {
  scanCounter += 1;
  return specs.map(([category, value, x, extra], i) =>
    suggestion(`scan${scanCounter}-${i}`, category, value, x, extra));
}

const ids = (regions) => regions.map((r) => r.id);

// ---- merging scans with the user's decisions -----------------------------------------------

test('first scan adopts every suggestion under its own id, after the manual regions', () => {
  const rd = new ReviewDecisions();
  const drawn = manual('m1');
  const planned = scan(['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60]);
  const result = rd.merge(planned, [drawn]);
  assert.deepEqual(ids(result), ['m1', ...ids(planned)]);
  assert.deepEqual([...rd.originals.keys()], ids(planned));
  assert.deepEqual([...rd.active], ids(planned));
  // The originals are copies: editing the page's region leaves them alone.
  result[1].style.kind = 'blur';
  assert.equal(rd.originals.get(planned[0].id).style.kind, 'solid');
});

test('rescans keep ids stable and apply the decisions by kind of region', () => {
  // Each case: what the user does between a first scan (email at 5, ipv4 at 60, key at 120)
  // and a second scan, what the second scan finds, and the expected list (by name: F = first
  // scan's id of that detection, N = the new scan's id).
  const cases = [
    {
      name: 'unedited suggestions take the new contents under the old ids',
      edit: () => {},
      second: [['email', 'a@b.c', 5, {style: {kind: 'labeled', fill: 'white'}}], ['ipv4', '10.0.0.1', 60], ['privateKey', 'KEY', 120]],
      expect: [['F0', 'labeled'], ['F1', 'solid'], ['F2', 'solid']],
    },
    {
      name: 'a restyled suggestion keeps the user style through a new default',
      edit: (list) => { list[0].style = {kind: 'pixelate', fill: 'black'}; },
      second: [['email', 'a@b.c', 5, {style: {kind: 'labeled', fill: 'white'}}], ['ipv4', '10.0.0.1', 60], ['privateKey', 'KEY', 120]],
      expect: [['F0', 'pixelate'], ['F1', 'solid'], ['F2', 'solid']],
    },
    {
      name: 'a deleted suggestion stays deleted',
      edit: (list) => { list.splice(1, 1); },
      second: [['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60], ['privateKey', 'KEY', 120]],
      expect: [['F0', 'solid'], ['F2', 'solid']],
    },
    {
      name: 'an unedited suggestion the scan no longer finds is dropped, an edited one stays',
      edit: (list) => { list[2].is_protected = true; },
      second: [['email', 'a@b.c', 5]],
      expect: [['F0', 'solid'], ['F2', 'solid']],
    },
    {
      name: 'a moved suggestion keeps its place in the user version',
      edit: (list) => { list[1].x = 61; },
      second: [['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60], ['privateKey', 'KEY', 120]],
      expect: [['F0', 'solid'], ['F1', 'solid'], ['F2', 'solid']],
    },
    {
      name: 'a detection with a new key joins under the id the scan gave it',
      edit: () => {},
      second: [['email', 'a@b.c', 5], ['email', 'z@y.x', 200], ['ipv4', '10.0.0.1', 60], ['privateKey', 'KEY', 120]],
      expect: [['F0', 'solid'], ['N1', 'solid'], ['F1', 'solid'], ['F2', 'solid']],
    },
  ];
  for (const c of cases) {
    const rd = new ReviewDecisions();
    const first = scan(['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60], ['privateKey', 'KEY', 120]);
    const page = rd.merge(first, []).map((r) => structuredClone(r));
    c.edit(page);
    const second = scan(...c.second);
    const result = rd.merge(second, page);
    const name = (id) => (first.some((r) => r.id === id) ? `F${first.findIndex((r) => r.id === id)}` :
      `N${second.findIndex((r) => r.id === id)}`);
    assert.deepEqual(result.map((r) => [name(r.id), r.style.kind]), c.expect, c.name);
    if (c.name.startsWith('a moved')) assert.equal(result[1].x, 61, c.name);
  }
});

test('undo of a deletion brings the suggestion back for good', () => {
  const rd = new ReviewDecisions();
  const first = rd.merge(scan(['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60]), []);
  const afterDelete = first.slice(1);
  // The deletion is recorded at the next scan, and the suggestion stays out.
  let page = rd.merge(scan(['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60]), afterDelete);
  assert.deepEqual(ids(page), [first[1].id]);
  assert.ok(rd.dismissed.has(first[0].id));
  // Undo brings back the list from before the deletion; the next scan keeps it.
  page = rd.merge(scan(['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60]), first.map((r) => structuredClone(r)));
  assert.deepEqual(ids(page), ids(first));
  assert.ok(!rd.dismissed.has(first[0].id));
  page = rd.merge(scan(['email', 'a@b.c', 5], ['ipv4', '10.0.0.1', 60]), page);
  assert.deepEqual(ids(page), ids(first));
});

test('a deletion the last scan did not make active is not remembered', () => {
  const rd = new ReviewDecisions();
  const first = rd.merge(scan(['email', 'a@b.c', 5]), []);
  first[0].style.kind = 'blur';
  // Not found, kept as edited, but not active.
  const second = rd.merge(scan(), first);
  assert.deepEqual(ids(second), ids(first));
  // The user deletes it; a later scan that finds it again brings it back under its old id.
  rd.merge(scan(), []);
  const fourth = rd.merge(scan(['email', 'a@b.c', 5]), []);
  assert.deepEqual(ids(fourth), ids(first));
  assert.equal(fourth[0].style.kind, 'solid');
});

test('allowlisting drops unedited suggestions of the value and keeps edited ones', () => {
  const rd = new ReviewDecisions();
  const page = rd.merge(scan(['email', 'a@b.c', 5], ['email', 'a@b.c', 80], ['ipv4', '10.0.0.1', 60]), []);
  page[1].is_protected = true;
  // The native side leaves the allowlisted value out of its answer.
  const after = rd.merge(scan(['ipv4', '10.0.0.1', 60]), page);
  assert.deepEqual(ids(after), [page[2].id, page[1].id]);
});

test('two equal detections in one answer keep two ids across rescans', () => {
  const rd = new ReviewDecisions();
  const first = rd.merge(scan(['email', 'a@b.c', 5], ['email', 'a@b.c', 5]), []);
  const second = rd.merge(scan(['email', 'a@b.c', 5], ['email', 'a@b.c', 5]), first);
  assert.deepEqual(ids(second), ids(first));
  assert.equal(new Set(ids(second)).size, 2);
});

test('new session: cleared labels do not count as edits, so rescans label again', () => {
  const labelled = (label) => ({label});
  for (const clearOriginals of [false, true]) {
    const rd = new ReviewDecisions();
    const page = rd.merge(scan(['email', 'a@b.c', 5, labelled('[EMAIL-1]')], ['ipv4', '10.0.0.1', 60]), []);
    // New Session: every label on the page goes.
    for (const r of page) r.label = null;
    if (clearOriginals) rd.clearLabels();
    const after = rd.merge(scan(['email', 'a@b.c', 5, labelled('[EMAIL-7]')]), page);
    if (clearOriginals) {
      // The unedited suggestion takes the new session's label; the one not found is dropped.
      assert.deepEqual(after.map((r) => [r.id, r.label]), [[page[0].id, '[EMAIL-7]']]);
    } else {
      // Without clearing the originals every suggestion would look edited.
      assert.equal(after.length, 2);
      assert.equal(after[0].label, null);
    }
  }
});

test('an edited suggestion stays edited after a new session', () => {
  const rd = new ReviewDecisions();
  const page = rd.merge(scan(['email', 'a@b.c', 5]), []);
  page[0].style.kind = 'labeled';
  page[0].label = null;
  rd.clearLabels();
  const after = rd.merge(scan(['email', 'a@b.c', 5, {label: '[EMAIL-2]'}]), page);
  assert.deepEqual(after.map((r) => [r.style.kind, r.label]), [['labeled', null]]);
});

test('the key of a detection is its category, value and box only', () => {
  const base = suggestion('a', 'email', 'a@b.c', 5);
  const cases = [
    [{id: 'b', label: 'x', severity: 'secret', is_protected: true, style: {kind: 'blur', fill: 'grey'}}, true],
    [{value: 'a@b.d'}, false],
    [{category: 'ipv4'}, false],
    [{w: 41}, false],
    [{x: 5.5}, false],
  ];
  for (const [change, same] of cases) {
    assert.equal(regionKey({...base, ...change}) === regionKey(base), same, JSON.stringify(change));
  }
  // A missing category or value reads as null.
  const {category, value, ...rest} = manual('m');
  assert.equal(regionKey(rest), regionKey(manual('m')));
});

// ---- review summary --------------------------------------------------------------------------

test('review summary: status, counts, warnings and regions needing attention', () => {
  const img = {};
  const secret = suggestion('s', 'privateKey', 'KEY', 1);
  const blurred = suggestion('b', 'email', 'a@b.c', 2, {style: {kind: 'blur', fill: 'black'}});
  const pixelKept = suggestion('pk', 'email', 'x@y.z', 3, {style: {kind: 'pixelate', fill: 'black'}, is_protected: true});
  const keptKey = suggestion('kk', 'privateKey', 'KEY2', 4, {is_protected: true});
  const drawn = manual('m');
  const W = {
    miss: 'Detection can miss secrets. Review the whole image.',
    none: 'No regions. This does not mean the image contains no secrets.',
    blur: 'Blur / pixelate can reveal secrets. Use opaque redaction.',
    kept: 'Protected areas retain original pixels, even over redactions.',
    key: 'Private key: review the full block, including clipped lines.',
  };
  const cases = [
    {name: 'no image, whatever the flags', s: {img: null, regions: [secret], exporting: true, scanFailed: true},
      status: 'No image loaded', counts: [0, 0], warnings: [], attention: []},
    {name: 'an image with no regions', s: {img, regions: []},
      status: 'Scan complete — review coverage', counts: [0, 0], warnings: [W.none], attention: []},
    {name: 'a failed scan', s: {img, regions: [drawn], scanFailed: true},
      status: 'Detection failed — manual review required', counts: [0, 1], warnings: [W.miss], attention: []},
    {name: 'scanning hides the general warning', s: {img, regions: [secret, drawn], processing: true},
      status: 'Scanning — export is unavailable', counts: [1, 1], warnings: [W.key], attention: ['s']},
    {name: 'loading counts as busy', s: {img, regions: [], loading: true},
      status: 'Scanning — export is unavailable', counts: [0, 0], warnings: [], attention: []},
    {name: 'exporting wins over a failed scan', s: {img, regions: [blurred], exporting: true, scanFailed: true},
      status: 'Exporting current snapshot…', counts: [1, 0], warnings: [W.blur], attention: ['b']},
    {name: 'every group, each id once at its first place',
      s: {img, regions: [keptKey, secret, pixelKept, blurred, drawn]},
      status: 'Scan complete — review coverage', counts: [4, 1],
      warnings: [W.miss, W.blur, W.kept, W.key], attention: ['b', 'kk', 'pk', 's']},
  ];
  for (const c of cases) {
    const state = {processing: false, loading: false, exporting: false, scanFailed: false, ...c.s};
    const before = JSON.stringify(state);
    const s = reviewSummary(state);
    assert.equal(s.status, c.status, c.name);
    assert.deepEqual([s.automatic, s.manual], c.counts, c.name);
    assert.deepEqual(s.warnings, c.warnings, c.name);
    assert.deepEqual(s.attentionIDs, c.attention, c.name);
    assert.equal(JSON.stringify(state), before, c.name);
  }
});

// ---- nudging -----------------------------------------------------------------------------------

test('nudging moves the selection together and keeps its box inside the image', () => {
  const box = (id, x, y, w, h) => ({id, x, y, w, h});
  const cases = [
    // [name, regions, selected, dx, dy, expected positions of every region or 'same']
    ['a plain step', [box('a', 10, 10, 5, 5), box('b', 50, 50, 5, 5)], ['a'], 1, 0, [[11, 10], [50, 50]]],
    ['a group moves as one, stopped by its nearest edge',
      [box('a', 10, 10, 5, 5), box('b', 86, 20, 10, 5)], ['a', 'b'], 10, 0, [[14, 10], [90, 20]]],
    ['sticking out on the left is pulled in by a move along the other axis',
      [box('a', -5, 20, 10, 10)], ['a'], 0, -1, [[0, 19]]],
    ['a group wider than the image ends at the left edge', [box('a', 3, 0, 120, 10)], ['a'], 1, 0, [[0, 0]]],
    ['at the right edge a step right changes nothing', [box('a', 90, 0, 10, 10)], ['a'], 1, 0, 'same'],
    ['nothing selected', [box('a', 0, 0, 1, 1)], [], 1, 1, 'same'],
    ['fractional room is used', [box('a', 89.5, 0, 10, 10)], ['a'], 10, 0, [[90, 0]]],
  ];
  for (const [name, regions, selected, dx, dy, expected] of cases) {
    const result = nudgeRegions(regions, new Set(selected), 100, 100, dx, dy);
    if (expected === 'same') {
      assert.equal(result, regions, name);
      continue;
    }
    assert.deepEqual(result.map((r) => [r.x, r.y]), expected, name);
    regions.forEach((r, i) => {
      // Unselected regions are the very same records; moved ones are copies.
      assert.equal(result[i] === r, !selected.includes(r.id), name);
    });
  }
});

// ---- grouping and helpers for the list ------------------------------------------------------

test('groups: most severe detector first, manual regions last, titles break ties', () => {
  const regions = [
    manual('m1'),
    suggestion('e1', 'email', 'a@b.c', 1),
    suggestion('k1', 'privateKey', 'KEY', 2, {category_display: 'Private key'}),
    chromeStrip({id: 'top', title: 'Top Panel', x: 0, y: 0, w: 100, h: 24}, 'c1'),
    suggestion('i1', 'ipv4', '10.0.0.1', 3, {category_display: 'IPv4 address'}),
    suggestion('h1', 'hostname', 'db.internal', 4, {category_display: 'Hostname', severity: 'contextual'}),
    // Protection changes the tag, not the group's rank.
    suggestion('e2', 'email', 'c@d.e', 5, {is_protected: true}),
  ];
  const groups = groupRegions(regions, 'Manual / chrome');
  assert.deepEqual(groups.map((g) => [g.title, g.rank, ids(g.regions)]), [
    ['Private key', 3, ['k1']],
    ['Email address', 2, ['e1', 'e2']],
    ['Hostname', 1, ['h1']],
    ['IPv4 address', 1, ['i1']],
    ['Manual / chrome', 0, ['m1', 'c1']],
  ]);
  assert.equal(groups[4].category, null);
});

test('a chrome strip is a solid black manual region named by its preset', () => {
  const strip = chromeStrip({id: 'taskbar', title: 'Taskbar / Dock', x: 0, y: 1040, w: 1920, h: 40}, 'u1');
  assert.deepEqual(strip, {
    id: 'u1', x: 0, y: 1040, w: 1920, h: 40, style: {kind: 'solid', fill: 'black'}, label: null,
    category: null, category_display: null, chrome_title: 'Taskbar / Dock', severity: null,
    value: null, is_protected: false,
  });
  assert.deepEqual(Object.keys(strip).slice(8, 10), ['category_display', 'chrome_title']);
});

test('values are masked, bulleted and shortened without showing them whole', () => {
  const cases = [
    // [value, mask, bullet run, allowlist text]
    ['', '', '', ''],
    ['abc', '•••', '•••', 'abc'],
    ['abcdef', '••••••', '••••••', 'abcdef'],
    ['abcdefg', 'ab•••fg', '•••••••', 'abcdefg'],
    ['sk_live_0123456789abcdefghijkl', 'sk•••kl', '•'.repeat(24), 'sk_live_01234567…'],
    ['0123456789abcdef', '01•••ef', '•'.repeat(16), '0123456789abcdef'],
  ];
  for (const [value, masked, run, short] of cases) {
    assert.equal(mask(value), masked, value);
    assert.equal(bulletRun(value), run, value);
    assert.equal(shortValue(value), short, value);
  }
  assert.equal(mask(null), '');
  assert.equal(mask(undefined), '');
});

test('escapeHtml escapes its five characters and nothing else', () => {
  assert.equal(escapeHtml(`<a href="x">Tom's & "Jerry"</a> &amp; é`),
      '&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; &quot;Jerry&quot;&lt;/a&gt; &amp;amp; é');
});

test('placeholders are filled in one pass', () => {
  const cases = [
    ['{n} detections · {profile}', {n: 3, profile: 'Pentest Report'}, '3 detections · Pentest Report'],
    ['{profile} · {n} · {n}', {n: 0, profile: 'x'}, 'x · 0 · 0'],
    // A value holding a placeholder is not expanded again, in either order of the names.
    ['Add “{value}” to allowlist', {value: '{name}', name: 'EVIL'}, 'Add “{name}” to allowlist'],
    ['Exported {name} to {value}', {name: '{value}', value: 'x'}, 'Exported {value} to x'],
    // A placeholder without a value stays; values whose name does not occur are ignored.
    ['Remove all {group}', {other: 1}, 'Remove all {group}'],
    ['Remove all {group}', undefined, 'Remove all {group}'],
    ['{a}{b}', {a: '$&', b: '$1'}, '$&$1'],
  ];
  for (const [text, vars, expected] of cases) assert.equal(fillPlaceholders(text, vars), expected, text);
});

test('failures become text whatever their form', () => {
  assert.equal(errorText('No image loaded'), 'No image loaded');
  assert.equal(errorText(new Error('io error: denied')), 'io error: denied');
  assert.equal(errorText({message: 'Export expired'}), 'Export expired');
  assert.equal(errorText(42), '42');
  assert.equal(errorText(null), 'null');
});

test('the language for the system preferences', () => {
  const cases = [
    [['de-AT'], 'de-DE'],
    [['pt-PT'], 'pt-BR'],
    [['es'], 'es-MX'],
    [['EN-gb'], 'en'],
    [['zh-TW'], 'zh-Hant'],
    [['zh-HK'], 'zh-Hant'],
    [['zh-Hant-MO'], 'zh-Hant'],
    [['zh-CN', 'fr'], 'fr-FR'],
    [['zh-CN'], 'en'],
    [['ru', 'it-CH'], 'it'],
    [['PT-br'], 'pt-BR'],
    [['ja-JP', 'en'], 'ja'],
    [[], 'en'],
  ];
  for (const [preferences, expected] of cases) {
    assert.equal(matchSystemLanguage(preferences), expected, preferences.join(','));
  }
});

// ---- undo history and ids ------------------------------------------------------------------

test('undo keeps the last 100 steps and a new step forgets the redo list', () => {
  const history = {undoStack: [], redoStack: []};
  for (let i = 0; i <= 100; ++i) recordUndo(history, `s${i}`);
  let current = 'now';
  const seen = [];
  for (;;) {
    const back = stepHistory(history.undoStack, history.redoStack, current);
    if (back === null) break;
    seen.push(back);
    current = back;
  }
  assert.equal(seen.length, 100);
  assert.equal(seen.at(-1), 's1');
  assert.equal(stepHistory(history.redoStack, history.undoStack, current), 's2');
  recordUndo(history, 'edit');
  assert.deepEqual(history.redoStack, []);
  assert.equal(stepHistory(history.redoStack, history.undoStack, 'x'), null);
});

test('ids are version 4 UUIDs in hyphenated lower case', () => {
  const id = uuidFromBytes(new Uint8Array(16).fill(0xff));
  assert.equal(id, 'ffffffff-ffff-4fff-bfff-ffffffffffff');
  assert.match(uuidFromBytes(new Uint8Array(16)), /^00000000-0000-4000-8000-000000000000$/);
});

// ---- canvas geometry -----------------------------------------------------------------------

test('zoom stays within 0.05 and 8, and a fit never enlarges', () => {
  const {clampScale, fitScale} = review;
  assert.equal(clampScale(7 * 1.25), 8);
  assert.equal(clampScale(0.06 / 1.25), 0.05);
  assert.equal(clampScale(1.25 ** 10), 8);
  // [scroll area width, height, image width, height, fitted scale]
  const fits = [
    [1040, 800, 4000, 1000, 0.25],
    [1040, 800, 300, 200, 1],
    [40, 800, 300, 200, 0.05],
    [10, 800, 300, 200, 0.05],
    [1040, 440, 500, 800, 0.5],
  ];
  for (const [aw, ah, iw, ih, expected] of fits) {
    assert.equal(fitScale(aw, ah, iw, ih), expected, `${iw}×${ih} in ${aw}×${ah}`);
  }
});

test('handles sit on corners and edge midpoints at 8 CSS pixels whatever the zoom', () => {
  const {handleRects, handleAt} = review;
  const rects = handleRects({x: 10, y: 20, w: 30, h: 40}, 2);
  assert.deepEqual(rects.nw, {x: 16, y: 36, w: 8, h: 8});
  assert.deepEqual(rects.e, {x: 76, y: 76, w: 8, h: 8});
  assert.deepEqual(rects.s, {x: 46, y: 116, w: 8, h: 8});
  // The hit area is 2 pixels larger on every side, bounds included.
  assert.equal(handleAt(rects, 14, 34), 'nw');
  assert.equal(handleAt(rects, 13.9, 34), null);
  assert.equal(handleAt(rects, 86, 86), 'e');
  // Where handles overlap (a tiny region), the first in handle order wins.
  const tiny = handleRects({x: 0, y: 0, w: 2, h: 2}, 1);
  assert.equal(handleAt(tiny, 1, 1), 'nw');
  assert.equal(handleAt(tiny, 7.5, 1), 'ne');
});

test('the region on top holds a point, edges included', () => {
  const {regionAt} = review;
  const below = {id: 'below', x: 0, y: 0, w: 50, h: 50};
  const above = {id: 'above', x: 40, y: 40, w: 20, h: 20};
  const list = [below, above];
  assert.equal(regionAt(list, 45, 45).id, 'above');
  assert.equal(regionAt(list, 10, 10).id, 'below');
  assert.equal(regionAt(list, 60, 60).id, 'above');
  assert.equal(regionAt(list, 60.01, 60), null);
});

test('resizing follows the handle, turns the region over and keeps 2 pixels', () => {
  const {resizeRect} = review;
  const orig = {x: 100, y: 50, w: 40, h: 20};
  // [handle, pointer x, pointer y, result]
  const cases = [
    ['e', 160, 0, {x: 100, y: 50, w: 60, h: 20}],
    ['nw', 90, 45, {x: 90, y: 45, w: 50, h: 25}],
    ['w', 170, 999, {x: 140, y: 50, w: 30, h: 20}],
    ['w', 140, 0, {x: 140, y: 50, w: 2, h: 20}],
    ['s', 0, 10, {x: 100, y: 10, w: 40, h: 40}],
    ['se', 100.5, 50.5, {x: 100, y: 50, w: 2, h: 2}],
  ];
  for (const [key, px, py, expected] of cases) {
    assert.deepEqual(resizeRect(orig, key, px, py), expected, `${key} to ${px},${py}`);
  }
});

test('colours with an opacity and the eased sweep', () => {
  const {withAlpha, sweepEase} = review;
  assert.equal(withAlpha('#ec8a3a', 0.11), 'rgba(236,138,58,0.11)');
  assert.equal(withAlpha('#46c46e', 0), 'rgba(70,196,110,0)');
  assert.equal(sweepEase(0), 0);
  assert.equal(sweepEase(1), 1);
  // Fast away, soft landing: more than half the width in the first quarter of the time.
  assert.ok(sweepEase(0.25) > 0.45);
  assert.ok(Math.abs(sweepEase(0.5) - (1 - 0.5 ** 2.2)) < 1e-12);
});

// ---- export names --------------------------------------------------------------------------

test('the suggested export file and the format of a chosen one', () => {
  const {suggestedExportPath, exportFormat, pathFileName} = review;
  const now = 1700000000123;
  const suggestions = [
    ['/home/u/shots/Shot.JPG', '/home/u/shots/Shot-redacted-1700000000123.png'],
    ['/home/u/a.b/report.jpeg', '/home/u/a.b/report-redacted-1700000000123.png'],
    ['/home/u/x.PnG', '/home/u/x-redacted-1700000000123.png'],
    ['/home/u/x.gif', '/home/u/x.gif-redacted-1700000000123.png'],
    ['/home/u/x.png.png', '/home/u/x.png-redacted-1700000000123.png'],
    ['(clipboard)', 'Screenshot-redacted-1700000000123.png'],
    ['(capture)', 'Screenshot-redacted-1700000000123.png'],
    [null, 'Screenshot-redacted-1700000000123.png'],
  ];
  for (const [path, expected] of suggestions) assert.equal(suggestedExportPath(path, now), expected, path);

  const formats = [['/o/a.JPEG', 'jpeg'], ['/o/a.jpg', 'jpeg'], ['/o/a.Jpg', 'jpeg'], ['/o/a.png', 'png'],
    ['/o/noext', 'png'], ['/o/a.jpg.png', 'png'], ['/o/ajpg', 'png']];
  for (const [path, expected] of formats) assert.equal(exportFormat(path), expected, path);

  assert.equal(pathFileName('/o/dir/a.png'), 'a.png');
  assert.equal(pathFileName('C:\\o\\b.jpg'), 'b.jpg');
  assert.equal(pathFileName('plain.png'), 'plain.png');
});
