/*
 * Builds the one-member JSON object for a reply; the const form copies the reply, then uses the
 * moving form.
 */
#include "platform/shell.hpp"

namespace tolvi::platform {

orvak::Json Reply::envelope() const& {
  return Reply(*this).envelope();
}

orvak::Json Reply::envelope() && {
  orvak::Json out = orvak::Json::object();
  switch (kind) {
    case Kind::ok:
      // A kept value is shared with its maker, so it is copied, never moved.
      out["ok"] = kept ? *kept : std::move(value);
      return out;
    case Kind::error:
      out["error"] = std::move(value);
      return out;
    case Kind::rejected:
      break;
  }
  out["rejected"] = std::move(text);
  return out;
}

}  // namespace tolvi::platform
