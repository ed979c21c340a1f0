// The strict JSON reader against nlohmann's own parser: both accept and refuse the same
// texts, and agree on the value, apart from what the reader refuses on purpose (a byte
// order mark, a NUL byte, nesting past the limit, repeated members when asked).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvak/json.hpp"

namespace {

using orvak::Json;

// Walks a text the oracle accepts and notes what the strict reader may refuse it for.
class Shape final : public nlohmann::json_sax<Json> {
 public:
  std::size_t max_depth = 0;
  bool repeated = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) repeated = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open(bool) {
    keys_.emplace_back();
    if (keys_.size() > max_depth) max_depth = keys_.size();
    return true;
  }
  bool close() {
    keys_.pop_back();
    return true;
  }
  std::vector<std::set<std::string>> keys_;
};

void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The oracle: nlohmann's DOM parser, and the same text walked for depth and repeats.
  const Json oracle = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  const bool oracle_ok = !oracle.is_discarded();
  Shape shape;
  if (oracle_ok) Json::sax_parse(text.begin(), text.end(), &shape);

  const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
  const bool nul = text.find('\0') != std::string_view::npos;

  for (const bool refuse_duplicates : {false, true}) {
    orvak::JsonReadOptions options;
    options.refuse_duplicates = refuse_duplicates;
    const auto read = orvak::read_json(text, options);
    if (read) {
      check(oracle_ok, "the reader accepts only what the oracle accepts");
      check(!bom && !nul, "the reader refuses a BOM and a NUL byte");
      check(shape.max_depth <= options.max_depth, "the reader refuses nesting past its limit");
      check(!(refuse_duplicates && shape.repeated), "the reader refuses a repeated member");
      check(*read == oracle, "the reader and the oracle agree on the value");
      // What the writer makes reads back as the same value.
      const auto again = orvak::read_json(orvak::write_json(*read), options);
      check(again && *again == *read, "written JSON reads back as the same value");
      check(orvak::write_json_ascii(*read) ==
                read->dump(-1, ' ', true, Json::error_handler_t::replace),
            "the ASCII form is nlohmann's ASCII form");
    } else {
      check(!oracle_ok || bom || nul || shape.max_depth > options.max_depth ||
                (refuse_duplicates && shape.repeated),
            "the reader refuses only what it documents refusing");
    }
  }
  return 0;
}
