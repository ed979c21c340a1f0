#pragma once
// The answer to one of the page's script messages crosses as the envelope's JSON text,
// which the shim parses in the page: a value built here would be parsed on the main
// thread and then copied member by member into the web process, blocking the window for
// many frames at list sizes.

#include <glib.h>
#include <jsc/jsc.h>

#include <cstdint>
#include <optional>

#include "platform/reply_memory.hpp"
#include "platform/shell.hpp"

namespace tolvi::platform {

// Any thread: the envelope written out. The text is pure ASCII, which the engine keeps
// one byte a character and takes over without converting it.
GBytes* envelope_text(Reply answer);

// Any thread: the same, settled against what the page holds (see ReplyMemory).
GBytes* envelope_text(Reply answer, ReplyMemory& memory, std::optional<std::uint64_t> held);

// Main thread: the reply value holding that text; the caller owns the reference.
JSCValue* envelope_value(JSCContext* context, GBytes* text);

}  // namespace tolvi::platform
