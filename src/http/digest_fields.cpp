/*
 * Turns the digest and idempotency key headers of a request into verdicts, by way of a small
 * recursive descent parser for structured fields. The parse functions share one Input cursor, each
 * consuming from its front what it recognises. The first nullopt is passed straight up and the
 * whole value is given up, so a cursor left halfway after a failure is never read again. The two
 * entry points, parseDictionary and parseItem, accept a value only when nothing is left over. The
 * header readers at the end join repeated lines first, then parse, then check the type and size of
 * what came out.
 */
#include "http/digest_fields.h"

#include "base/unicode.h"

namespace vq::http {

namespace sf {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool isAlpha(char c) { return isLcAlpha(c) || (c >= 'A' && c <= 'Z'); }

// tchar of RFC 9110.
bool isTchar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// The input as the RFC's algorithms consume it: from the front, one character at a time.
class Input {
 public:
  explicit Input(std::string_view s) : s_(s) {}
  bool empty() const { return s_.empty(); }
  // Requires a non-empty input, as take() does: front() of an empty view is undefined. Callers
  // test empty() or startsWith() first.
  char peek() const { return s_.front(); }
  bool startsWith(char c) const { return !s_.empty() && s_.front() == c; }
  char take() {
    char c = s_.front();
    s_.remove_prefix(1);
    return c;
  }
  void skipSpaces() {
    while (startsWith(' ')) s_.remove_prefix(1);
  }
  void skipOws() {
    while (startsWith(' ') || startsWith('\t')) s_.remove_prefix(1);
  }
  std::string_view rest() const { return s_; }
  void drop(std::size_t n) { s_.remove_prefix(n); }

 private:
  // A view into the caller's text, which must outlive the cursor. Parsed values are copied into
  // strings, so results do not depend on it.
  std::string_view s_;
};

// Stops at the first character that cannot belong to a key and leaves it for the caller to judge:
// "aB" yields "a", and the "B" then fails in parseDictionary, which expects a comma there.
std::optional<std::string> parseKey(Input& in) {
  if (in.empty() || !(isLcAlpha(in.peek()) || in.peek() == '*')) return std::nullopt;
  std::string key;
  while (!in.empty()) {
    char c = in.peek();
    if (!(isLcAlpha(c) || isDigit(c) || c == '_' || c == '-' || c == '.' || c == '*')) break;
    key += in.take();
  }
  return key;
}

std::optional<BareItem> parseNumber(Input& in) {
  bool decimal = false;
  std::int64_t sign = 1;
  if (in.startsWith('-')) {
    in.take();
    sign = -1;
  }
  if (in.empty() || !isDigit(in.peek())) return std::nullopt;
  std::string digits;
  while (!in.empty()) {
    char c = in.peek();
    if (isDigit(c)) {
      digits += in.take();
    } else if (!decimal && c == '.') {
      // At most 12 digits may stand before the point, though an integer may have 15.
      if (digits.size() > 12) return std::nullopt;
      digits += in.take();
      decimal = true;
    } else {
      break;
    }
    // Fifteen digits stay far below the int64 limit, so the sums below cannot overflow.
    if (!decimal && digits.size() > 15) return std::nullopt;
    // The point is stored in digits too: 12 digits, the point and 3 more make 16.
    if (decimal && digits.size() > 16) return std::nullopt;
  }
  if (!decimal) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return BareItem{sign * v};
  }
  auto dot = digits.find('.');
  std::size_t fraction = digits.size() - dot - 1;
  // Refuses "1." and "1.2345"; the length check above lets both through.
  if (fraction == 0 || fraction > 3) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c != '.') v = v * 10 + (c - '0');
  }
  // Scales to thousandths whatever the number of fractional digits: "-2.5" gives v = 25 with
  // fraction 1, two rounds make it 2500, and the sign makes it -2500.
  for (std::size_t i = fraction; i < 3; ++i) v *= 10;
  return BareItem{Decimal{sign * v}};
}

std::optional<BareItem> parseString(Input& in) {
  in.take();  // the opening quote
  std::string out;
  while (!in.empty()) {
    char c = in.take();
    if (c == '\\') {
      if (in.empty()) return std::nullopt;
      char next = in.take();
      // Only the quote and the backslash may be escaped; a sequence such as \n fails the string.
      if (next != '"' && next != '\\') return std::nullopt;
      out += next;
    } else if (c == '"') {
      return BareItem{std::move(out)};
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<BareItem> parseToken(Input& in) {
  std::string out;
  out += in.take();  // ALPHA or "*", checked by the caller
  while (!in.empty() && (isTchar(in.peek()) || in.peek() == ':' || in.peek() == '/')) out += in.take();
  return BareItem{Token{std::move(out)}};
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (isDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as RFC 8941 asks a parser to take it: "=" padding may be missing and the unused bits of
// the last character may be set, but any character outside the alphabet, or a "=" that is not
// at the end, fails.
std::optional<std::string> decodeBase64(std::string_view text) {
  // Strips two "=" at most; a third stays in the text and fails as a character outside the
  // alphabet.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  text.remove_suffix(pad);
  // One character left over after groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    // Old bits are never cleared; they shift out of the top of the unsigned value, and the mask
    // below picks just the newest whole byte. "TWE=" loses its padding and gives 18 bits: the two
    // bytes "Ma", with 2 bits left over and ignored.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::optional<BareItem> parseBytes(Input& in) {
  in.take();  // the opening colon
  // The base64 alphabet has no colon, so the next one must be the end of the sequence.
  auto end = in.rest().find(':');
  if (end == std::string_view::npos) return std::nullopt;
  auto data = decodeBase64(in.rest().substr(0, end));
  if (!data) return std::nullopt;
  in.drop(end + 1);
  return BareItem{Bytes{std::move(*data)}};
}

std::optional<BareItem> parseBoolean(Input& in) {
  in.take();  // the question mark
  if (in.empty()) return std::nullopt;
  char c = in.take();
  if (c == '1') return BareItem{true};
  if (c == '0') return BareItem{false};
  return std::nullopt;
}

// The first character alone decides the type. The parsers for strings, bytes, booleans and tokens
// take that character unchecked, so they must be reached through this choice.
std::optional<BareItem> parseBareItem(Input& in) {
  if (in.empty()) return std::nullopt;
  char c = in.peek();
  if (c == '-' || isDigit(c)) return parseNumber(in);
  if (c == '"') return parseString(in);
  if (c == ':') return parseBytes(in);
  if (c == '?') return parseBoolean(in);
  if (isAlpha(c) || c == '*') return parseToken(in);
  return std::nullopt;
}

// Sets a parameter or member: a key given again keeps its first place and takes the new value.
template <class List, class Value>
void put(List& list, std::string key, Value value) {
  for (auto& entry : list) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  list.push_back({std::move(key), std::move(value)});
}

std::optional<std::vector<Parameter>> parseParameters(Input& in) {
  std::vector<Parameter> params;
  while (in.startsWith(';')) {
    in.take();
    in.skipSpaces();
    auto key = parseKey(in);
    if (!key) return std::nullopt;
    // A parameter without "=" is the Boolean true.
    BareItem value = true;
    if (in.startsWith('=')) {
      in.take();
      auto v = parseBareItem(in);
      if (!v) return std::nullopt;
      value = std::move(*v);
    }
    put(params, std::move(*key), std::move(value));
  }
  return params;
}

std::optional<Item> parseItemAt(Input& in) {
  auto value = parseBareItem(in);
  if (!value) return std::nullopt;
  auto params = parseParameters(in);
  if (!params) return std::nullopt;
  return Item{std::move(*value), std::move(*params)};
}

std::optional<InnerList> parseInnerList(Input& in) {
  in.take();  // the opening parenthesis
  InnerList list;
  while (!in.empty()) {
    in.skipSpaces();
    if (in.startsWith(')')) {
      in.take();
      auto params = parseParameters(in);
      if (!params) return std::nullopt;
      // Parameters after the parenthesis belong to the list, those before it to the item they
      // follow: in ("a";x=1 "b");y, x goes to "a" and y to the list.
      list.params = std::move(*params);
      return list;
    }
    auto item = parseItemAt(in);
    if (!item) return std::nullopt;
    list.items.push_back(std::move(*item));
    // Items need a space between them, so ("a""b") fails.
    if (!in.startsWith(' ') && !in.startsWith(')')) return std::nullopt;
  }
  return std::nullopt;  // no closing parenthesis
}

// Field values are ASCII; anything else fails the whole field.
bool ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<Dictionary> parseDictionary(std::string_view text) {
  if (!ascii(text)) return std::nullopt;
  Input in(text);
  in.skipSpaces();
  Dictionary dict;
  while (!in.empty()) {
    auto key = parseKey(in);
    if (!key) return std::nullopt;
    std::variant<Item, InnerList> value;
    if (in.startsWith('=')) {
      in.take();
      if (in.startsWith('(')) {
        auto list = parseInnerList(in);
        if (!list) return std::nullopt;
        value = std::move(*list);
      } else {
        auto item = parseItemAt(in);
        if (!item) return std::nullopt;
        value = std::move(*item);
      }
    } else {
      auto params = parseParameters(in);
      if (!params) return std::nullopt;
      // A key without "=" stands for true and may still carry parameters: "a;x=1" is a = true with
      // x = 1.
      value = Item{true, std::move(*params)};
    }
    put(dict, std::move(*key), std::move(value));
    in.skipOws();
    if (in.empty()) break;
    if (in.take() != ',') return std::nullopt;
    in.skipOws();
    // "a=1, b=2" passes, "a=1," does not.
    if (in.empty()) return std::nullopt;  // a comma with nothing after it
  }
  in.skipSpaces();
  if (!in.empty()) return std::nullopt;
  return dict;
}

std::optional<Item> parseItem(std::string_view text) {
  if (!ascii(text)) return std::nullopt;
  Input in(text);
  in.skipSpaces();
  auto item = parseItemAt(in);
  if (!item) return std::nullopt;
  in.skipSpaces();
  if (!in.empty()) return std::nullopt;
  return item;
}

}  // namespace sf

DigestField parseDigestField(std::string_view value) {
  DigestField out;
  auto dict = sf::parseDictionary(value);
  // One syntax error anywhere makes the field Bad, even when its sha-256 member is well formed.
  if (!dict) {
    out.kind = DigestField::Kind::Bad;
    return out;
  }
  for (const auto& m : *dict) {
    // An exact comparison is enough, since parseKey refuses capitals. At most one member matches,
    // because put() merges repeated keys.
    if (m.key != "sha-256") continue;
    const auto* item = std::get_if<sf::Item>(&m.value);
    // An inner list, a string or a token under this key leaves the pointer null and is refused
    // like a digest of the wrong length.
    const auto* bytes = item ? std::get_if<sf::Bytes>(&item->value) : nullptr;
    if (!bytes || bytes->data.size() != out.sha256.size()) {
      out.kind = DigestField::Kind::Bad;
      return out;
    }
    out.kind = DigestField::Kind::Sha256;
    for (std::size_t i = 0; i < out.sha256.size(); ++i) out.sha256[i] = static_cast<std::uint8_t>(bytes->data[i]);
  }
  return out;
}

// Lines are joined before parsing, so members spread over two lines form one Dictionary. An empty
// line ahead of another leaves a leading comma, which parseDictionary refuses.
std::optional<std::string> combinedField(const Headers& headers, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& e : headers.entries()) {
    if (!unicode::equalsIgnoreAsciiCase(e.name, name)) continue;
    if (out) {
      *out += ", ";
      *out += e.value;
    } else {
      out = e.value;
    }
  }
  return out;
}

DigestField digestOf(const Headers& headers, std::string_view name) {
  auto value = combinedField(headers, name);
  return value ? parseDigestField(*value) : DigestField{};
}

std::optional<std::string> parseIdempotencyKey(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string key;
  if (!value.empty() && value.front() == '"') {
    // Parameters after the string are accepted and dropped: "abc";x=1 gives the key abc.
    auto item = sf::parseItem(value);
    const auto* text = item ? std::get_if<std::string>(&item->value) : nullptr;
    if (!text) return std::nullopt;
    key = *text;
  } else {
    for (char c : value) {
      // Bytes above 0x7f fail whether char is signed or not. The space fails too, so two lines k1
      // and k2, joined as "k1, k2", are no valid key.
      if (c < 0x21 || c > 0x7e) return std::nullopt;
    }
    key = std::string(value);
  }
  // The length counts after unescaping, without the quotes; a quoted empty string is refused here.
  if (key.empty() || key.size() > kMaxIdempotencyKey) return std::nullopt;
  return key;
}

IdempotencyKey idempotencyKeyOf(const Headers& headers) {
  IdempotencyKey out;
  auto value = combinedField(headers, "Idempotency-Key");
  // Without the field, valid keeps its default of true, so callers must look at present before
  // relying on key.
  if (!value) return out;
  out.present = true;
  auto key = parseIdempotencyKey(*value);
  out.valid = key.has_value();
  if (key) out.key = std::move(*key);
  return out;
}

}  // namespace vq::http
