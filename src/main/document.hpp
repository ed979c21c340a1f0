#pragma once
// The page's address: the app origin on our scheme, the document number that every
// reloaded page carries in "tolvi_document", and which addresses the web view may show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvak/url.hpp"

namespace tolvi::shell {

inline constexpr std::string_view kAppOrigin = "tolvi://localhost/";
inline constexpr std::string_view kDocumentParameter = "tolvi_document";

// The app origin, parsed.
const orvak::Url& app_origin();

// An unsigned 64-bit decimal: an optional "+", then one or more digits and nothing else.
std::optional<std::uint64_t> parse_document(std::string_view text);

// The document number of an address: 0 without the parameter, none when it is given
// twice or its value is not a number.
std::optional<std::uint64_t> document_at(const orvak::Url& url);
std::optional<std::uint64_t> document_at(std::string_view url);

// Whether an address has the app origin's scheme, host and port and no credentials.
bool allowed_navigation(const orvak::Url& url, const orvak::Url& origin);

// The address of document `generation`: the app origin with that single query pair.
std::string document_url(std::uint64_t generation);

}  // namespace tolvi::shell
