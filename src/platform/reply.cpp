#include "platform/shell.hpp"

namespace tolvi::platform {

orvak::Json Reply::envelope() const {
  switch (kind) {
    case Kind::ok:
      return orvak::Json{{"ok", value}};
    case Kind::error:
      return orvak::Json{{"error", value}};
    case Kind::rejected:
      break;
  }
  return orvak::Json{{"rejected", text}};
}

}  // namespace tolvi::platform
