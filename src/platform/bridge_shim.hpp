#pragma once
// The script that the window injects at document start into the main frame: it gives the
// page `window.tolviDesktop(args)`, which posts {command: "desktop", args} to the script
// message handler "desktop" and turns the native envelope into the promise's outcome:
// {"ok": v} resolves with v, {"error": e} rejects with e, {"rejected": text} rejects with
// the text; a dropped reply resolves with undefined. The envelope arrives as its JSON text,
// parsed here once; text that is no JSON rejects with the parser's error.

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
  const invoke = (command, args) =>
    post({ command, args }).then((reply) => {
      const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
      if (typeof envelope !== 'object' || envelope === null) return undefined;
      if (has(envelope, 'ok')) return envelope.ok;
      if (has(envelope, 'error')) throw envelope.error;
      if (has(envelope, 'rejected')) throw envelope.rejected;
      return undefined;
    });
  Object.defineProperty(window, 'tolviDesktop', {
    value: (args) => invoke('desktop', args),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace tolvi::platform
