#include "orvak/url.hpp"

namespace orvak {

bool Url::special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::string Url::href() const {
  return {};
}

std::optional<Url> parse_url(std::string_view) {
  return std::nullopt;
}

}  // namespace orvak
