// The page API that the shell injects into the top frame of each of the application's own
// pages, before the page's own scripts: window.brindlex.invoke and window.brindlex.listen.
// This file is one function expression; the shell calls it with the page protocol's names
// (shell/page_protocol.h, which describes the messages) and the view's call token.
//
// A call goes to the call handler on its own, or with the others of its task to the batch
// handler, whose replies come with the events. The token is the view's call token: only this
// script holds it, and it runs in the top frame alone, so a call from any other frame (which
// reaches the same handlers) is refused. Only pages the shell serves itself get the API; the
// shell refuses calls from any other page as well.
((names) => {
  'use strict';
  const token = names.callToken;
  if (window.location.protocol !== names.pageProtocol || Object.hasOwn(window, 'brindlex')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[names.callHandler];
  const batchHandler = handlers && handlers[names.batchHandler];
  if (!handler || !batchHandler) return;
  const post = handler.postMessage.bind(handler);
  const postBatch = batchHandler.postMessage.bind(batchHandler);

  const errorText = (error) => {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  };

  // Raw bytes cross as Base64: typed arrays do not survive the message serialization.
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };

  // Calls of one task wait for its end and leave together; a lone call keeps the direct
  // reply, the quickest round trip.
  let outbox = [];
  // Ids start anywhere in 2^40, so that a reply still on its way to the page this one replaced
  // cannot settle a call of this page.
  let nextId = 1 + Math.floor(Math.random() * 2 ** 40);
  const waiting = new Map();  // id: {resolve, reject}
  const send = () => {
    const calls = outbox;
    outbox = [];
    if (calls.length === 1) {
      const [message, settle] = calls[0];
      post([token, message[0], message[1], message.length > 2])
          .then((reply) => JSON.parse(reply), (error) => { throw errorText(error); })
          .then(settle.resolve, settle.reject);
      return;
    }
    const batch = [];
    for (const [message, settle] of calls) {
      const id = nextId++;
      waiting.set(id, settle);
      batch.push([message[0], message[1], message.length > 2, id]);
    }
    postBatch([token, JSON.stringify(batch)]);
  };

  function invoke(command, args) {
    let message;
    try {
      if (args instanceof ArrayBuffer) {
        message = [String(command), toBase64(new Uint8Array(args)), true];
      } else if (ArrayBuffer.isView(args)) {
        const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = [String(command), toBase64(bytes), true];
      } else {
        const payload = JSON.stringify(args === undefined ? {} : args);
        message = [String(command), payload === undefined ? 'null' : payload];
      }
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return new Promise((resolve, reject) => {
      if (outbox.length === 0) queueMicrotask(send);
      outbox.push([message, {resolve, reject}]);
    });
  }

  // A reply that came with the events: a value, its JSON text, or an error text.
  const {replyValue, replyError} = names;
  function settle(id, kind, value) {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (kind === replyError) {
      call.reject(value);
      return;
    }
    if (kind === replyValue) {
      call.resolve(value);
      return;
    }
    try {
      call.resolve(JSON.parse(value));
    } catch (error) {
      call.reject(errorText(error));
    }
  }

  const listeners = new Map();

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) listeners.set(name, entries = new Set());
    const entry = {handler};
    entries.add(entry);
    return Promise.resolve(() => { entries.delete(entry); });
  }

  // A port's message is a task of the page's own, queued at once (a timer's waits for the
  // timer queue).
  const wake = new MessageChannel();
  wake.port1.onmessage = () => {};

  // Each event is [name, payload], or [name, payload text, 1] for a payload that the shell
  // could not hand over as a value; a reply is [id, kind, value].
  function deliver(batch) {
    // The web extension calls this outside any task of the page, and the page runs its
    // microtasks (promise reactions, the send of calls a handler made) only at the end of a
    // task: one is queued, so that they run now rather than whenever the page next has a task.
    wake.port2.postMessage(0);
    for (const [name, value, isText] of batch) {
      if (typeof name === 'number') {
        settle(name, value, isText);
        continue;
      }
      const entries = listeners.get(name);
      if (!entries || entries.size === 0) continue;
      let payload = value;
      if (isText) {
        try {
          payload = JSON.parse(value);
        } catch (error) {
          // One malformed payload must not keep the rest of the batch from the page.
          setTimeout(() => { throw error; });
          continue;
        }
      }
      for (const entry of Array.from(entries)) {
        try {
          entry.handler(payload);
        } catch (error) {
          // One failing listener must not keep the event from the others.
          setTimeout(() => { throw error; });
        }
      }
    }
  }

  Object.defineProperty(window, names.eventSink, {value: deliver});
  Object.defineProperty(window, 'brindlex', {
    value: Object.freeze({invoke, listen}),
    enumerable: true,
  });
})
