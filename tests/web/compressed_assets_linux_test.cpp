// The gzip and Brotli forms of the page's files decode to exactly the bytes served without
// compression, as a browser's decoder reads them off the wire.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/http_client.h"
#include "support/test_app.h"
#include "web/static_assets.h"

namespace {

// Decodes one whole gzip stream. Its checks do not stop the test: on bad input it returns what was
// decoded so far, and the caller's comparison fails as well.
std::string gunzip(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);  // gzip framing only, not zlib's
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress. The end of the stream, damaged data or input
  // that runs out each give another code, so the loop ends even for a truncated body.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the room left, so the difference is what this round wrote.
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&z);
  return out;
}

// The decoder gets the whole input at once, so needing more output is the only reason to go round
// again. A request for more input means a truncated stream and fails the check after the loop.
std::string unbrotli(const std::string& in) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* next = reinterpret_cast<const uint8_t*>(in.data());
  std::size_t left = in.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // The decoder moves to and room forward, so each round starts with fresh ones.
    uint8_t buf[16384];
    uint8_t* to = buf;
    std::size_t room = sizeof buf;
    rc = BrotliDecoderDecompressStream(s, &left, &next, &room, &to, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - room);
  }
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(left, 0u) << "bytes after the Brotli stream";
  BrotliDecoderDestroyInstance(s);
  return out;
}

TEST(CompressedAssets, DecodeToTheIdentityBytes) {
  vq::test::TestApp t;
  vq::test::HttpClient c(t.port());
  int checked = 0;
  for (std::size_t i = 0; i < vq::embedded::kStaticAssetCount; ++i) {
    const vq::StaticAsset& a = vq::embedded::kStaticAssets[i];
    // An asset with just one of the two forms is not skipped: it fails below, where both are asked
    // for.
    if (a.gzip.empty() && a.brotli.empty()) continue;
    const std::string path(a.path);
    auto plain = c.request("GET", path, "", {{"Accept-Encoding", "identity"}});
    ASSERT_EQ(plain.status, 200) << path;
    ASSERT_FALSE(plain.header("Content-Encoding")) << path;
    auto gz = c.request("GET", path, "", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(gz.header("Content-Encoding"), "gzip") << path;
    EXPECT_TRUE(gunzip(gz.body) == plain.body) << path;
    auto br = c.request("GET", path, "", {{"Accept-Encoding", "br"}});
    EXPECT_EQ(br.header("Content-Encoding"), "br") << path;
    EXPECT_TRUE(unbrotli(br.body) == plain.body) << path;
    EXPECT_LT(br.body.size(), plain.body.size()) << path;
    ++checked;
  }
  // Keeps the test from passing on an empty or shrunken table, where the loop would check little
  // or nothing.
  EXPECT_GE(checked, 25);
}

}  // namespace
