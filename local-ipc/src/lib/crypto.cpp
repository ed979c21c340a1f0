#include "orvak/crypto.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/evp.h>

#include "orvak/encoding.hpp"

namespace orvak {

namespace {

// Fetched once: a digest by EVP_sha256() looks the algorithm up in the providers anew
// on every call, which costs more than hashing a session record.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  unsigned int length = 0;
  const EVP_MD* md = sha256_algorithm();
  // SHA-256 only fails when memory runs out; a made-up digest would be worse than stopping.
  if (md == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1 ||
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
