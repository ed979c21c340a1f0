// The API base against the URL parser over every kept fuzz input of both: each base it
// gives leads where the parser reads the configured value to lead, and is stable.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "../fuzz/api_base_properties.hpp"

namespace orvak {
namespace {

TEST(ApiBaseCorpus, EveryBaseAgreesWithTheUrlParserAndIsStable) {
  std::size_t inputs = 0;
  std::size_t bases = 0;
  for (const char* name : {"api_base", "url"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TOLVI_FUZZ_CORPUS_DIR) / name)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string input{std::istreambuf_iterator<char>(in), {}};
      ++inputs;
      bases += configured_api_base(input).has_value();
      const auto fault = properties::api_base_fault(input);
      EXPECT_FALSE(fault) << entry.path().filename() << ": " << *fault << " ("
                          << ::testing::PrintToString(input) << " -> "
                          << configured_api_base(input).value_or("<refused>") << ")";
    }
  }
  // The corpora reach both outcomes, or they would prove nothing.
  EXPECT_GT(inputs, 1000u);
  EXPECT_GT(bases, 100u);
  EXPECT_LT(bases, inputs);
}

}  // namespace
}  // namespace orvak
