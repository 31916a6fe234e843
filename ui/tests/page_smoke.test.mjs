// The page as the shell serves it: over the test server with the shell's policy, talking through
// the real bridge script to the stub message handler. Nothing here depends on the editor's own
// elements except #status-line.
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {createServer, request} from 'node:http';
import {after, before, describe, test} from 'node:test';

import {launch, openPage, VIEWPORT} from './harness/page.mjs';
import {start, stop} from './harness/server.mjs';

// A 1×1 PNG.
const PNG_BASE64 =
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// A raw GET, so the path reaches the server exactly as written (fetch would resolve "..").
function get(port, rawPath) {
  return new Promise((resolve, reject) => {
    const req = request({host: '127.0.0.1', port, path: rawPath}, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers,
                                   body: Buffer.concat(chunks)}));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('the test server', () => {
  let server;
  before(async () => {
    server = await start();
  });
  after(stop);

  const cases = [
    ['/', 200, 'text/html; charset=utf-8'],
    ['/index.html', 200, 'text/html; charset=utf-8'],
    ['/app.js', 200, 'text/javascript; charset=utf-8'],
    ['/styles.css?v=1', 200, 'text/css; charset=utf-8'],
    ['/missing.js', 404],
    ['/i18n', 404],
    ['/tests/page_smoke.test.mjs', 404],
    ['/tests/package.json', 404],
    ['/TESTS/../tests/package.json', 404],
    ['/../scripts/test.sh', 404],
    ['/%2e%2e/scripts/test.sh', 404],
    ['/i18n/..%2f..%2fscripts/test.sh', 404],
    ['/.gitignore', 404],
    ['/app.js%00.png', 404],
  ];
  for (const [rawPath, status, type] of cases) {
    test(`GET ${rawPath} → ${status}`, async () => {
      const res = await get(server.port, rawPath);
      assert.equal(res.status, status);
      if (type) assert.equal(res.headers['content-type'], type);
      assert.equal(res.headers['content-security-policy'], server.csp);
    });
  }

  test('the policy admits exactly the served app.js and review.js by hash', async () => {
    const hash = async (name) => createHash('sha256')
        .update((await get(server.port, `/${name}`)).body).digest('base64');
    assert.equal(server.csp,
                 "default-src 'self'; img-src 'self' data: blob:; " +
                     "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                     `'sha256-${await hash('app.js')}' 'sha256-${await hash('review.js')}'`);
  });
});

describe('the page in Chromium', () => {
  let browser;
  // Another origin that would serve an image, a script and (to anyone) data if the policy let
  // the page reach it.
  let elsewhere;
  let elsewhereOrigin;
  before(async () => {
    browser = await launch();
    elsewhere = createServer((req, res) => {
      const body = {
        '/pixel.png': [Buffer.from(PNG_BASE64, 'base64'), 'image/png'],
        '/script.js': ['window.__elsewhereRan = true;', 'text/javascript'],
        '/data.json': ['{"ok":true}', 'application/json'],
      }[req.url];
      if (!body) return res.writeHead(404).end();
      res.writeHead(200, {'Content-Type': body[1], 'Access-Control-Allow-Origin': '*'});
      res.end(body[0]);
    });
    await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
    // localhost, not 127.0.0.1: a different origin on the same machine.
    elsewhereOrigin = `http://localhost:${elsewhere.address().port}`;
  });
  after(async () => {
    await browser?.close();
    elsewhere?.closeAllConnections();
    await new Promise((resolve) => elsewhere ? elsewhere.close(resolve) : resolve());
    await stop();
  });

  test('loads under the policy and its scripts reach the stub through the bridge', async () => {
    const s = await openPage(browser, {answers: {profiles: [{name: 'Default'}]}});
    try {
      assert.equal(s.response.status(), 200);
      assert.equal(s.response.headers()['content-security-policy'], s.server.csp);
      await s.page.waitForFunction(() => window.__stub.calls.length > 0);
      assert.equal(await s.page.locator('#status-line').count(), 1);
      await s.settle();
      assert.deepEqual(s.errors, []);
      await s.assertNoCspViolations();
    } finally {
      await s.close();
    }
  });

  describe('what the policy lets through', () => {
    let s;
    before(async () => {
      s = await openPage(browser);
    });
    after(() => s.close());

    // run: a page function (url, png) → 'ran' | 'refused'. blocked: the violation it must cause.
    const cases = [
      {
        name: 'an inline script does not run',
        run: async () => {
          document.body.append(Object.assign(document.createElement('script'),
                                             {textContent: 'window.__inlineRan = true'}));
          return window.__inlineRan ? 'ran' : 'refused';
        },
        expect: 'refused',
        blocked: {directive: 'script-src-elem', uri: 'inline'},
      },
      {
        name: 'an inline event handler does not run',
        run: async (url, png) => {
          const img = document.createElement('img');
          img.setAttribute('onload', 'window.__handlerRan = true');
          const loaded = new Promise((resolve) => img.addEventListener('load', resolve));
          img.src = `data:image/png;base64,${png}`;
          document.body.append(img);
          await loaded;
          return window.__handlerRan ? 'ran' : 'refused';
        },
        expect: 'refused',
        blocked: {directive: 'script-src-attr', uri: 'inline'},
      },
      {
        name: 'a script from another origin does not load',
        path: '/script.js',
        run: (url) => new Promise((resolve) => {
          const script = Object.assign(document.createElement('script'), {src: url});
          script.onload = () => resolve(window.__elsewhereRan ? 'ran' : 'refused');
          script.onerror = () => resolve('refused');
          document.body.append(script);
        }),
        expect: 'refused',
        blocked: {directive: 'script-src-elem', uri: 'elsewhere'},
      },
      {
        name: 'an image from another origin does not load',
        path: '/pixel.png',
        run: (url) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('ran');
          img.onerror = () => resolve('refused');
          img.src = url;
        }),
        expect: 'refused',
        blocked: {directive: 'img-src', uri: 'elsewhere'},
      },
      {
        name: 'a fetch to another origin fails',
        path: '/data.json',
        run: (url) => fetch(url).then(() => 'ran', () => 'refused'),
        expect: 'refused',
        blocked: {directive: 'connect-src', uri: 'elsewhere'},
      },
      {
        name: 'a data: image loads',
        run: (url, png) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth === 1 ? 'ran' : 'refused');
          img.onerror = () => resolve('refused');
          img.src = `data:image/png;base64,${png}`;
        }),
        expect: 'ran',
      },
      {
        name: 'a blob: image loads',
        run: (url, png) => new Promise((resolve) => {
          const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth === 1 ? 'ran' : 'refused');
          img.onerror = () => resolve('refused');
          img.src = URL.createObjectURL(new Blob([bytes], {type: 'image/png'}));
        }),
        expect: 'ran',
      },
      {
        name: 'an inline style applies',
        run: async () => {
          const box = document.createElement('div');
          box.id = 'styled-by-inline-rule';
          const style = document.createElement('style');
          style.textContent = '#styled-by-inline-rule { width: 7px; height: 1px; }';
          document.head.append(style);
          document.body.append(box);
          return box.offsetWidth === 7 ? 'ran' : 'refused';
        },
        expect: 'ran',
      },
      {
        name: 'a fetch of one of the page\'s own files works',
        run: () => fetch('index.html').then((r) => (r.ok ? 'ran' : 'refused'), () => 'refused'),
        expect: 'ran',
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const url = c.path ? elsewhereOrigin + c.path : null;
        const before = (await s.cspViolations()).events.length;
        assert.equal(await s.page.evaluate(`(${c.run.toString()})(${JSON.stringify(url)}, ` +
                                           `${JSON.stringify(PNG_BASE64)})`),
                     c.expect);
        await s.settle();
        const fresh = (await s.cspViolations()).events.slice(before);
        if (!c.blocked) {
          assert.deepEqual(fresh, []);
          return;
        }
        const uri = c.blocked.uri === 'elsewhere' ? url : c.blocked.uri;
        assert.ok(fresh.some((v) => v.directive === c.blocked.directive && v.blockedURI === uri),
                  `expected a ${c.blocked.directive} violation for ${uri}, saw ` +
                      JSON.stringify(fresh));
      });
    }
  });

  describe('the stub behind the real bridge', () => {
    let s;
    before(async () => {
      s = await openPage(browser, {
        answers: {
          profiles: [],
          echo_value: {nested: [1, 'two', null, {three: true}]},
          fails: {error: 'Disk full'},
          doubles: (args) => args.n * 2,
          answers_later: async (args) => `late ${args.tag}`,
          throws: () => {
            throw new Error('bad arguments');
          },
          answers_nothing: () => undefined,
          show_open_dialog: {path: '/tmp/a.png'},
          show_message_dialog: (args) => args.options.buttons === 'yes-no',
        },
      });
    });
    after(() => s.close());

    // expr: evaluated in the page, a promise. result: how it settles. call: what the stub saw.
    const cases = [
      ["__VEILMARK__.core.invoke('echo_value', {q: 1})",
       {value: {nested: [1, 'two', null, {three: true}]}}, {cmd: 'echo_value', args: {q: 1}}],
      ["__VEILMARK__.core.invoke('fails')",
       {error: 'Disk full'}, {cmd: 'fails', args: {}}],
      ["__VEILMARK__.core.invoke('doubles', {n: 21})",
       {value: 42}, {cmd: 'doubles', args: {n: 21}}],
      ["__VEILMARK__.core.invoke('answers_later', {tag: 'x'})",
       {value: 'late x'}, {cmd: 'answers_later', args: {tag: 'x'}}],
      ["__VEILMARK__.core.invoke('throws')",
       {error: 'bad arguments'}, {cmd: 'throws', args: {}}],
      ["__VEILMARK__.core.invoke('answers_nothing')",
       {value: null}, {cmd: 'answers_nothing', args: {}}],
      ["__VEILMARK__.core.invoke('no_such_command', {a: 1})",
       {error: 'Command not allowed: no_such_command'}, {cmd: 'no_such_command', args: {a: 1}}],
      ["__VEILMARK__.dialog.open({title: 'Open'})",
       {value: {path: '/tmp/a.png'}}, {cmd: 'show_open_dialog', args: {options: {title: 'Open'}}}],
      ["__VEILMARK__.dialog.ask('Overwrite?')",
       {value: true},
       {cmd: 'show_message_dialog', args: {text: 'Overwrite?', options: {buttons: 'yes-no'}}}],
      ["__VEILMARK__.dialog.save()",
       {error: 'Command not allowed: show_save_dialog'},
       {cmd: 'show_save_dialog', args: {options: {}}}],
    ];
    for (const [expr, result, call] of cases) {
      test(`${expr} → ${JSON.stringify(result)}`, async () => {
        const settled = await s.page.evaluate(
            `(${expr}).then((value) => ({value}), (error) => ({error}))`);
        assert.deepEqual(settled, result);
        const calls = await s.calls();
        assert.deepEqual({cmd: calls.at(-1).cmd, args: calls.at(-1).args}, call);
      });
    }

    test('queued answers come first, one per request, then the table', async () => {
      await s.queue('next_page', 'one', {error: 'two failed'});
      await s.setAnswer('next_page', 'rest');
      const settled = await s.page.evaluate(() => Promise.all([1, 2, 3, 4].map(
          () => window.__VEILMARK__.core.invoke('next_page')
                    .then((value) => ({value}), (error) => ({error})))));
      assert.deepEqual(settled,
                       [{value: 'one'}, {error: 'two failed'}, {value: 'rest'}, {value: 'rest'}]);
    });

    test('held requests are answered when released, in the order the test chooses', async () => {
      await s.hold('analyze');
      await s.setAnswer('analyze', (args) => `table ${args.run}`);
      await s.page.evaluate(() => {
        window.__settled = [];
        for (const run of [1, 2, 3]) {
          window.__VEILMARK__.core.invoke('analyze', {run}).then(
              (v) => window.__settled.push(v), (e) => window.__settled.push(`error ${e}`));
        }
      });
      await s.waitForCall('analyze', 3);
      assert.deepEqual((await s.held('analyze')).map((h) => [h.index, h.args.run, h.released]),
                       [[0, 1, false], [1, 2, false], [2, 3, false]]);
      await s.settle();
      assert.deepEqual(await s.page.evaluate(() => window.__settled), []);

      await s.release('analyze', 1, 'newer');
      await s.settle();
      assert.deepEqual(await s.page.evaluate(() => window.__settled), ['newer']);

      await s.release('analyze', 0, {error: 'stale'});
      await s.release('analyze');  // the rest, from the table
      await s.settle();
      assert.deepEqual(await s.page.evaluate(() => window.__settled),
                       ['newer', 'error stale', 'table 3']);
      await assert.rejects(s.release('analyze', 0), /No held request analyze #0/);

      await s.unhold('analyze');
      assert.equal(await s.page.evaluate(
                       () => window.__VEILMARK__.core.invoke('analyze', {run: 4})),
                   'table 4');
    });

    test('emitted events reach the listeners of that event until they unlisten', async () => {
      await s.page.evaluate(async () => {
        window.__events = [];
        const record = (tag) => (e) => window.__events.push([tag, e.event, e.payload]);
        window.__unlisten = await window.__VEILMARK__.event.listen('progress', record('a'));
        await window.__VEILMARK__.event.listen('progress', record('b'));
        await window.__VEILMARK__.event.listen('done', record('c'));
      });
      assert.deepEqual((await s.subscriptions()).slice(-3), ['progress', 'progress', 'done']);
      assert.deepEqual((await s.callsOf('listen_event')).slice(-1), [{event: 'done'}]);

      await s.emit('progress', {step: 1, of: 2});
      await s.emit('done');
      await s.emit('nobody_listens', {x: 1});
      await s.page.evaluate(() => window.__unlisten());
      await s.emit('progress', {step: 2, of: 2});
      assert.deepEqual(await s.page.evaluate(() => window.__events), [
        ['a', 'progress', {step: 1, of: 2}],
        ['b', 'progress', {step: 1, of: 2}],
        ['c', 'done', null],
        ['b', 'progress', {step: 2, of: 2}],
      ]);
    });
  });

  test('answers arrive while a fake clock holds the page\'s timers', async () => {
    const s = await openPage(browser, {clock: {time: new Date('2030-01-02T03:04:05Z')},
                                       answers: {profiles: [], ping: 'pong'}});
    try {
      await s.page.evaluate(() => {
        window.__fired = false;
        setTimeout(() => (window.__fired = true), 1000);
      });
      assert.equal(await s.page.evaluate(() => window.__VEILMARK__.core.invoke('ping')), 'pong');
      assert.equal(await s.page.evaluate(() => new Date().toISOString()),
                   '2030-01-02T03:04:05.000Z');
      assert.equal(await s.page.evaluate(() => window.__fired), false);
      await s.page.clock.runFor(1000);
      assert.equal(await s.page.evaluate(() => window.__fired), true);
    } finally {
      await s.close();
    }
  });

  const contexts = [
    [{}, {language: 'en-US', languages: ['en-US'], reduced: false}],
    [{locale: 'de-DE', reducedMotion: 'reduce'},
     {language: 'de-DE', languages: ['de-DE'], reduced: true}],
    [{languages: ['fr-CA', 'fr', 'en']},
     {language: 'fr-CA', languages: ['fr-CA', 'fr', 'en'], reduced: false}],
  ];
  for (const [options, seen] of contexts) {
    test(`page options ${JSON.stringify(options)}`, async () => {
      const s = await openPage(browser, {...options, answers: {profiles: []}});
      try {
        assert.deepEqual(await s.page.evaluate(() => ({
          language: navigator.language,
          languages: [...navigator.languages],
          reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
          size: [innerWidth, innerHeight],
        })), {...seen, size: [VIEWPORT.width, VIEWPORT.height]});
        const png = await s.screenshot();
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)],
                         [VIEWPORT.width, VIEWPORT.height]);
      } finally {
        await s.close();
      }
    });
  }
});
