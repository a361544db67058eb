#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/hex.h"
#include "platform/platform.h"

namespace {
std::string hexOf(const std::array<std::uint8_t, 32>& d) { return vq::hexLower(d.data(), d.size()); }
}  // namespace

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A million bytes, so the digest covers many blocks.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // A NUL byte is data like any other.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(vq::platform::sha256(c.input)), c.digest) << c.input.size();
}

TEST(RandomBytes, FillTheWholeBufferUnpredictably) {
  // 64 KiB from a uniform source hold every byte value (a value is missing with a chance of
  // about e^-256); a buffer left partly unfilled or filled with a pattern does not.
  std::vector<unsigned char> buf(64 * 1024, 0);
  vq::platform::randomBytes(buf.data(), buf.size());
  std::array<bool, 256> seen{};
  for (unsigned char b : buf) seen[b] = true;
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
  // The last bytes are filled too, and two calls give different bytes.
  std::array<unsigned char, 33> a{}, b{};
  vq::platform::randomBytes(a.data(), a.size());
  vq::platform::randomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(std::count(a.end() - 8, a.end(), 0), 8);
}
