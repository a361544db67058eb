#pragma once
// A QR code drawn as an SVG document, so a phone's camera opens this PC's page without typing.
// The one place that knows the QR library.
#include <optional>
#include <string>

namespace vq {

// The light border around the code, in modules: the four that readers need to find it.
inline constexpr int kQRQuietModules = 4;

// An SVG of the QR code of text (medium error correction, black on white in any page theme,
// sized by its container); nullopt when text is too long for any QR code.
std::optional<std::string> qrSvg(const std::string& text);

}  // namespace vq
