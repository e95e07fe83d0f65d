#include "platform/webview_gtk_page_api.h"

namespace brindlex {

// Calls travel to the "brindlex" script message handler as [command, payload]: the payload
// is the argument object's JSON text, or the Base64 of raw bytes with a third member true.
// Replies come back as JSON text and are parsed here, so the key order that the command wrote
// reaches the page unchanged. Only pages the shell serves itself get the API; the shell
// refuses calls from any other page as well.
const char kPageApiScript[] = R"js((() => {
  'use strict';
  if (window.location.protocol !== 'brindlex:' || Object.hasOwn(window, 'brindlex')) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.brindlex;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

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
    return post(message).then((reply) => JSON.parse(reply), (error) => { throw errorText(error); });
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

  function deliver(batch) {
    for (const [name, payloadText] of batch) {
      const entries = listeners.get(name);
      if (!entries || entries.size === 0) continue;
      const payload = JSON.parse(payloadText);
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

  Object.defineProperty(window, '__brindlexDeliver', {value: deliver});
  Object.defineProperty(window, 'brindlex', {
    value: Object.freeze({invoke, listen}),
    enumerable: true,
  });
})();
)js";

}  // namespace brindlex
