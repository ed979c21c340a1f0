#pragma once
// The script that the window injects at document start into the main frame: it gives the
// page `window.tolviDesktop(args)`, which posts {command: "desktop", args} to the script
// message handler "desktop" and turns the native envelope into the promise's outcome:
// {"ok": v} resolves with v, {"error": e} rejects with e, {"rejected": text} rejects with
// the text; a dropped reply resolves with undefined. The envelope arrives as its JSON text,
// parsed here once; text that is no JSON rejects with the parser's error.
// A long answer comes with a "tag": the value is kept for its request, whose next call
// names the tag as "held", and {"same": tag} then resolves with the very value kept, so
// the page can tell an unchanged answer by its identity. The values kept are the ones most
// recently used, answered anew or told as the same.
// A request read live and read from the runtime's snapshot has one slot: its `snapshot`
// flag is left out of the key, so the page never holds two copies of one list. The tag
// names the answer's content, not the request, so a live answer that differs from the
// snapshot's still comes whole and takes the slot.

#include <string_view>

namespace tolvi::platform {

inline constexpr std::string_view kMessageHandler = "desktop";

inline constexpr std::string_view kBridgeShim = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.desktop;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const has = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
  const kept = new Map();
  const keptMost = 16;
  const slotOf = (args) => {
    const request = args !== null && typeof args === 'object' ? args.request : undefined;
    if (request === null || typeof request !== 'object' || !has(request, 'snapshot'))
      return JSON.stringify(args);
    const { snapshot, ...rest } = request;
    return JSON.stringify({ ...args, request: rest });
  };
  const invoke = (command, args) => {
    const key = slotOf(args);
    const held = kept.get(key);
    const message = held === undefined ? { command, args } : { command, args, held: held.tag };
    return post(message).then((reply) => {
      const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
      if (typeof envelope !== 'object' || envelope === null) return undefined;
      if (has(envelope, 'same')) {
        if (held === undefined || envelope.same !== held.tag) return undefined;
        // The answer used most is the last to go (unless a later answer took its place).
        if (kept.get(key) === held) {
          kept.delete(key);
          kept.set(key, held);
        }
        return held.value;
      }
      if (has(envelope, 'ok')) {
        if (has(envelope, 'tag')) {
          kept.delete(key);
          kept.set(key, { tag: envelope.tag, value: envelope.ok });
          if (kept.size > keptMost) kept.delete(kept.keys().next().value);
        }
        return envelope.ok;
      }
      if (has(envelope, 'error')) throw envelope.error;
      if (has(envelope, 'rejected')) throw envelope.rejected;
      return undefined;
    });
  };
  Object.defineProperty(window, 'tolviDesktop', {
    value: (args) => invoke('desktop', args),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace tolvi::platform
