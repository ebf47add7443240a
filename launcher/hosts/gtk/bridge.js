// window.launcher: the page's only way to the back end. Injected by the
// window shell at the start of every load, before any page script runs.
(() => {
  'use strict';
  if (window.top !== window || window.launcher) return;

  const channels = window.webkit.messageHandlers;
  const invokeChannel = channels.invoke;
  const invokePartChannel = channels.invokePart;
  const answerPartChannel = channels.answerPart;
  const windowChannel = channels.window;
  const readyChannel = channels.pageReady;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const asError = (reason) =>
    reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason?.message ?? reason));

  // A call's text longer than this goes in parts of at most this many UTF-16
  // units: the engine carries several messages of a megabyte several times
  // faster than one of many megabytes.
  const PART_UNITS = 1 << 20;
  // Names this page's parted calls apart from any a page before it left half
  // sent.
  const pageMark = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  let partedCalls = 0;

  // The last part carries the call's answer; the parts before it answer only
  // that they arrived, and a failure among them is answered again for the last.
  const postInParts = (text) => {
    const call = `${pageMark}.${++partedCalls}`;
    const pieces = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(at + PART_UNITS, text.length);
      // Each part becomes UTF-8 on its own: a surrogate pair must not be cut.
      const unit = text.charCodeAt(end - 1);
      if (end < text.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      pieces.push(text.slice(at, end));
      at = end;
    }
    const last = pieces.length - 1;
    for (let i = 0; i < last; i++) {
      invokePartChannel.postMessage(`${call} ${i} ${pieces.length}\n${pieces[i]}`).catch(() => {});
    }
    return invokePartChannel.postMessage(`${call} ${last} ${pieces.length}\n${pieces[last]}`);
  };

  // A big answer comes the same way: its reply holds the first part after a
  // line "\x1e<answer> <count>", and the page takes the others all at once.
  const takeAnswerParts = async (reply) => {
    const headerEnd = reply.indexOf('\n');
    const [answer, count] = reply.slice(1, headerEnd).split(' ');
    const rest = await Promise.all(Array.from({ length: Number(count) - 1 },
      (_, i) => answerPartChannel.postMessage(`${answer} ${i + 1}`)));
    return reply.slice(headerEnd + 1) + rest.join('');
  };

  // Native answers come back as JSON text.
  const call = async (channel, message) => {
    let text;
    try {
      const sent = stringify(message);
      text = await (channel === invokeChannel && sent.length > PART_UNITS ? postInParts(sent) : channel.postMessage(sent));
      if (typeof text === 'string' && text.charCodeAt(0) === 0x1e) text = await takeAnswerParts(text);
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
