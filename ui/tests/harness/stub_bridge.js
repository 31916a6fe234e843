// A stand-in for the shell's message handler, added as an init script before the real bridge
// script (app/shell/bridge.js), so the page talks through the real bridge code. Tests script the
// answers, read the calls, hold answers back and emit events through window.__stub:
//
//   calls                      every request in arrival order: {seq, cmd, args}
//   callsOf(cmd)               the args of every request for cmd, in order
//   answers[cmd] = answer      the answer for every request for cmd (see below)
//   queue(cmd, ...answers)     answers used one per request before answers[cmd]
//   hold(cmd) / unhold(cmd)    keep answers to cmd back from now on / stop doing so
//   held(cmd)                  [{index, args, released}] of the requests held for cmd; index
//                              counts from 0 in arrival order and never shifts
//   release(cmd, index?, answer?)
//                              answer one held request (every unreleased one when index is
//                              left out), with `answer` or else with the tables as they are now
//   subscriptions              event names from listen_event, in order
//   emit(name, payload)        __VEILMARK__.__deliver(name, JSON.stringify(payload))
//   settle()                   a promise that resolves once every unheld answer has been
//                              delivered and a few more tasks have run
//   cspViolations              securitypolicyviolation events: {directive, blockedURI, sample,
//                              sourceFile, line}
//
// An answer is a JSON value (the reply is its JSON text), {error: text} (exactly that one key:
// the request is rejected with text as the message), or a function (args, cmd) => answer that may
// return a promise, throw (rejects with the thrown message) or return undefined (answers null).
// A request with no answer and no queued answer is rejected with "Command not allowed: <cmd>",
// except listen_event, which answers null unless scripted. Answers are delivered in a later task
// (never through timers, so a fake clock does not stop them), rejections as a DOMException named
// UnknownError, as WebKit rejects a reply given as an error message.
(() => {
  'use strict';
  const NativeMessageChannel = window.MessageChannel;
  const taskQueue = [];
  const channel = new NativeMessageChannel();
  channel.port1.onmessage = () => {
    const task = taskQueue.shift();
    if (task) task();
  };
  function later(task) {
    taskQueue.push(task);
    channel.port2.postMessage(null);
  }
  function nextTask() {
    return new Promise((resolve) => later(resolve));
  }

  const holding = new Set();
  const heldCalls = new Map();  // cmd -> [{index, args, released, settle}]
  let seq = 0;
  let inFlight = 0;

  function isErrorAnswer(answer) {
    return answer !== null && typeof answer === 'object' && !Array.isArray(answer) &&
        Object.keys(answer).length === 1 && typeof answer.error === 'string';
  }

  function takeAnswer(cmd) {
    const queued = stub.queues[cmd];
    if (queued && queued.length > 0) return {found: true, answer: queued.shift()};
    if (Object.prototype.hasOwnProperty.call(stub.answers, cmd)) {
      return {found: true, answer: stub.answers[cmd]};
    }
    if (cmd === 'listen_event') return {found: true, answer: null};
    return {found: false};
  }

  // The reply for one request: {reply: jsonText} or {error: message}.
  async function outcome(cmd, args, taken) {
    if (!taken.found) return {error: `Command not allowed: ${cmd}`};
    let answer = taken.answer;
    if (typeof answer === 'function') {
      try {
        answer = await answer(args, cmd);
      } catch (e) {
        return {error: (e && typeof e.message === 'string') ? e.message : String(e)};
      }
    }
    if (isErrorAnswer(answer)) return {error: answer.error};
    return {reply: JSON.stringify(answer === undefined ? null : answer)};
  }

  function answerLater(cmd, args, taken, resolve, reject) {
    inFlight += 1;
    later(async () => {
      const result = await outcome(cmd, args, taken);
      inFlight -= 1;
      if ('error' in result) {
        reject(new DOMException(result.error, 'UnknownError'));
      } else {
        resolve(result.reply);
      }
    });
  }

  function postMessage(text) {
    return new Promise((resolve, reject) => {
      let request;
      try {
        request = JSON.parse(text);
      } catch (e) {
        reject(new DOMException('The request is not JSON', 'UnknownError'));
        return;
      }
      const cmd = String(request && request.cmd);
      const args = request && request.args;
      seq += 1;
      stub.calls.push({seq, cmd, args});
      if (cmd === 'listen_event' && args && typeof args.event === 'string') {
        stub.subscriptions.push(args.event);
      }
      if (holding.has(cmd)) {
        if (!heldCalls.has(cmd)) heldCalls.set(cmd, []);
        const list = heldCalls.get(cmd);
        list.push({
          index: list.length,
          args,
          released: false,
          settle: (taken) => answerLater(cmd, args, taken, resolve, reject),
        });
        return;
      }
      answerLater(cmd, args, takeAnswer(cmd), resolve, reject);
    });
  }

  const stub = {
    calls: [],
    answers: {},
    queues: {},
    subscriptions: [],
    cspViolations: [],
    callsOf(cmd) {
      return stub.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    queue(cmd, ...answers) {
      if (!stub.queues[cmd]) stub.queues[cmd] = [];
      stub.queues[cmd].push(...answers);
    },
    hold(cmd) {
      holding.add(cmd);
    },
    unhold(cmd) {
      holding.delete(cmd);
    },
    held(cmd) {
      return (heldCalls.get(cmd) || []).map(({index, args, released}) => ({index, args, released}));
    },
    release(cmd, index, ...answer) {
      const list = heldCalls.get(cmd) || [];
      const all = index === undefined || index === null;
      const chosen = all ? list.filter((h) => !h.released) : [list[index]];
      if (chosen.length === 0 || chosen.some((h) => !h || h.released)) {
        throw new Error(`No held request ${cmd}${all ? '' : ` #${index}`} to release`);
      }
      for (const h of chosen) {
        h.released = true;
        h.settle(answer.length > 0 ? {found: true, answer: answer[0]} : takeAnswer(cmd));
      }
    },
    emit(name, payload) {
      window.__VEILMARK__.__deliver(
          String(name), payload === undefined ? undefined : JSON.stringify(payload));
    },
    async settle() {
      for (let i = 0; i < 100 && (inFlight > 0 || taskQueue.length > 0); ++i) await nextTask();
      for (let i = 0; i < 3; ++i) await nextTask();
    },
  };

  window.addEventListener('securitypolicyviolation', (e) => {
    stub.cspViolations.push({
      directive: e.effectiveDirective,
      blockedURI: e.blockedURI,
      sample: e.sample,
      sourceFile: e.sourceFile,
      line: e.lineNumber,
    });
  }, true);

  Object.defineProperty(window, '__stub', {value: stub});
  window.webkit = {messageHandlers: {veilmark: {postMessage}}};
})();
