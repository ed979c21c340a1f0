// Long waits are reserved for the runtime's synchronisation, access changes and model
// operations; everything else must answer quickly.

#include <cmath>

#include "client/client.hpp"

namespace tolvi {

std::chrono::milliseconds Client::timeout_for(std::string_view method,
                                              std::string_view path) const {
  using std::chrono::seconds;
  seconds base = client::kDefaultTimeout;
  if (method == "POST") {
    if (path == "/local/v1/sync" || path == "/local/v1/managed-agents/access")
      base = seconds(30);
    else if (path == "/local/v1/model/catalog")
      base = seconds(26);
    else if (path == "/local/v1/model/check")
      base = seconds(16);
  }
  double scaled = std::chrono::duration<double, std::milli>(base).count() * timeout_scale_;
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(scaled)));
}

}  // namespace tolvi
