// The API base: whatever canonicalisation accepts keeps a host, reaches plain http only
// on this computer, is taken as it is by the runtime, leads where the URL parser reads the
// configured value to lead, and configured again gives itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api_base_properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto broken = orvak::properties::api_base_fault(input)) {
    std::fprintf(stderr, "broken: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
