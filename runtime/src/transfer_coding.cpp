#include "transfer_coding.hpp"

#include <boost/beast/core/string.hpp>

namespace orvak::runtime {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool known_transfer_codings(const boost::beast::http::fields& header) {
  auto [first, last] = header.equal_range(boost::beast::http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view coding = trimmed(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      // Empty list elements are allowed and name nothing.
      if (!coding.empty() && !boost::beast::iequals(coding, "chunked")) return false;
    }
  }
  return true;
}

}  // namespace orvak::runtime
