/*
 * Turns an errno value into an IoError: a coarse kind to branch on and a readable message, led by
 * the context when there is one.
 */
#include "orvak/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace orvak {
namespace {

// strerror is not thread-safe; the two strerror_r flavours differ in their return type.
[[maybe_unused]] std::string strerror_text(int result, const char* buffer, int errnum) {
  if (result == 0) return buffer;
  return "error " + std::to_string(errnum);
}
[[maybe_unused]] std::string strerror_text(const char* result, const char*, int) {
  return result;
}

std::string describe(int errnum) {
  char buffer[256] = {};
  // Overload resolution on the return type picks the helper. The int form fills the buffer; the
  // pointer form may return text held elsewhere, so the buffer alone is not enough.
  return strerror_text(strerror_r(errnum, buffer, sizeof buffer), buffer, errnum);
}

IoKind kind_of(int errnum) {
  switch (errnum) {
    case ENOENT:
      return IoKind::not_found;
    case EACCES:
    case EPERM:
      return IoKind::permission_denied;
    case EINTR:
      return IoKind::interrupted;
    default:
      return IoKind::other;
  }
}

}  // namespace

IoError IoError::from_errno(int errnum, const std::string& context) {
  std::string text = describe(errnum);
  if (!context.empty()) text = context + ": " + text;
  return {kind_of(errnum), std::move(text)};
}

}  // namespace orvak
