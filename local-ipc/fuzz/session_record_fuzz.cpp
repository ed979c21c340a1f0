// The session record: whatever the reader accepts writes back as a record that reads
// as the same session, and a sound token's record fits the session file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "orvak/sessions.hpp"

namespace {

void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto session = orvak::Session::deserialize(bytes);
  if (!session) {
    check(!session.error().empty(), "a refusal says why");
    return 0;
  }
  const std::string written = session->serialize();
  check(!written.empty() && written.back() == '\n', "a record ends with a line feed");
  if (orvak::Session::token_well_formed(session->token)) {
    check(written.size() <= orvak::kSessionFileLimit, "a sound token's record fits the file");
  }
  const auto back = orvak::Session::deserialize(written);
  check(back && *back == *session, "a written record reads back as the same session");
  check(back->serialize() == written, "writing a read record changes nothing");
  return 0;
}
