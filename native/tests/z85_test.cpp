/*
 * Checks the base-85 text encoding and the random keys written in it. Each four bytes become five
 * characters, so the 16 bytes draw_ipc_key requests give a 20-character key. Its byte source can
 * be replaced, which lets a test record the requests and force an error; without one it uses its
 * default source.
 */
#include "shell/z85.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "shell/ipc_key.h"

namespace {

using kq::shell::draw_ipc_key;
using kq::shell::kZ85Alphabet;
using kq::shell::z85_encode;

TEST(Z85, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(Z85, EdgeWordsAndLengths) {
  const std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
  const std::array<std::uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(zero), "00000");
  // The base-85 digits are 82, 23, 54, 12 and 0, which the alphabet writes as %, n, S, c and 0.
  EXPECT_EQ(z85_encode(ones), "%nSc0");  // 2^32 - 1 in base 85
  EXPECT_EQ(z85_encode(std::span<const std::uint8_t>()), "");
  // Three bytes are not a whole group of four; the result is empty rather than padded, unlike the
  // valid empty string for no input.
  const std::array<std::uint8_t, 3> odd{1, 2, 3};
  EXPECT_FALSE(z85_encode(odd).has_value());
}

TEST(IpcKey, TwentyCharactersOfTheAlphabetAndDifferentEachTime) {
  auto first = draw_ipc_key();
  auto second = draw_ipc_key();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  for (const std::string& key : {first.value(), second.value()}) {
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(kZ85Alphabet), std::string::npos) << key;
  }
  EXPECT_NE(first.value(), second.value());
}

TEST(IpcKey, ReadsSixteenBytesInSmallRequestsAndReportsTheOsError) {
  std::vector<std::size_t> requests;
  auto key = draw_ipc_key([&](void* buffer, std::size_t size) {
    requests.push_back(size);
    std::memset(buffer, 0x86, size);
    return 0;
  });
  ASSERT_TRUE(key.ok());
  // Braces make this a list with the single element 16, so exactly one request is expected.
  EXPECT_EQ(requests, std::vector<std::size_t>{16});

  // The source returns an errno value, 0 meaning success; ENOSYS is 38 on Linux.
  auto failed = draw_ipc_key([](void*, std::size_t) { return ENOSYS; });
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("os error 38"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find(std::strerror(ENOSYS)), std::string::npos) << failed.error();
}

TEST(IpcKey, ComparisonIsExact) {
  EXPECT_TRUE(kq::shell::keys_equal("abcdefghij0123456789", "abcdefghij0123456789"));
  EXPECT_FALSE(kq::shell::keys_equal("abcdefghij0123456789", "abcdefghij012345678A"));
  // A key that is only a prefix of the other must not match.
  EXPECT_FALSE(kq::shell::keys_equal("abcdefghij0123456789", "abcdefghij012345678"));
  EXPECT_FALSE(kq::shell::keys_equal("", "x"));
}

}  // namespace
