// window.launcher: the page's only way to the back end. Injected by the
// window shell at the start of every load, before any page script runs.
(() => {
  'use strict';
  if (window.top !== window || window.launcher) return;

  const channels = window.webkit.messageHandlers;
  const invokeChannel = channels.invoke;
  const windowChannel = channels.window;
  const readyChannel = channels.pageReady;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const asError = (reason) =>
    reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason?.message ?? reason));

  // Native answers come back as JSON text.
  const call = async (channel, message) => {
    let text;
    try {
      text = await channel.postMessage(stringify(message));
    } catch (reason) {
      throw asError(reason);
    }
    return text === undefined || text === null ? null : parse(text);
  };

  const listeners = new Map();

  const deliver = (batchText) => {
    for (const { event, payload } of parse(batchText)) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          // One failing listener must not keep the event from the others.
          queueMicrotask(() => { throw error; });
        }
      }
    }
  };
  Object.defineProperty(window, '__emberfallDeliver', { value: deliver });

  const windowRequest = (op, args = {}) => call(windowChannel, { op: String(op), args });

  // Filled in by the shell with the build's site origin (a JSON string).
  const siteOrigin = /*@site-origin@*/ null;

  const launcher = {
    siteOrigin,
    invoke: (command, args = {}) => call(invokeChannel, { cmd: String(command), args: args ?? {} }),
    listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listen needs a function');
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
    },
    unlisten(event, handler) {
      listeners.get(event)?.delete(handler);
    },
    window: Object.freeze({
      minimize: () => windowRequest('minimize'),
      close: () => windowRequest('close'),
      startDragging: () => windowRequest('startDragging'),
      setFocus: () => windowRequest('setFocus'),
      // Test builds only: the shell cuts this block from the program players get.
      /*@test-automation-begin@*/
      query: (name) => windowRequest('query', { name: String(name) }),
      request: windowRequest,
      /*@test-automation-end@*/
    }),
  };
  Object.defineProperty(window, 'launcher', { value: Object.freeze(launcher), enumerable: true });

  // Events wait in the shell until the page's own scripts have run and could
  // subscribe.
  const ready = () => readyChannel.postMessage('ready');
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
