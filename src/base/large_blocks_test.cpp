#include "base/large_blocks.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(LargeBlocks, EveryByteAskedForIsUsableAndBlocksAreAligned) {
  for (const std::size_t bytes : {LARGE_BLOCK_BYTES,
                                  LARGE_BLOCK_BYTES + 1,
                                  (std::size_t{6} << 20) + 4093,
                                  std::size_t{36} << 20}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<unsigned char*>(allocate_large_block(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::size_t{2} << 20), 0u);
    std::memset(block, 0x5A, bytes);
    EXPECT_EQ(block[0], 0x5A);
    EXPECT_EQ(block[bytes - 1], 0x5A);
    release_large_block(block, bytes);
  }
}

TEST(LargeBlocks, AKeptBlockServesTheNextRequestOfItsSize) {
  keep_released_large_blocks(std::size_t{64} << 20);
  const std::size_t bytes = std::size_t{12} << 20;
  auto* first = static_cast<unsigned char*>(allocate_large_block(bytes));
  std::memset(first, 0x11, bytes);
  release_large_block(first, bytes);
  // Not for a request of less than half its size: that would hold memory nobody uses.
  void* small = allocate_large_block(LARGE_BLOCK_BYTES);
  EXPECT_NE(small, first);
  auto* again = static_cast<unsigned char*>(allocate_large_block(bytes - 100));
  EXPECT_EQ(again, first);
  std::memset(again, 0x22, bytes - 100);
  // A block is given back by its pointer, whatever size the caller remembers.
  release_large_block(again, bytes - 100);
  release_large_block(small, LARGE_BLOCK_BYTES);
  keep_released_large_blocks(0);
  auto* past_the_limit = allocate_large_block(std::size_t{80} << 20);
  release_large_block(past_the_limit, std::size_t{80} << 20);
}

TEST(LargeBlocks, AVectorGrowsAcrossTheThresholdKeepingItsElements) {
  // From the ordinary allocator into a large block and on: a vector moves its elements across.
  std::vector<std::uint32_t, LargeBlockAllocator<std::uint32_t>> values;
  const std::size_t count = (LARGE_BLOCK_BYTES / sizeof(std::uint32_t)) * 3 + 7;
  for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<std::uint32_t>(i * 7));
  for (std::size_t i = 0; i < count; i += 4099) {
    ASSERT_EQ(values[i], static_cast<std::uint32_t>(i * 7));
  }
  EXPECT_EQ(values.back(), static_cast<std::uint32_t>((count - 1) * 7));
  values.resize(10);
  values.shrink_to_fit();
  EXPECT_EQ(values[9], 63u);
}

}  // namespace
}  // namespace kestry
