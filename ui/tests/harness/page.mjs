// Opens the page in headless Chromium, served by ./server.mjs under the shell's policy, with the
// stub message handler (./stub_bridge.js) and the real bridge script injected before the page's
// own scripts. See openPage for the options and PageSession for what a test can do with it.
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {chromium} from 'playwright-core';

import {start} from './server.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const STUB_SOURCE = readFileSync(path.join(HERE, 'stub_bridge.js'), 'utf8');
const BRIDGE_SOURCE =
    readFileSync(path.join(HERE, '..', '..', '..', 'app', 'shell', 'bridge.js'), 'utf8');

export const CHROMIUM = '/usr/bin/chromium';
export const VIEWPORT = Object.freeze({width: 1280, height: 840});
export const SHOT_DIR = process.env.PAGE_TEST_SHOTS || path.join(os.tmpdir(), 'veilmark-page-shots');

// Debian's Chromium, headless; one per test file is enough (each page gets its own context).
export function launch() {
  return chromium.launch({executablePath: CHROMIUM, args: ['--no-sandbox'], headless: true});
}

// JavaScript source for one scripted answer: JSON for values, the function's own source for
// functions (arrow functions or function expressions; they run in the page, so they must not
// use anything from the test's scope).
export function answerSource(answer) {
  if (typeof answer === 'function') return `(${answer.toString()})`;
  return answer === undefined ? 'undefined' : JSON.stringify(answer);
}

function configSource({answers = {}, queues = {}, hold = []}) {
  const lines = ['(() => {', 'const s = window.__stub;'];
  for (const [cmd, answer] of Object.entries(answers)) {
    lines.push(`s.answers[${JSON.stringify(cmd)}] = ${answerSource(answer)};`);
  }
  for (const [cmd, list] of Object.entries(queues)) {
    lines.push(`s.queue(${[JSON.stringify(cmd), ...list.map(answerSource)].join(', ')});`);
  }
  for (const cmd of hold) lines.push(`s.hold(${JSON.stringify(cmd)});`);
  lines.push('})();');
  return lines.join('\n');
}

function languagesSource(languages) {
  const list = JSON.stringify(languages);
  return `(() => {
    const list = Object.freeze(${list});
    Object.defineProperty(Navigator.prototype, 'languages', {get: () => list, configurable: true});
    Object.defineProperty(Navigator.prototype, 'language', {get: () => list[0], configurable: true});
  })();`;
}

// Opens the page. Options:
//   answers      {cmd: answer}, queues {cmd: [answer, …]}, hold [cmd, …]: the stub's tables as
//                the page starts (answers as in stub_bridge.js)
//   locale       the context's locale (navigator.language, Accept-Language, Intl); default en-US
//   languages    navigator.languages, e.g. ['de-AT', 'de']; the locale defaults to its first
//   reducedMotion 'reduce' | 'no-preference' (default)
//   colorScheme  'light' | 'dark' | 'no-preference'
//   viewport     default 1280×840
//   clock        true or {time}: install Playwright's fake clock, paused, before the page loads
//                (session.page.clock then drives it)
//   path         the page below ui/, default index.html
//   waitUntil    as page.goto, default 'load'
export async function openPage(browser, options = {}) {
  const server = await start();
  const languages = options.languages;
  const context = await browser.newContext({
    locale: options.locale || (languages && languages[0]) || 'en-US',
    reducedMotion: options.reducedMotion || 'no-preference',
    colorScheme: options.colorScheme || 'light',
    viewport: options.viewport || VIEWPORT,
  });
  // A page that never gets where a test waits for fails in seconds, not half a minute.
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const session = new PageSession(context, page, server);
  if (languages) await page.addInitScript(languagesSource(languages));
  await page.addInitScript(`${STUB_SOURCE}\n${configSource(options)}`);
  await page.addInitScript(BRIDGE_SOURCE);
  if (options.clock) {
    // The installed clock runs until it is paused, and pausing cannot go back in time: start it
    // a minute early so that a busy machine cannot carry it past the time the test asked for.
    // Nothing runs on it yet (the page has not loaded), so the jump forward fires nothing.
    const time = new Date(options.clock.time ?? Date.now()).getTime();
    await page.clock.install({time: time - 60000});
    await page.clock.pauseAt(time);
  }
  session.response = await page.goto(new URL(options.path || 'index.html', server.url).href,
                                     {waitUntil: options.waitUntil || 'load'});
  return session;
}

export class PageSession {
  constructor(context, page, server) {
    this.context = context;
    this.page = page;
    this.server = server;     // {url, origin, port, csp}
    this.response = null;     // the page's own response
    this.console = [];        // {type, text} of every console message
    this.errors = [];         // uncaught exceptions in the page
    page.on('console', (m) => this.console.push({type: m.type(), text: m.text()}));
    page.on('pageerror', (e) => this.errors.push(e));
  }

  // Every request so far: [{seq, cmd, args}].
  calls() {
    return this.page.evaluate(() => window.__stub.calls);
  }

  // The args of every request for cmd so far.
  callsOf(cmd) {
    return this.page.evaluate((c) => window.__stub.callsOf(c), cmd);
  }

  // Waits until cmd has been requested `count` times and returns the args of that request.
  async waitForCall(cmd, count = 1) {
    const handle = await this.page.waitForFunction(
        ([c, n]) => window.__stub.callsOf(c).length >= n, [cmd, count]);
    await handle.dispose();
    return (await this.callsOf(cmd))[count - 1];
  }

  // Scripts the answer for later requests for cmd (a value, {error}, or a function as above).
  setAnswer(cmd, answer) {
    return this.page.evaluate(
        `void (window.__stub.answers[${JSON.stringify(cmd)}] = ${answerSource(answer)})`);
  }

  queue(cmd, ...answers) {
    return this.page.evaluate(
        `window.__stub.queue(${[JSON.stringify(cmd), ...answers.map(answerSource)].join(', ')})`);
  }

  hold(cmd) {
    return this.page.evaluate((c) => window.__stub.hold(c), cmd);
  }

  unhold(cmd) {
    return this.page.evaluate((c) => window.__stub.unhold(c), cmd);
  }

  // [{index, args, released}] of the requests for cmd held so far.
  held(cmd) {
    return this.page.evaluate((c) => window.__stub.held(c), cmd);
  }

  // Answers held request `index` of cmd (every unreleased one when index is null or left out),
  // with `answer` when it is given, else from the tables as they are now.
  release(cmd, index = null, ...answer) {
    const args = [JSON.stringify(cmd), JSON.stringify(index), ...answer.map(answerSource)];
    return this.page.evaluate(`void window.__stub.release(${args.join(', ')})`);
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload]);
  }

  subscriptions() {
    return this.page.evaluate(() => window.__stub.subscriptions);
  }

  // Resolves once the stub's pending answers are delivered and the page had a few tasks to act.
  settle() {
    return this.page.evaluate(() => window.__stub.settle());
  }

  // Violations seen by the page (securitypolicyviolation events) and console lines about the
  // policy, which also catch those from before the stub's listener existed.
  async cspViolations() {
    const events = await this.page.evaluate(() => window.__stub.cspViolations);
    const messages = this.console.filter((m) => /Content Security Policy/i.test(m.text));
    return {events, messages};
  }

  // Fails when the page met the policy other than where `expected(eventOrMessage)` says so.
  async assertNoCspViolations(expected = () => false) {
    const {events, messages} = await this.cspViolations();
    const unexpected = [...events, ...messages].filter((v) => !expected(v));
    assert.deepEqual(unexpected, [], 'the page ran into the content security policy');
  }

  // A PNG of the viewport; with a name it is also written to SHOT_DIR/<name>.png.
  async screenshot(name, options = {}) {
    const png = await this.page.screenshot({animations: 'disabled', caret: 'hide', ...options});
    if (name) {
      mkdirSync(SHOT_DIR, {recursive: true});
      writeFileSync(path.join(SHOT_DIR, `${name}.png`), png);
    }
    return png;
  }

  close() {
    return this.context.close();
  }
}
