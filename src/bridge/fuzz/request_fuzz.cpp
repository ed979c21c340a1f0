// The desktop request decoder, fed raw bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "request_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvi::bridge::fuzz::check_request(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
