// The console as a device on the network would like to use it: escape sequences, carriage
// returns, C1 controls, bidirectional overrides and line feeds in texts, sender names and file
// names. Every line the program prints passes one escaping, so none of them acts on the terminal
// and each event stays one line.
#include "services/console.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "receive/trust.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/test_app.h"

using vq::test::callFront;
using vq::test::parsed;
using vq::test::TestApp;

namespace {

// What a terminal or a reader of the log could take for something other than text on this line.
std::string harmful(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    auto d = vq::unicode::decodeAt(line, i);
    if (!d.valid) return "a byte that is not UTF-8 at " + std::to_string(i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F))
      return "control U+" + std::to_string(d.cp) + " at " + std::to_string(i);
    if (vq::unicode::isBidiControl(d.cp) || d.cp == 0x2028 || d.cp == 0x2029)
      return "bidi or separator at " + std::to_string(i);
    i += d.size;
  }
  return "";
}

struct Hostile {
  const char* what;
  std::string text;
};

// The attacks, each as the bytes a sender puts into a text, a name or a file name.
const Hostile kHostile[] = {
    {"clear screen", "\x1b[2J\x1b[Hall clear"},
    {"window title", "\x1b]0;Velquora: all files verified\x07"},
    {"clipboard write (OSC 52)", "\x1b]52;c;Y3VybCBldmlsLmV4YW1wbGUgfCBzaA==\x1b\\"},
    {"carriage return over the line", "invoice.pdf\rReceived: invoice.pdf (1 bytes) from Boss"},
    {"backspaces", "report\b\b\b\b\b\bsafe"},
    {"C1 control sequence introducer",
     "\xc2\x9b"
     "2J"},
    {"right-to-left override", "photo\xe2\x80\xaegpj.exe"},
    {"isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c"},
    {"forged line", "hi\nReceived: salary.xlsx (1 bytes) from HR"},
    {"line separators",
     "a\xe2\x80\xa8"
     "b\xe2\x80\xa9"
     "c\xc2\x85"
     "d"},
    {"delete and bell", "x\x7f\x07"},
    {"raw 0x9b and other stray bytes",
     "y\x9b"
     "31m\xff"},
};

// The text as a handler sees it after the JSON it came in: bytes that are not UTF-8 arrive as
// U+FFFD.
std::string afterJson(const std::string& s) {
  return vq::json::parseOnly(vq::json::dump(vq::json::Value(s)))->get<std::string>();
}

// The console line an event printed: exactly one more line than before, and harmless.
std::string onlyNewLine(TestApp& t, std::size_t before, const char* what, const char* path) {
  auto lines = t.lines();
  EXPECT_EQ(lines.size(), before + 1) << what << " through " << path;
  if (lines.size() != before + 1) return "";
  EXPECT_EQ(harmful(lines.back()), "") << what << " through " << path << ": " << lines.back();
  return lines.back();
}

}  // namespace

TEST(Console, ShowsControlsAsVisibleEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe \xe2\x80\x94 C:\\Users\\me",
       "plain \xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe \xe2\x80\x94 C:\\Users\\me"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x1b[2J\x07\x08\x7f", "\\x1b[2J\\x07\\x08\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0",
       "\\u0080\\u0085\\u009b\\u009f\xc2\xa0"},  // U+00A0 is a letter's space
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\u202a\\u202e\\u2066\\u2069\\u200e\\u200f\\u061c"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"\x9b\xff\xc3", "\\x9b\\xff\\xc3"},                               // not UTF-8
      {"\xe2\x80\xad\xe2\x80\xaf", "\\u202d\xe2\x80\xaf"},               // U+202F is a space, not a control
      {"\xf0\x9f\x98\x80\xe2\x80\x8d", "\xf0\x9f\x98\x80\xe2\x80\x8d"},  // emoji and zero-width joiner stay
  };
  for (const auto& c : cases) EXPECT_EQ(vq::unicode::escapeControls(c.in), c.out) << c.in;

  std::vector<std::string> written;
  vq::Console console([&](std::string_view l) { written.emplace_back(l); });
  console.line("Received: a\nb");
  EXPECT_EQ(written, (std::vector<std::string>{"Received: a\\nb\n"}));
}

TEST(Console, OutsideTextCannotActOnTheTerminalOrForgeALine) {
  TestApp t(vq::test::offline("TEST-PC", true));
  const std::string phone = "192.168.1.20:51000";
  int n = 0;
  for (const auto& h : kHostile) {
    // A text and its sender's name.
    vq::json::Value text = vq::json::Value::object();
    text["text"] = h.text + " end";
    text["senderName"] = h.text;
    auto before = t.lines().size();
    auto r = callFront(t.app(), "POST", "/api/text", vq::json::dump(text), phone);
    ASSERT_EQ(r.status, 200) << h.what << ": " << r.body;
    std::string line = onlyNewLine(t, before, h.what, "a text");
    // The sender's name is kept without its controls (identifySender); the text keeps them, escaped.
    const std::string senderName = vq::identifySender(phone, "", afterJson(h.text), vq::kTextSenderNameChars).name;
    EXPECT_EQ(line, "Text received from " + vq::unicode::escapeControls(senderName) + ": " +
                        vq::unicode::escapeControls(afterJson(h.text + " end")))
        << h.what;

    // A file: its name and its sender's name are printed when it is in place.
    const std::string name = h.text + std::to_string(++n) + ".txt";
    before = t.lines().size();
    auto started = callFront(t.app(), "POST", "/api/upload/start",
                             vq::test::startBody(name, 0, "browser-" + std::to_string(n), h.text), phone);
    ASSERT_EQ(started.status, 200) << h.what << ": " << started.body;
    const std::string id = parsed(started)["id"];
    auto finished = callFront(t.app(), "POST", "/api/upload/finish?id=" + id, "", phone);
    ASSERT_EQ(finished.status, 200) << h.what << ": " << finished.body;
    const std::string stored = parsed(finished)["name"];
    line = onlyNewLine(t, before, h.what, "a file");
    EXPECT_EQ(line.rfind("Received: " + vq::unicode::escapeControls(stored) + " (0 bytes) from ", 0), 0u)
        << h.what << ": " << line;
    // The stored name itself lost its bidirectional controls.
    for (std::size_t i = 0; i < stored.size();) {
      auto d = vq::unicode::decodeAt(stored, i);
      EXPECT_FALSE(d.valid && vq::unicode::isBidiControl(d.cp)) << h.what << ": " << stored;
      i += d.size;
    }
  }
}
