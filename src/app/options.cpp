/*
 * Turns the argument list into a ParsedOptions value and builds the usage text, both from the
 * table kOptions. parseOptions walks the arguments with one index, looks each name up in the
 * table, and lets the entry's kind decide whether a value is needed and how it is read. The first
 * mistake ends the parse with its message and the usage text; what follows the options becomes the
 * list of files.
 */
#include "app/options.h"

#include <limits>
#include <optional>

#include "base/quote_text.h"
#include "base/unicode.h"

namespace vq {
namespace {

enum class Kind { Int, Text, Switch };

// shownDefault is only text for the usage message. The values in effect come from the initializers
// in Options, so 8765 and 8766 stand in both places and have to change together.
struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
  const char* shownDefault;  // nullptr when the default is not shown
};

// Sorted by name: the usage text lists them in this order.
const OptionDef kOptions[] = {
    {"auto-accept", Kind::Switch, "accept incoming transfers without approval (overrides saved setting for this run)",
     nullptr},
    {"cert", Kind::Text,
     "certificate file (PEM, chain allowed) to serve https with instead of this PC's own; needs -key", nullptr},
    {"config", Kind::Text, "settings file path (default: user config dir)", nullptr},
    {"dir", Kind::Text, "receive folder (default: saved setting or Downloads)", nullptr},
    {"discovery-port", Kind::Int, "UDP port for finding other PCs", "8766"},
    {"https", Kind::Switch,
     "serve encrypted connections (https) with this PC's own certificate (overrides saved setting for this run)",
     nullptr},
    {"key", Kind::Text, "private key file (PEM) of the -cert certificate", nullptr},
    {"name", Kind::Text, "this PC's name shown to others (default: saved setting or computer name)", nullptr},
    {"no-open", Kind::Switch, "do not open the browser automatically", nullptr},
    {"port", Kind::Int, "port to listen on", "8765"},
};

const OptionDef* findOption(std::string_view name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Other spellings, such as "yes", "tRUE" or the empty value of "-https=", give nullopt, which the
// caller reports as an error rather than as off.
std::optional<bool> parseSwitch(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

// Setting bit 0x20 lowers A to Z and keeps digits, but it changes other characters too, so the
// result is fit only for comparing with letters.
char lowerAscii(char c) { return static_cast<char>(c | 0x20); }

// Underscores only between digits, or between a base prefix and a digit.
bool underscoresOK(std::string_view s) {
  // The class of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else. So "1_000" and "0x_ff" pass, while "_1", "1__0" and "1_"
  // fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Signed 64-bit integer: optional sign, then decimal, or base 16/2/8 with a 0x/0b/0o prefix,
// or octal with a bare leading 0; underscores as digit separators. Returns the reason of a
// failure ("parse error" or "value out of range"), nothing on success.
std::optional<std::string> parseInteger(std::string_view s0, std::int64_t& out) {
  const std::string syntax = "parse error", range = "value out of range";
  std::string_view s = s0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;
  unsigned base = 10;
  // A prefix needs a character after it. "0x" alone is therefore read as octal "x" and fails,
  // while "0" is octal with no digits left and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lowerAscii(s[1]) == 'b') base = 2, s.remove_prefix(2);
    else if (s.size() >= 3 && lowerAscii(s[1]) == 'o') base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && lowerAscii(s[1]) == 'x') base = 16, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  std::uint64_t n = 0;
  // The smallest n for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162; one less gives 18446744073709551610, which fits, but adding a digit of 6
  // or more wraps, and the n1 < n test catches that.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') d = static_cast<unsigned>(lowerAscii(c) - 'a' + 10);
    else return syntax;
    if (d >= base) return syntax;
    if (n >= cutoff) return range;
    n *= base;
    std::uint64_t n1 = n + d;
    if (n1 < n) return range;
    n = n1;
  }
  // The digit loop skips underscores wherever they stand, so their placement is judged here, with
  // the base prefix still in place because "0x_1" is allowed.
  if (underscores) {
    std::string_view unsigned0 = s0;
    if (!unsigned0.empty() && (unsigned0[0] == '+' || unsigned0[0] == '-')) unsigned0.remove_prefix(1);
    if (!underscoresOK(unsigned0)) return syntax;
  }
  // The negative side reaches one further: 2^63 is out of range without a minus sign, but with one
  // it is the lowest std::int64_t. Negating in unsigned arithmetic avoids signed overflow.
  const std::uint64_t top = std::uint64_t{1} << 63;
  if (!neg && n >= top) return range;
  if (neg && n > top) return range;
  out = neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
  return std::nullopt;
}

}  // namespace

std::string usageText(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const auto& o : kOptions) {
    out += "  -";
    out += o.name;
    if (o.kind == Kind::Int) out += " int";
    if (o.kind == Kind::Text) out += " string";
    out += "\n    \t";
    out += o.help;
    if (o.shownDefault) {
      out += " (default ";
      out += o.shownDefault;
      out += ")";
    }
    out += "\n";
  }
  return out;
}

ParsedOptions parseOptions(std::string_view program, const std::vector<std::string>& args) {
  ParsedOptions r;
  auto failWith = [&](const std::string& message) {
    r.outcome = ParsedOptions::Outcome::Error;
    r.errorOutput = message + "\n" + usageText(program);
    return r;
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "help" || name == "h") {
        r.outcome = ParsedOptions::Outcome::Help;
        r.errorOutput = usageText(program);
        return r;
      }
      return failWith("flag provided but not defined: -" + name);
    }
    Options& o = r.options;
    // A switch never takes the next argument: in "-https false" the word false ends the parse and
    // becomes the first file. Each assignment chain below ends in a catch-all, so a new table
    // entry needs its own case there; otherwise a switch would set autoAccept, an integer
    // discoveryPort and a text config.
    if (def->kind == Kind::Switch) {
      bool on = true;
      if (hasValue) {
        auto b = parseSwitch(value);
        if (!b) return failWith("invalid boolean value " + quoteText(value) + " for -" + name + ": parse error");
        on = *b;
      }
      (name == "no-open" ? o.noOpen : name == "https" ? o.https : o.autoAccept) = on;
      continue;
    }
    // The next argument is taken whatever it looks like, so "-name -https" sets the name to
    // "-https". With "-port=" the value counts as given, and parseInteger refuses the empty text.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return failWith("flag needs an argument: -" + name);
    if (def->kind == Kind::Int) {
      std::int64_t n = 0;
      if (auto err = parseInteger(value, n)) {
        return failWith("invalid value " + quoteText(value) + " for flag -" + name + ": " + *err);
      }
      (name == "port" ? o.port : o.discoveryPort) = n;
    } else {
      (name == "dir"    ? o.dir
       : name == "name" ? o.name
       : name == "cert" ? o.cert
       : name == "key"  ? o.key
                        : o.config) = value;
    }
  }
  r.options.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

}  // namespace vq
