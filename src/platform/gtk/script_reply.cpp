#include "platform/gtk/script_reply.hpp"

#include <string>
#include <utility>

namespace tolvi::platform {

namespace {

GBytes* bytes_of(std::string written) {
  auto* text = new std::string(std::move(written));
  return g_bytes_new_with_free_func(
      text->data(), text->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, text);
}

}  // namespace

GBytes* envelope_text(Reply answer) {
  return bytes_of(orvak::write_json_ascii(std::move(answer).envelope()));
}

GBytes* envelope_text(Reply answer, ReplyMemory& memory, std::optional<std::uint64_t> held) {
  if (answer.kind == Reply::Kind::ok && answer.kept) {
    if (auto same = memory.same(answer.kept, held)) return bytes_of(std::move(*same));
    // Written around the kept value rather than from a copy of it in an envelope.
    std::string envelope = orvak::write_json_ascii(*answer.kept);
    envelope.insert(0, "{\"ok\":");
    envelope += '}';
    return bytes_of(memory.settle(std::move(envelope), held, answer.kept));
  }
  return bytes_of(memory.settle(orvak::write_json_ascii(std::move(answer).envelope()), held));
}

JSCValue* envelope_value(JSCContext* context, GBytes* text) {
  return jsc_value_new_string_from_bytes(context, text);
}

}  // namespace tolvi::platform
