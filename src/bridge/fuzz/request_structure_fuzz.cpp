// The desktop request decoder, fed JSON requests changed one member at a time: another
// operation, a member dropped or added, a value of another type or at a boundary, a
// record given as an array. Names and values come from the request fixture, so most
// inputs get past the operation and into the records.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "request_check.hpp"

// libFuzzer's own byte mutator, defined in its runtime and so only declared here. It changes the
// buffer in place and returns the new length, at most max_size.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using orvak::Json;

// Filled once by LLVMFuzzerInitialize and only read afterwards. Either list stays empty when the
// fixture gives nothing, so test for that before taking a remainder by its size. Duplicates are
// kept, which makes a common name more likely to be drawn.
struct Donors {
  std::vector<std::string> names;
  std::vector<Json> values;
};

Donors& donors() {
  static Donors d;
  return d;
}

// Stores a container whole as well as its parts: {"op":"x","a":[1]} adds two names and four
// values, namely "x", 1, [1] and the object itself.
void collect(const Json& value, Donors& d) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      d.names.push_back(it.key());
      collect(it.value(), d);
    }
  } else if (value.is_array()) {
    for (const auto& v : value) collect(v, d);
  }
  d.values.push_back(value);
}

// Every node of the document, so that one can be picked at random.
void nodes(Json& value, std::vector<Json*>& out) {
  // The root goes in before its children, so the list is never empty. The pointers lead into the
  // tree and hold only until its shape changes.
  out.push_back(&value);
  if (value.is_structured()) {
    for (auto& v : value) nodes(v, out);
  }
}

Json boundary(std::mt19937_64& rng) {
  // 255 and 256 lie on either side of one byte's limit, 4294967296 is one past 32 unsigned bits,
  // and the next two are the ends of the 64-bit ranges. The smallest signed value is written as a
  // subtraction because its digits alone overflow a signed literal.
  static const Json kValues[] = {nullptr,
                                 true,
                                 false,
                                 0,
                                 -1,
                                 1,
                                 255,
                                 256,
                                 4294967296ULL,
                                 18446744073709551615ULL,
                                 -9223372036854775807LL - 1,
                                 1.0,
                                 0.5,
                                 1e300,
                                 "",
                                 " ",
                                 "\u00e9",
                                 std::string(81, 'a'),
                                 std::string(501, 'b'),
                                 Json::array(),
                                 Json::object(),
                                 Json::array({nullptr}),
                                 Json::object({{"", nullptr}})};
  return kValues[rng() % std::size(kValues)];
}

std::string mutate_text(std::string text, std::size_t max_size) {
  // Leaves room to grow: "abc" becomes 14 bytes, of which the mutator is given 7 (the letters and
  // four zeros) and may fill up to 14. An empty text still offers 5 bytes to change.
  text.resize(std::max<std::size_t>(text.size(), 1) * 2 + 8);
  const auto n = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), text.size() / 2,
                                  std::min(text.size(), max_size));
  text.resize(n);
  return text;
}

// Makes at most one change. The node list is built anew on each call because the change before may
// have freed nodes it pointed to.
void mutate(Json& root, std::mt19937_64& rng, std::size_t max_size) {
  std::vector<Json*> all;
  nodes(root, all);
  Json& node = *all[rng() % all.size()];
  const Donors& d = donors();
  switch (rng() % 8) {
    case 0:  // another operation, by name or by number
      // Works on the root and not on the picked node, since the operation is named at the top
      // level. One time in four the index stands in place of the name.
      if (root.is_object()) {
        const auto i = rng() % tolvi::bridge::kOperationNames.size();
        root["op"] =
            rng() % 4 == 0 ? Json(i) : Json(std::string(tolvi::bridge::kOperationNames[i]));
      }
      break;
    case 1:  // a value at a boundary
      node = boundary(rng);
      break;
    case 2:  // a value from another request
      if (!d.values.empty()) node = d.values[rng() % d.values.size()];
      break;
    case 3:  // a member dropped
      if (node.is_object() && !node.empty()) {
        auto it = node.begin();
        std::advance(it, rng() % node.size());
        node.erase(it);
      } else if (node.is_array() && !node.empty()) {
        node.erase(rng() % node.size());
      }
      break;
    case 4:  // a member added
      if (node.is_object() && !d.names.empty()) {
        node[d.names[rng() % d.names.size()]] =
            d.values.empty() ? boundary(rng) : d.values[rng() % d.values.size()];
      } else if (node.is_array()) {
        node.push_back(boundary(rng));
      }
      break;
    case 5: {  // a record as the array of its values, or back
      if (node.is_object()) {
        // Built aside and moved in at the end, because the node can't be overwritten while its
        // members are being walked. {"a":1,"b":2} becomes [1,2].
        Json values = Json::array();
        for (auto& v : node) values.push_back(v);
        node = std::move(values);
      } else if (node.is_array() && !d.names.empty()) {
        Json object = Json::object();
        // A name may be drawn twice, and the later value then replaces the earlier, so three
        // elements can end as two members.
        for (auto& v : node) object[d.names[rng() % d.names.size()]] = v;
        node = std::move(object);
      }
      break;
    }
    case 6:  // the bytes of a string changed
      if (node.is_string()) node = mutate_text(node.get<std::string>(), max_size);
      break;
    default:  // a number nudged by one either way, wrapping
      // Tested before the signed case, because is_number_integer is true for unsigned numbers as
      // well.
      if (node.is_number_unsigned()) {
        // Adding ~0ULL is subtracting one modulo 2^64: 0 becomes 18446744073709551615.
        node = node.get<std::uint64_t>() + (rng() % 2 ? 1U : ~0ULL);
      } else if (node.is_number_integer()) {
        // The sum is made in unsigned arithmetic, where wrapping is defined; signed overflow would
        // be undefined behaviour.
        node = static_cast<std::int64_t>(static_cast<std::uint64_t>(node.get<std::int64_t>()) +
                                         (rng() % 2 ? 1U : ~0ULL));
      } else {
        node = boundary(rng);
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ifstream file(TOLVI_REQUEST_FIXTURE);
  std::stringstream text;
  text << file.rdbuf();
  // With exceptions off, a missing or broken fixture gives a discarded value, which is no array.
  // The donors then stay empty and the run goes on with boundary values and byte changes.
  const Json fixtures = Json::parse(text.str(), nullptr, false);
  if (fixtures.is_array()) {
    for (const auto& fixture : fixtures) {
      if (fixture.contains("request")) collect(fixture["request"], donors());
    }
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::mt19937_64 rng(seed);
  Json root = Json::parse(data, data + size, nullptr, false);
  if (root.is_discarded()) {
    // Input that is no JSON is replaced by a donor about half the time; otherwise its bytes are
    // mutated, so malformed text still reaches the reader.
    if (!donors().values.empty() && rng() % 2 == 0) {
      root = donors().values[rng() % donors().values.size()];
    } else {
      return LLVMFuzzerMutate(data, size, max_size);
    }
  }
  const auto rounds = 1 + rng() % 3;
  for (std::size_t i = 0; i < rounds; ++i) mutate(root, rng, max_size);
  // A changed string may no longer be valid UTF-8, on which dump throws by default; here the bad
  // bytes are replaced.
  const std::string out = root.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The buffer holds max_size bytes. Nothing has been written to it yet, so the fallback mutates
  // the original input.
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvi::bridge::fuzz::check_request(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
