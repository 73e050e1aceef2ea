#include "base/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velquist {
namespace {

// Around the size where storage is mapped on its own: every byte is usable, what was written
// survives growth and copies, and mapped storage starts on a huge page where they are offered.
TEST(LargeVector, HoldsWhatIsWrittenAtEverySize) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, 2 * kMiB - 1, 2 * kMiB,
                                 5 * kMiB + 3}) {
    LargeVector<std::uint8_t> buffer(size);
    prefault_large(buffer.data(), buffer.size());
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
    if (size >= kLargeBufferMinBytes && huge_pages_offered()) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (2 * kMiB), 0u) << size;
    }
    buffer.resize(size + 3 * kMiB);  // moves into new storage
    const LargeVector<std::uint8_t> copy = buffer;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) {
      wrong += copy[i] != static_cast<std::uint8_t>(i * 7 + 1);
    }
    EXPECT_EQ(wrong, 0u) << size;
  }
}

}  // namespace
}  // namespace velquist
