// Editing on the canvas with the mouse and the keyboard: drawing, moving, resizing, selecting,
// undo and redo, nudging, the style keys with their confirmation, and the keyboard map in its
// order of precedence. The image is 400 × 300 and shown at scale 1.
import assert from 'node:assert/strict';
import {after, before, beforeEach, describe, test} from 'node:test';

import {launch} from './harness/page.mjs';
import {stop} from './harness/server.mjs';
import {client, drag, frames, loadImage, openWithImage, pixel, region, regions} from './canvas_fixture.mjs';

let browser;
let s;
before(async () => {
  browser = await launch();
  s = await openWithImage(browser, {answers: {
    prepare_export: {error: 'Image changed — review it before exporting'},
    paste_image: {error: 'No image on the clipboard'},
    capture_screenshot: {error: 'CANCELLED'},
    show_open_dialog: null,
  }});
});
after(async () => {
  await s.close();
  await browser.close();
  await stop();
});

// A fresh image for every test: A a secret, B an identifier, C a protected area.
let A;
let B;
let C;
beforeEach(async () => {
  A = region(20, 20, 120, 30, {severity: 'secret', category: 'password', category_display: 'Password'});
  B = region(20, 80, 120, 30);
  C = region(20, 140, 120, 30, {is_protected: true});
  await fresh([A, B, C]);
});

// Loads the image with these regions. The load's own scan records a snapshot; counts here
// start from none.
async function fresh(list) {
  await loadImage(s, {regions: list});
  await s.page.evaluate(() => {
    state.undoStack = [];
    state.redoStack = [];
    document.activeElement.blur();
  });
}

const select = (...ids) => s.page.evaluate((list) => {
  state.selection = new Set(list);
  selectionChanged();
}, ids);
const selection = () => s.page.evaluate(() => Array.from(state.selection));
const history = () => s.page.evaluate(() => [state.undoStack.length, state.redoStack.length]);
const find = async (id) => (await regions(s)).find((r) => r.id === id);
const box = (r) => r && {x: r.x, y: r.y, w: r.w, h: r.h};
const calls = async (cmd) => (await s.callsOf(cmd)).length;

describe('drawing', () => {
  test('a drag on an empty spot adds a region; Alt makes it protected; small ones are dropped', async () => {
    // [what, from, to, modifiers, expected new region or null]
    const cases = [
      ['plain', [200, 200], [300, 260], [], {x: 200, y: 200, w: 100, h: 60, is_protected: false}],
      ['backwards', [300, 260], [210, 205], [], {x: 210, y: 205, w: 90, h: 55, is_protected: false}],
      ['with Alt', [200, 200], [260, 230], ['Alt'], {x: 200, y: 200, w: 60, h: 30, is_protected: true}],
      ['3 × 50', [200, 200], [203, 250], [], null],
    ];
    for (const [what, from, to, modifiers, expected] of cases) {
      await fresh([A, B, C]);
      await select(A.id);
      const [undoBefore] = await history();
      await drag(s, [from, to], {modifiers});
      const list = await regions(s);
      const [undoAfter] = await history();
      if (expected === null) {
        assert.equal(list.length, 3, what);
        assert.equal(undoAfter, undoBefore, `${what}: no snapshot`);
        assert.deepEqual(await selection(), [], `${what}: the selection is cleared`);
        continue;
      }
      const added = list.at(-1);
      assert.equal(list.length, 4, what);
      assert.deepEqual({...box(added), is_protected: added.is_protected}, expected, what);
      assert.deepEqual(added.style, {kind: 'solid', fill: 'black'}, what);
      for (const field of ['label', 'category', 'category_display', 'severity', 'value']) {
        assert.equal(added[field], null, `${what}: ${field}`);
      }
      assert.match(added.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.deepEqual(await selection(), [added.id], what);
      assert.equal(undoAfter, undoBefore + 1, what);
    }
  });

  test('the rubber band is green for a protected draw and amber otherwise', async () => {
    for (const [modifiers, greener] of [[['Alt'], true], [[], false]]) {
      for (const m of modifiers) await s.page.keyboard.down(m);
      let p = await client(s, 200, 200);
      await s.page.mouse.move(p.x, p.y);
      await s.page.mouse.down();
      p = await client(s, 300, 260);
      await s.page.mouse.move(p.x, p.y, {steps: 2});
      await frames(s);
      // The top edge, inside the first dash.
      const [r, g] = await pixel(s, 203, 200);
      await s.page.mouse.up();
      for (const m of modifiers) await s.page.keyboard.up(m);
      assert.equal(g > r, greener, `band colour ${r},${g} with ${modifiers}`);
    }
  });
});

describe('moving and selecting', () => {
  test('dragging a region moves it and every other selected region; undo and redo step', async () => {
    await select(B.id);
    await s.page.keyboard.down('Shift');
    const p = await client(s, 60, 30);
    await s.page.mouse.click(p.x, p.y);
    await s.page.keyboard.up('Shift');
    assert.deepEqual((await selection()).sort(), [A.id, B.id].sort());

    await drag(s, [[60, 30], [75, 40], [90, 50]]);
    assert.deepEqual(box(await find(A.id)), {x: 50, y: 40, w: 120, h: 30});
    assert.deepEqual(box(await find(B.id)), {x: 50, y: 100, w: 120, h: 30});
    assert.deepEqual(box(await find(C.id)), box(C));
    assert.deepEqual(await history(), [1, 0]);

    await s.page.keyboard.press('Control+KeyZ');
    assert.deepEqual(box(await find(A.id)), box(A));
    assert.deepEqual(box(await find(B.id)), box(B));
    await s.page.keyboard.press('Control+Shift+KeyZ');
    assert.equal((await find(A.id)).x, 50);
    await s.page.keyboard.press('Control+KeyZ');
    await s.page.keyboard.press('Control+KeyY');
    assert.equal((await find(B.id)).x, 50);
  });

  test('a plain click selects without a snapshot, keeps the redo list and moves nothing', async () => {
    // One edit undone leaves one step to redo.
    await select(B.id);
    await s.page.keyboard.press('ArrowDown');
    await s.page.keyboard.press('Control+KeyZ');
    await select();
    assert.deepEqual(await history(), [0, 1]);

    // [what, points of the press, the moves and the release]
    const clicks = [
      ['a click on an unselected region', [[60, 30]]],
      ['a click on the selected region', [[60, 30]]],
      // One image pixel is not yet a move, and the region goes back where it was.
      ['a jiggle of one pixel', [[60, 30], [61, 30]]],
      ['a click on a handle', [[140, 35]]],
    ];
    for (const [what, points] of clicks) {
      await drag(s, points);
      assert.deepEqual(await selection(), [A.id], what);
      assert.deepEqual(box(await find(A.id)), box(A), what);
      assert.deepEqual(await history(), [0, 1], what);
    }
    await s.page.keyboard.press('Control+KeyY');
    assert.equal((await find(B.id)).y, 81);
  });

  test('Shift-click takes a selected region out of the selection and starts no drag', async () => {
    await select(A.id, B.id);
    await drag(s, [[60, 30], [90, 60]], {modifiers: ['Shift']});
    assert.deepEqual(await selection(), [B.id]);
    assert.deepEqual(box(await find(A.id)), box(A));
    assert.deepEqual(await history(), [0, 0]);
  });
});

describe('resizing', () => {
  test('pulling a handle resizes, turns the region over and keeps 2 pixels', async () => {
    // [handle point, pointer at release, the region afterwards]; A spans x 20–140, y 20–50.
    const cases = [
      [[20, 35], [170, 35], {x: 140, y: 20, w: 30, h: 30}],
      [[20, 35], [140, 35], {x: 140, y: 20, w: 2, h: 30}],
      [[140, 50], [200, 90], {x: 20, y: 20, w: 180, h: 70}],
      [[80, 20], [80, 5], {x: 20, y: 5, w: 120, h: 45}],
    ];
    for (const [from, to, expected] of cases) {
      await fresh([A, B, C]);
      await select(A.id);
      await drag(s, [from, to]);
      assert.deepEqual(box(await find(A.id)), expected, `${from} → ${to}`);
      assert.deepEqual(await history(), [1, 0], `${from} → ${to}`);
    }
  });

  test('a handle lying over another region takes the press', async () => {
    const under = region(130, 45, 60, 40);
    await fresh([A, under]);
    await select(A.id);
    // A's south-east handle at (140, 50) lies over the region drawn on top of A.
    await drag(s, [[141, 51], [160, 70]]);
    assert.deepEqual(box(await find(A.id)), {x: 20, y: 20, w: 140, h: 50});
    assert.deepEqual(box(await find(under.id)), box(under));
    assert.deepEqual(await selection(), [A.id]);
  });
});

describe('nudging', () => {
  test('arrows move the selection 1 pixel, with Shift 10, never out of the image', async () => {
    const edge = region(390, 200, 6, 10);
    await fresh([A, edge]);
    // [selected, key, expected x of the first selected, snapshots added]
    const cases = [
      [A.id, 'ArrowRight', 21, 1],
      [A.id, 'Shift+ArrowRight', 31, 1],
      [A.id, 'ArrowLeft', 30, 1],
      [edge.id, 'Shift+ArrowRight', 394, 1],
      [edge.id, 'ArrowRight', 394, 0],
    ];
    for (const [id, key, x, added] of cases) {
      await select(id);
      const [undoBefore] = await history();
      await s.page.keyboard.press(key);
      assert.equal((await find(id)).x, x, `${key} on ${id}`);
      assert.equal((await history())[0], undoBefore + added, `${key} on ${id}`);
    }
    await select(A.id);
    await s.page.keyboard.press('Shift+ArrowDown');
    assert.equal((await find(A.id)).y, 30);
  });

  test('arrows do nothing while a scan runs or while a button has the focus', async () => {
    await select(A.id);
    await s.hold('analyze');
    await s.page.evaluate(() => {
      runPipeline();
    });
    await s.page.keyboard.press('ArrowRight');
    assert.equal((await find(A.id)).x, 20);
    await s.release('analyze', null, [A, B, C]);
    await s.unhold('analyze');
    await s.settle();

    await select(A.id);
    await s.page.focus('#btn-open');
    await s.page.keyboard.press('ArrowRight');
    assert.equal((await find(A.id)).x, 20);
  });
});

describe('styles', () => {
  const kinds = async () => Object.fromEntries((await regions(s)).map((r) => [r.id, r.style.kind]));
  const dialogOpen = () => s.page.isVisible('#confirm-backdrop');

  test('keys 1 to 4 set the style of the selection, protected areas excepted', async () => {
    await select(B.id, C.id);
    for (const [key, kind] of [['Digit2', 'labeled'], ['Digit3', 'blur'], ['Digit4', 'pixelate'], ['Digit1', 'solid']]) {
      await s.page.keyboard.press(key);
      assert.equal((await kinds())[B.id], kind, key);
      assert.equal((await kinds())[C.id], 'solid', key);
    }
    assert.deepEqual(await history(), [4, 0]);
    await select(C.id);
    await s.page.keyboard.press('Digit3');
    assert.deepEqual(await history(), [4, 0], 'protected only: no snapshot');
    assert.equal(await dialogOpen(), false);
  });

  test('blur or pixelate over a secret asks first; Cancel, Escape and Apply Anyway', async () => {
    await select(A.id, B.id);
    await s.page.keyboard.press('Digit3');
    assert.equal(await dialogOpen(), true);
    // Nothing else reaches the editor while the question is open.
    for (const key of ['Delete', 'ArrowRight', 'Digit1', 'Control+KeyZ']) await s.page.keyboard.press(key);
    assert.equal((await regions(s)).length, 3);
    assert.equal((await find(A.id)).x, 20);
    assert.deepEqual(await kinds(), {[A.id]: 'solid', [B.id]: 'solid', [C.id]: 'solid'});
    await s.page.click('#btn-unsafe-cancel');
    assert.equal(await dialogOpen(), false);
    assert.deepEqual(await history(), [0, 0]);

    await s.page.keyboard.press('Digit4');
    assert.equal(await dialogOpen(), true);
    await s.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), false);
    assert.deepEqual(await selection(), [A.id, B.id], 'Escape only closed the question');

    await s.page.keyboard.press('Digit3');
    await s.page.click('#btn-unsafe-confirm');
    assert.deepEqual(await kinds(), {[A.id]: 'blur', [B.id]: 'blur', [C.id]: 'solid'});
    assert.deepEqual(await history(), [1, 0]);
  });
});

describe('the keyboard map', () => {
  // [keys, what happens]; each starts with B selected and nothing focused.
  const rows = [
    ['Control+Shift+KeyE', async () => assert.equal(await calls('prepare_export'), 1)],
    ['Control+Shift+Digit2', async () => assert.equal(await calls('capture_screenshot'), 1)],
    ['Control+Alt+KeyI', async () => assert.equal(await s.page.isHidden('#inspector'), true)],
    ['Control+KeyO', async () => assert.equal(await calls('show_open_dialog'), 1)],
    ['Control+KeyV', async () => assert.equal(await calls('paste_image'), 1)],
    ['Control+KeyC', async () => assert.equal(await calls('prepare_export'), 1)],
    ['Meta+KeyC', async () => assert.equal(await calls('prepare_export'), 1)],
    ['Control+KeyA', async () => assert.deepEqual((await selection()).sort(), [A.id, B.id, C.id].sort())],
    ['Delete', async () => assert.deepEqual((await regions(s)).map((r) => r.id), [A.id, C.id])],
    ['Backspace', async () => assert.deepEqual((await regions(s)).map((r) => r.id), [A.id, C.id])],
    ['Escape', async () => assert.deepEqual(await selection(), [])],
  ];
  for (const [keys, check] of rows) {
    test(keys, async () => {
      await s.page.evaluate(() => {
        window.__stub.calls.length = 0;
        document.getElementById('inspector').hidden = false;
      });
      await select(B.id);
      await s.page.keyboard.press(keys);
      await s.settle();
      await check();
    });
  }

  test('Escape also closes the appearance menu', async () => {
    await s.page.click('#btn-appearance');
    assert.equal(await s.page.isVisible('#appearance-menu'), true);
    await s.page.evaluate(() => document.activeElement.blur());
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.isVisible('#appearance-menu'), false);
  });

  test('letters go by physical key: the key in the Z place undoes on any layout', async () => {
    await select(B.id);
    await s.page.keyboard.press('ArrowRight');
    const press = (key, code, extra = {}) => s.page.evaluate(([k, c, x]) => {
      window.dispatchEvent(new KeyboardEvent('keydown', {key: k, code: c, ctrlKey: true, bubbles: true, ...x}));
    }, [key, code, extra]);
    // A German layout: "y" printed on the Z key, "z" on the Y key.
    await press('y', 'KeyZ');
    assert.equal((await find(B.id)).x, 20);
    await press('z', 'KeyY');
    assert.equal((await find(B.id)).x, 21);
  });

  test('in a text field only the global shortcuts act; the rest is the field\'s', async () => {
    await s.page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe-field';
      document.getElementById('toolbar').append(input);
    });
    try {
      await select(B.id);
      await s.page.keyboard.press('ArrowRight');
      await s.page.evaluate(() => {
        window.__stub.calls.length = 0;
      });
      await s.page.focus('#probe-field');
      for (const key of ['Control+KeyZ', 'Control+KeyV', 'Delete', 'Digit3', 'Space', 'Control+KeyA']) {
        await s.page.keyboard.press(key);
      }
      await s.settle();
      assert.equal((await find(B.id)).x, 21);
      assert.equal((await find(B.id)).style.kind, 'solid');
      assert.equal((await regions(s)).length, 3);
      assert.deepEqual((await s.calls()).map((c) => c.cmd), []);
      await s.page.keyboard.press('Control+KeyO');
      await s.settle();
      assert.equal(await calls('show_open_dialog'), 1);
    } finally {
      await s.page.evaluate(() => document.getElementById('probe-field').remove());
    }
  });

  test('Ctrl+C with text selected in the page is left to the page', async () => {
    await select(A.id);
    await s.page.evaluate(() => {
      window.__stub.calls.length = 0;
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('#inspector .match-text'));
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    });
    await s.page.keyboard.press('Control+KeyC');
    await s.settle();
    assert.equal(await calls('prepare_export'), 0);
    await s.page.evaluate(() => window.getSelection().removeAllRanges());
  });

  test('a changed select gives the focus back, except the language select', async () => {
    await s.page.selectOption('#profile-select', 'pentest-report');
    assert.notEqual(await s.page.evaluate(() => document.activeElement.id), 'profile-select');
    await s.page.click('#btn-appearance');
    await s.page.focus('#language-select');
    await s.page.selectOption('#language-select', 'en');
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'language-select');
    await s.page.evaluate(() => setMenuOpen(false));
  });
});
