// The page-visible identity of a stored session: same base, token and expiry give
// the same revision; any change gives another.

#include "client/client.hpp"
#include "orvak/crypto.hpp"
#include "orvak/time.hpp"

namespace tolvi {

std::string revision_for(std::string_view api_base, const orvak::Session& session) {
  std::string bytes;
  bytes.append(api_base);
  bytes.push_back('\0');
  bytes.append(session.token);
  bytes.push_back('\0');
  bytes.append(orvak::format_utc_text(session.expires_at));
  return orvak::digest(bytes);
}

}  // namespace tolvi
