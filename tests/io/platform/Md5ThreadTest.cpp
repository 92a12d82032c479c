// Md5Thread digests what it is fed as Md5 does, in blocks of any size, and stops cleanly when
// dropped with blocks still to digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "io/platform/Md5Thread.h"

using namespace quar;

namespace {

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

} // namespace

TEST(Md5Thread, DigestsTheBytesHandedOnAsMd5Does) {
  // Two of RFC 1321's examples, one of them longer than a block; then a megabyte and more of a
  // pattern fed in blocks of odd sizes.
  Md5Thread abc;
  abc.block() = bytesOf("abc");
  EXPECT_EQ(abc.finish(), (Md5::Digest{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28,
                                       0xe1, 0x7f, 0x72}));
  Md5Thread digits;
  digits.block() = bytesOf("1234567890123456789012345678901234567890"
                           "1234567890123456789012345678901234567890");
  digits.handOn();
  EXPECT_EQ(digits.finish(), (Md5::Digest{0x57, 0xed, 0xf4, 0xa2, 0x2b, 0xe3, 0xc9, 0x55, 0xac, 0x49, 0xda, 0x2e,
                                          0x21, 0x07, 0xb6, 0x7a}));

  std::vector<uint8_t> all;
  Md5Thread threaded;
  for (size_t size = 1; all.size() < (size_t{1} << 20); size = size * 3 + 7) {
    for (size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<uint8_t>((all.size() * 2654435761u) >> 13);
      all.push_back(byte);
      threaded.block().push_back(byte);
    }
    threaded.handOn();
  }
  threaded.block() = bytesOf("tail");
  all.insert(all.end(), threaded.block().begin(), threaded.block().end());
  Md5 whole;
  whole.update(all);
  EXPECT_EQ(threaded.finish(), whole.finish());
}

TEST(Md5Thread, StopsWhenDroppedUnfinished) {
  Md5Thread dropped;
  dropped.block().assign(size_t{1} << 16, 7);
  dropped.handOn();
  dropped.block().assign(size_t{1} << 16, 9);
  dropped.handOn();
}
