// The QR code's drawing: its size follows the text, the light border readers need is there, and
// the three finder squares sit in their corners. Whether a real reader decodes it is checked on
// the page, with zbarimg reading a screenshot (tests/browser/address_qr.test.mjs).
#include "app/qr_svg.h"

#include <gtest/gtest.h>

namespace {

// A dark module at (x, y) of the code, counted without the border.
std::string module(int x, int y) {
  return "M" + std::to_string(x + vq::kQRQuietModules) + "," + std::to_string(y + vq::kQRQuietModules) + "h1v1h-1z";
}

}  // namespace

TEST(QRSvg, SizeBorderAndFinders) {
  struct Case {
    std::string text;
    int modules;  // the code's side without the border: 17 + 4 per version
  } cases[] = {
      {"http://10.0.0.2:8765", 25},         // version 2
      {"http://192.168.100.200:8765", 29},  // 27 bytes: one more than version 2 holds at medium correction
      {std::string(200, 'a'), 57},          // version 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto svg = vq::qrSvg(c.text);
    ASSERT_TRUE(svg);
    int side = c.modules + 2 * vq::kQRQuietModules;
    EXPECT_NE(svg->find("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\""),
              std::string::npos);
    EXPECT_EQ(svg->rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    // The outer rings of the three finder squares: top left, top right, bottom left.
    for (auto [x, y] : {std::pair{0, 0}, {6, 6}, {c.modules - 1, 0}, {c.modules - 7, 6}, {0, c.modules - 1}})
      EXPECT_NE(svg->find(module(x, y)), std::string::npos) << x << "," << y;
    // The light ring inside each finder square.
    for (auto [x, y] : {std::pair{1, 1}, {c.modules - 2, 1}, {1, c.modules - 2}})
      EXPECT_EQ(svg->find(module(x, y)), std::string::npos) << x << "," << y;
    // Nothing is drawn in the border.
    EXPECT_EQ(svg->find("M0,"), std::string::npos);
    EXPECT_EQ(svg->find(",0h"), std::string::npos);
  }
}

TEST(QRSvg, TextTooLongForAnyCode) {
  EXPECT_FALSE(vq::qrSvg(std::string(3000, 'a')));
  EXPECT_TRUE(vq::qrSvg(std::string(2000, 'a')));
}
