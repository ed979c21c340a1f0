#include "platform/gtk/script_reply.hpp"

#include <string>
#include <utility>

namespace tolvi::platform {

GBytes* envelope_text(Reply answer) {
  auto* text = new std::string(orvak::write_json_ascii(std::move(answer).envelope()));
  return g_bytes_new_with_free_func(
      text->data(), text->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, text);
}

JSCValue* envelope_value(JSCContext* context, GBytes* text) {
  return jsc_value_new_string_from_bytes(context, text);
}

}  // namespace tolvi::platform
