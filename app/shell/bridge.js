// The page's way to the native side, injected into the main frame before the page's own
// scripts. Commands travel as JSON text through one message handler whose reply settles the
// promise; events arrive as values handed to __deliver, never as script text.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.veilmark;
  const listeners = new Map();
  // The native side reads no request over 16 MiB of JSON text and answers this text for one.
  // A request longer than that in characters is longer still in bytes: it is refused here,
  // before it is copied across.
  const MAX_REQUEST_BYTES = 16 * 1024 * 1024;
  const TOO_LARGE = 'Request too large: more than 16 MiB';

  function invoke(cmd, args) {
    if (!handler) return Promise.reject('The native bridge is not available');
    const request = JSON.stringify({cmd: String(cmd), args: args === undefined ? {} : args});
    if (request.length > MAX_REQUEST_BYTES) return Promise.reject(TOO_LARGE);
    return handler.postMessage(request).then(
        (answer) => (typeof answer === 'string' ? JSON.parse(answer) : answer),
        (error) => {
          // The page shows failures as text, whatever form the engine gives them.
          throw (error && typeof error.message === 'string') ? error.message : String(error);
        });
  }

  function listen(event, handlerFn) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handlerFn);
    const unlisten = () => listeners.get(name).delete(handlerFn);
    return invoke('listen_event', {event: name}).then(() => unlisten);
  }

  function deliver(event, payloadJson) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = payloadJson === undefined ? null : JSON.parse(payloadJson);
    for (const h of Array.from(handlers)) {
      try {
        h({event, payload});
      } catch (e) {
        console.error(e);
      }
    }
  }

  const bridge = {
    core: {invoke},
    event: {listen},
    dialog: {
      open: (options) => invoke('show_open_dialog', {options: options || {}}),
      save: (options) => invoke('show_save_dialog', {options: options || {}}),
      message: (text, options) =>
          invoke('show_message_dialog', {text: String(text), options: options || {}}),
      ask: (text, options) => invoke(
          'show_message_dialog',
          {text: String(text), options: Object.assign({}, options || {}, {buttons: 'yes-no'})}),
    },
  };
  Object.defineProperty(bridge, '__deliver', {value: deliver});
  Object.freeze(bridge.core);
  Object.freeze(bridge.event);
  Object.freeze(bridge.dialog);
  Object.defineProperty(window, '__VEILMARK__', {value: Object.freeze(bridge)});
})();
