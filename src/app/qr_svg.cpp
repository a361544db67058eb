#include "app/qr_svg.h"

#include <qrcodegen/qrcodegen.hpp>

namespace vq {

std::optional<std::string> qrSvg(const std::string& text) {
  std::optional<qrcodegen::QrCode> qr;
  try {
    qr.emplace(qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM));
  } catch (const qrcodegen::data_too_long&) {
    return std::nullopt;
  }
  const int n = qr->getSize();
  const std::string side = std::to_string(n + 2 * kQRQuietModules);
  // One path of unit squares: crisp edges keep the modules sharp at any scale, which is what a
  // camera (and a decoder reading a screenshot) needs.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
                    "<path fill=\"#000\" d=\"";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!qr->getModule(x, y)) continue;
      svg += "M" + std::to_string(x + kQRQuietModules) + "," + std::to_string(y + kQRQuietModules) + "h1v1h-1z";
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace vq
