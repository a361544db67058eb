/*
 * Picks which stored form of a reply to send from an Accept-Encoding value, and tests an
 * If-None-Match list against an entity tag. The choice runs in two steps: the header is split into
 * one weight per known coding, then those weights are compared with the forms the caller has.
 * Nothing here keeps state between calls, and malformed list entries are passed over rather than
 * reported.
 */
#include "http/content_coding.h"

#include <array>
#include <string>

namespace vq::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A qvalue in thousandths ("0", "0.5", "1.000"); -1 when it is not one.
int parseQ(std::string_view v) {
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return -1;
  int whole = v[0] - '0';
  if (v.size() == 1) return whole * 1000;
  // Five characters are the longest form: a digit, the point and three decimals.
  if (v[1] != '.' || v.size() > 5) return -1;
  int thousandths = 0;
  // Missing decimals count as zero, so "0.5" gives 5, 50, 500 and "1." gives 1000.
  for (std::size_t i = 2; i < 5; ++i) {
    int digit = 0;
    if (i < v.size()) {
      if (v[i] < '0' || v[i] > '9') return -1;
      digit = v[i] - '0';
    }
    thousandths = thousandths * 10 + digit;
  }
  // Keeps the result within 0 to 1000: "1.000" passes, "1.001" does not.
  if (whole == 1 && thousandths != 0) return -1;
  return whole * 1000 + thousandths;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Indexes into the weight array; kSlots is its size and must stay last.
enum Slot { kBrotli, kGzip, kIdentity, kStar, kSlots };

}  // namespace

ContentCoding chooseContentCoding(std::optional<std::string_view> acceptEncoding, bool haveGzip, bool haveBrotli) {
  if (!acceptEncoding) return ContentCoding::Identity;
  std::array<int, kSlots> q;
  q.fill(-1);  // not named
  std::string_view rest = *acceptEncoding;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string name = lower(trim(item.substr(0, semi)));
    // An entry without a q parameter has full weight.
    int value = 1000;
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      std::string_view param = trim(item.substr(0, semi));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        value = parseQ(trim(param.substr(2)));
      }
    }
    if (value < 0 || name.empty()) continue;
    int slot = name == "br"                         ? kBrotli
               : name == "gzip" || name == "x-gzip" ? kGzip
               : name == "identity"                 ? kIdentity
               : name == "*"                        ? kStar
                                                    : -1;
    // The first entry for a coding holds; repeating one changes nothing.
    if (slot >= 0 && q[slot] < 0) q[slot] = value;
  }
  // An explicit 0 is a refusal and must not fall through to "*", which is why unnamed slots hold
  // -1 instead of 0. With "gzip;q=0, *", gzip gets 0 and br gets 1000.
  auto qOf = [&](int slot) {
    if (q[slot] >= 0) return q[slot];
    if (q[kStar] >= 0) return q[kStar];
    return slot == kIdentity ? 1 : 0;  // identity stays acceptable, below anything named
  };
  ContentCoding best = ContentCoding::Identity;
  int bestQ = qOf(kIdentity);
  // The test for more than 0 matters when identity is refused too: with "identity;q=0, gzip;q=0",
  // 0 >= 0 alone would pick gzip.
  if (haveGzip && qOf(kGzip) > 0 && qOf(kGzip) >= bestQ) {
    best = ContentCoding::Gzip;
    bestQ = qOf(kGzip);
  }
  // Tested after gzip with >=, so Brotli takes a tie; "gzip, br;q=0.8" stays with gzip, 800 being
  // below 1000.
  if (haveBrotli && qOf(kBrotli) > 0 && qOf(kBrotli) >= bestQ) best = ContentCoding::Brotli;
  return best;
}

std::string_view contentCodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip: return "gzip";
    case ContentCoding::Brotli: return "br";
    case ContentCoding::Identity: break;
  }
  return {};
}

bool noneMatchHolds(std::string_view ifNoneMatch, std::string_view etag) {
  // Drops only the weakness mark; the quotes stay on both sides of the comparison.
  auto opaque = [](std::string_view tag) {
    tag = trim(tag);
    if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
    return tag;
  };
  std::string_view rest = trim(ifNoneMatch);
  // The star counts only as the whole value, not as a list element.
  if (rest == "*") return true;
  const std::string_view want = opaque(etag);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (opaque(rest.substr(0, comma)) == want) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

}  // namespace vq::http
