#pragma once
// The transfer codings the listeners know: chunked, and nothing else. A request that
// names another is answered 501, never stored as if it were plain.

#include <boost/beast/http/fields.hpp>
#include <string_view>

namespace orvak::runtime {

// Whether every Transfer-Encoding field of the request names only chunked (or nothing).
bool known_transfer_codings(const boost::beast::http::fields& header);

}  // namespace orvak::runtime
