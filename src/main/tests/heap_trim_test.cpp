#include "main/heap_trim.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tolvi::shell {
namespace {

std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Writes every page so that the block is resident.
void touch(char* block, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 1024) block[i] = static_cast<char>(i);
}

class HeapTrim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tune_allocator(); }
};

TEST_F(HeapTrim, LargeBlocksAreMappedAlsoAfterOneWasFreed) {
  constexpr std::size_t kReply = std::size_t{3} << 20;
  for (int round = 0; round < 3; ++round) {
    std::size_t mapped_before = mallinfo2().hblkhd;
    char* block = static_cast<char*>(std::malloc(kReply));
    ASSERT_NE(block, nullptr);
    touch(block, kReply);
    EXPECT_GE(mallinfo2().hblkhd, mapped_before + kReply) << "round " << round;
    std::free(block);
    EXPECT_LT(mallinfo2().hblkhd, mapped_before + kReply) << "round " << round;
  }
}

// The gate counts from the last trim: small answers add up, and a trim starts the count
// again.
TEST(TrimGate, IsDueOnceTheSlackWentThroughSinceTheLastTrim) {
  struct Step {
    std::uint64_t moved_total;
    bool due;
  };
  const Step steps[] = {
      {0, false},  {99, false},  {100, true},  {150, false},  {199, false},
      {200, true}, {200, false}, {1000, true}, {1099, false}, {1100, true},
  };
  TrimGate gate(100);
  for (const Step& step : steps)
    EXPECT_EQ(gate.due(step.moved_total), step.due) << step.moved_total;
}

TEST_F(HeapTrim, FreedSmallBlocksGoBackAfterLargeAnswersWentThrough) {
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kTotal = std::size_t{48} << 20;
  std::vector<char*> blocks;
  blocks.reserve(kTotal / kBlock);
  for (std::size_t i = 0; i < kTotal / kBlock; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    touch(blocks.back(), kBlock);
  }
  // The last block stays, so that the freed ones are not at the heap's end, where the
  // allocator would hand them back by itself.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
  char* pin = blocks.back();
  blocks = {};

  struct mallinfo2 info = mallinfo2();
  ASSERT_GT(info.fordblks + info.fsmblks, kTotal / 2);
  TrimGate gate(kTrimSlack);
  EXPECT_FALSE(trim_heap(gate, kTrimSlack - 1)) << "after small answers the heap stays as it is";
  std::size_t before = resident_bytes();
  EXPECT_TRUE(trim_heap(gate, kTrimSlack));
  std::size_t after = resident_bytes();
  EXPECT_LT(after + kTotal / 2, before) << "resident " << before << " -> " << after;
  std::free(pin);
}

}  // namespace
}  // namespace tolvi::shell
