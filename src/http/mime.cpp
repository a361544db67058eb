/*
 * Finds a content type either from a name's extension, by exact lookup in a table, or from the
 * leading bytes of the content. The byte route runs an ordered series of signature tests: markup
 * and document types, byte order marks, images, audio and video, then archives. The first hit
 * wins, so the order of the tests is part of the result. When none matches, a scan for control
 * bytes chooses between plain text and a generic binary type.
 */
#include "http/mime.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "base/unicode.h"

namespace vq::http {
namespace {

// Extensions in lower case. Text types name UTF-8, the encoding files on this network carry.
constexpr std::pair<const char*, const char*> kTypes[] = {
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".apk", "application/vnd.android.package-archive"},
    {".avi", "video/x-msvideo"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".epub", "application/epub+zip"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ics", "text/calendar; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

using Bytes = std::string_view;

// Vertical tab (0x0B) is not white space here; isBinaryDataByte counts it as binary instead.
bool isWhitespaceByte(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
bool isTagTerminatingByte(std::uint8_t b) { return b == 0x20 || b == 0x3E; }
// The gaps are deliberate parts of the set: tab, line feed, form feed, carriage return and escape
// (0x1B) may occur in text and do not make it binary.
bool isBinaryDataByte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The cast matters where char is signed: a byte such as 0xFF would otherwise become negative and
// fail comparisons with 0xFF.
std::uint8_t at(Bytes s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The pattern matching algorithm: after the ignored leading bytes, each input byte ANDed with
// the mask must equal the pattern byte.
bool matches(Bytes input, Bytes pattern, Bytes mask, bool skipWhitespace) {
  // Both lengths concern the pattern: mask must have at least as many bytes as pattern, because it
  // is indexed by the same counter without a check of its own.
  if (input.size() < pattern.size()) return false;
  std::size_t s = 0;
  if (skipWhitespace) {
    while (s < input.size() && isWhitespaceByte(at(input, s))) ++s;
  }
  for (std::size_t p = 0; p < pattern.size(); ++p, ++s) {
    // Skipped white space can leave fewer bytes than the pattern needs, although the size test at
    // the top passed.
    if (s >= input.size()) return false;
    if ((at(input, s) & at(mask, p)) != at(pattern, p)) return false;
  }
  return true;
}

// A case-insensitive HTML tag opening ("<HTML") followed by a tag-terminating byte, after
// leading white space.
bool matchesHtmlTag(Bytes input, Bytes tag) {
  std::size_t s = 0;
  while (s < input.size() && isWhitespaceByte(at(input, s))) ++s;
  // The extra byte is the terminator read at the end. Since s stops at input.size(), the
  // subtraction cannot wrap.
  if (input.size() - s < tag.size() + 1) return false;
  for (std::size_t p = 0; p < tag.size(); ++p) {
    std::uint8_t c = at(input, s + p), t = static_cast<std::uint8_t>(tag[p]);
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case: 'h' (0x68) becomes 'H'
    // (0x48). Tags must therefore be given in upper case. Their other characters, such as "<", "!"
    // and the 1 of "<H1", are compared exactly.
    if (t >= 'A' && t <= 'Z') c &= 0xDF;
    if (c != t) return false;
  }
  // The terminator keeps a short tag from matching a longer word: "<b>" matches "<B", but in
  // "<body>" the next byte is "o", so only the "<BODY" entry fits.
  return isTagTerminatingByte(at(input, s + tag.size()));
}

struct Row {
  Bytes pattern;
  Bytes mask;
  const char* type;
};

// Takes the length from the array size, less the closing NUL. Building the view from a plain
// pointer would stop at the first zero byte, and several signatures contain zeros.
#define B(lit) Bytes(lit, sizeof(lit) - 1)

// Rows are tried in the order given, with no white space skipped, so a signature must sit at the
// very start of the input.
std::optional<std::string> matchRows(Bytes input, std::initializer_list<Row> rows) {
  for (const auto& r : rows) {
    if (matches(input, r.pattern, r.mask, false)) return std::string(r.type);
  }
  return std::nullopt;
}

std::optional<std::string> imageType(Bytes in) {
  // In the WebP row, zero mask bytes over the four size bytes of the RIFF header make them match
  // whatever they hold. An input byte ANDed with 0 is 0, so the pattern must have 0 there as well.
  return matchRows(in, {
                           {B("\x00\x00\x01\x00"), B("\xFF\xFF\xFF\xFF"), "image/x-icon"},
                           {B("\x00\x00\x02\x00"), B("\xFF\xFF\xFF\xFF"), "image/x-icon"},
                           {B("BM"), B("\xFF\xFF"), "image/bmp"},
                           {B("GIF87a"), B("\xFF\xFF\xFF\xFF\xFF\xFF"), "image/gif"},
                           {B("GIF89a"), B("\xFF\xFF\xFF\xFF\xFF\xFF"), "image/gif"},
                           {B("RIFF\x00\x00\x00\x00WEBPVP"),
                            B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"), "image/webp"},
                           {B("\x89PNG\x0D\x0A\x1A\x0A"), B("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), "image/png"},
                           {B("\xFF\xD8\xFF"), B("\xFF\xFF\xFF"), "image/jpeg"},
                       });
}

// The caller must make sure that four bytes exist from i on. Widening to 32 bits before the shift
// keeps the top byte out of the sign bit of an int.
std::uint32_t bigEndian32(Bytes s, std::size_t i) {
  return (std::uint32_t(at(s, i)) << 24) | (std::uint32_t(at(s, i + 1)) << 16) | (std::uint32_t(at(s, i + 2)) << 8) |
         std::uint32_t(at(s, i + 3));
}

// Reads the leading "ftyp" box: four bytes of size, the name, the major brand at 8, then
// compatible brands from 16 on. The box has to lie wholly within the input.
bool isMP4(Bytes s) {
  if (s.size() < 12) return false;
  std::uint32_t boxSize = bigEndian32(s, 0);
  if (s.size() < boxSize || boxSize % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. A box of 24 bytes has
  // its compatible brands at 16 and 20.
  for (std::size_t read = 16; read < boxSize; read += 4) {
    if (read + 3 <= s.size() && s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The size in bytes of the EBML variable-length number starting at s[i].
std::size_t vintLength(Bytes s, std::size_t i) {
  std::uint8_t mask = 0x80;
  std::size_t n = 1;
  // The position of the highest set bit gives the length: 0x84 has the top bit set and yields 1,
  // 0x42 yields 2, and 0x01 yields 8. The count stops at 8, so a zero byte also yields 8.
  while (n < 8 && i < s.size() && !(at(s, i) & mask)) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// After the EBML signature, looks for the element ID 0x42 0x82 at offsets 4 to 37. For the bytes
// 42 82 84 "webm", the size byte 0x84 is one byte long, so j lands on the "w".
bool isWebM(Bytes s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t i = 4; i < s.size() && i < 38; ++i) {
    if (i + 1 < s.size() && at(s, i) == 0x42 && at(s, i + 1) == 0x82) {
      // The DocType element: its size, then "webm", possibly after padding zero bytes.
      std::size_t j = i + 2;
      if (j >= s.size()) return false;
      j += vintLength(s, j);
      if (j + 4 > s.size()) return false;
      while (j + 4 <= s.size() && at(s, j) == 0) ++j;
      if (j + 4 <= s.size() && s.substr(j, 4) == "webm") return true;
    }
  }
  return false;
}

// An MPEG-1 Layer III frame header, and a second one right where the first frame ends.
bool isMP3WithoutID3(Bytes s) {
  // Accepts a header by its sync bits, layer, bit rate index and sample rate index. Refusing bit
  // rate index 15 and sample rate index 3 also keeps the table lookups below in bounds, as the
  // tables have 15 and 3 entries.
  auto header = [&](std::size_t i) {
    if (i + 4 > s.size()) return false;
    if (at(s, i) != 0xFF || (at(s, i + 1) & 0xE0) != 0xE0) return false;
    if (((at(s, i + 1) & 0x06) >> 1) != 1) return false;  // layer III
    if (((at(s, i + 2) & 0xF0) >> 4) == 15) return false;
    return ((at(s, i + 2) & 0x0C) >> 2) != 3;
  };
  if (!header(0)) return false;
  static const int mp3Rates[] = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                 112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static const int mp25Rates[] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                  64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static const int sampleRates[] = {44100, 48000, 32000};
  // Version bits: 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5. The later two use the low bit rate
  // table, half a frame per bit and lower sample rates.
  int version = (at(s, 1) & 0x18) >> 3;
  bool mpeg1 = version == 3;
  int bitrateIndex = (at(s, 2) & 0xF0) >> 4;
  int bitrate = mpeg1 ? mp3Rates[bitrateIndex] : mp25Rates[bitrateIndex];
  int freq = sampleRates[(at(s, 2) & 0x0C) >> 2];
  if (version == 2) freq /= 2;
  if (version == 0) freq /= 4;
  int pad = (at(s, 2) & 0x02) >> 1;
  // For the header bytes FF FB 90 00 the bit rate is 128000, the sample rate 44100 and the padding
  // 0, so 128000 * 144 / 44100 gives a frame of 417 bytes, and the next header is expected at
  // offset 417.
  std::size_t frame = static_cast<std::size_t>(bitrate * (mpeg1 ? 144 : 72) / freq + pad);
  // Bit rate index 0 gives a frame of 0 or 1 bytes and is turned away here; without this test,
  // header(0) would simply be checked against itself when the frame is 0.
  if (frame < 4 || frame > s.size()) return false;
  return header(frame);
}

std::optional<std::string> audioVideoType(Bytes in) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\x00AIFF" in one piece would read the A as part of the escape. FORM and RIFF are containers,
  // so the name after the masked size decides the type.
  if (auto t = matchRows(
          in, {
                  {B("FORM\x00\x00\x00\x00"
                     "AIFF"),
                   B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"), "audio/aiff"},
                  {B("ID3"), B("\xFF\xFF\xFF"), "audio/mpeg"},
                  {B("OggS\x00"), B("\xFF\xFF\xFF\xFF\xFF"), "application/ogg"},
                  {B("MThd\x00\x00\x00\x06"), B("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), "audio/midi"},
                  {B("RIFF\x00\x00\x00\x00"
                     "AVI "),
                   B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"), "video/avi"},
                  {B("RIFF\x00\x00\x00\x00WAVE"), B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"), "audio/wave"},
              })) {
    return t;
  }
  // These three have no fixed signature that a row could express, since they depend on sizes read
  // from the input itself.
  if (isMP4(in)) return "video/mp4";
  if (isWebM(in)) return "video/webm";
  if (isMP3WithoutID3(in)) return "audio/mpeg";
  return std::nullopt;
}

std::optional<std::string> archiveType(Bytes in) {
  return matchRows(in, {
                           {B("\x1F\x8B\x08"), B("\xFF\xFF\xFF"), "application/x-gzip"},
                           {B("PK\x03\x04"), B("\xFF\xFF\xFF\xFF"), "application/zip"},
                           {B("Rar!\x1A\x07\x00"), B("\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), "application/x-rar-compressed"},
                       });
}

#undef B

}  // namespace

std::string_view extensionOf(std::string_view name) {
  // Walks back from the end, so the last dot counts: "a.tar.gz" gives ".gz". A separator met first
  // means no extension, as in "dir.d/file". A name like ".profile" is an extension as a whole.
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') return {};
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

std::string typeByExtension(std::string_view name) {
  std::string ext = unicode::toLowerForCompare(extensionOf(name));
  // A name without an extension, and one missing from the table, both give an empty string, which
  // tells the caller to look at the bytes instead.
  if (ext.empty()) return {};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return {};
}

std::string sniffContentType(std::string_view head) {
  // substr clamps to the available length, so shorter and empty input is fine.
  head = head.substr(0, kSniffLength);
  // Scriptable types: HTML, XML and PDF, after leading white space for the markup ones.
  for (const char* tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
                          "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"}) {
    if (matchesHtmlTag(head, tag)) return "text/html; charset=utf-8";
  }
  // Of the signatures tested with matches(), this is the one that may follow white space; PDF and
  // PostScript must begin at the first byte.
  if (matches(head, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true)) return "text/xml; charset=utf-8";
  if (matches(head, "%PDF-", "\xFF\xFF\xFF\xFF\xFF", false)) return "application/pdf";
  if (matches(head, "%!PS-Adobe-", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false))
    return "application/postscript";
  // Byte order marks; the two zero bytes of each pattern are masked out.
  if (head.size() >= 4 && at(head, 0) == 0xFE && at(head, 1) == 0xFF) return "text/plain; charset=utf-16be";
  // Byte order marks are tested before the binary scan, because UTF-16 text usually contains zero
  // bytes and would otherwise be reported as binary.
  if (head.size() >= 4 && at(head, 0) == 0xFF && at(head, 1) == 0xFE) return "text/plain; charset=utf-16le";
  if (head.size() >= 4 && at(head, 0) == 0xEF && at(head, 1) == 0xBB && at(head, 2) == 0xBF) {
    return "text/plain; charset=utf-8";
  }
  if (auto t = imageType(head)) return *t;
  if (auto t = audioVideoType(head)) return *t;
  if (auto t = archiveType(head)) return *t;
  // Reached when no signature fits. One binary byte is enough for the generic type; empty input
  // has none and so counts as plain text.
  for (char c : head) {
    if (isBinaryDataByte(static_cast<std::uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace vq::http
