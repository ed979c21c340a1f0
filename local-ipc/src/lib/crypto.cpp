#include "orvak/crypto.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/evp.h>

#include "orvak/encoding.hpp"

namespace orvak {

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  unsigned int length = 0;
  // SHA-256 only fails when memory runs out; a made-up digest would be worse than stopping.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    std::abort();
  }
  return out;
}

std::string digest(std::string_view bytes) {
  return hex_lower(sha256(bytes));
}

bool secure_random(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvak
