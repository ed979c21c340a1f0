#pragma once
// The I/O error of the local IPC library. Callers tell apart only "not found",
// "permission denied" and everything else; "interrupted" is retried where it matters.

#include <string>

#include "orvak/result.hpp"

namespace orvak {

enum class IoKind { not_found, permission_denied, interrupted, invalid_data, other };

struct IoError {
  IoError() = default;
  IoError(IoKind kind, std::string message) : kind(kind), message(std::move(message)) {}

  IoKind kind = IoKind::other;
  std::string message;
  // The file or directory the error is about, when known, for reports.
  std::string subject;

  // Maps an errno value to its kind (ENOENT, EACCES/EPERM, EINTR, else other);
  // the message is strerror's text, prefixed by the context when one is given.
  static IoError from_errno(int errnum, const std::string& context = {});
  static IoError not_private_dir() {
    return {IoKind::permission_denied, "state directory is not private"};
  }
  static IoError invalid_data(std::string message) {
    return {IoKind::invalid_data, std::move(message)};
  }

  IoError about(const std::string& path) && {
    if (subject.empty()) subject = path;
    return std::move(*this);
  }
  bool is_not_found() const { return kind == IoKind::not_found; }
  bool is_permission_denied() const { return kind == IoKind::permission_denied; }
};

template <class T>
using IoResult = Result<T, IoError>;

}  // namespace orvak
