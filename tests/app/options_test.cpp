/*
 * Holds parseOptions to exact results: which argument forms it takes, how it reads values, where
 * it stops, and the text it prints. Each test hands a command line without the program name to
 * parse() and checks the outcome (Run, Help or Error) first, then the options or the output. Help
 * and error replies are compared with one full usage text, so adding or rewording an option means
 * changing that text here too.
 */
#include <gtest/gtest.h>

#include "app/options.h"

using vq::Options;
using vq::ParsedOptions;
using vq::parseOptions;

namespace {

// Compared byte for byte, with the options in alphabetical order. Switches stand alone on their
// line, while other options name their value type; each description follows on its own line after
// four spaces and a tab.
const char* kUsage =
    "Usage of ./velquora:\n"
    "  -auto-accept\n"
    "    \taccept incoming transfers without approval (overrides saved setting for this run)\n"
    "  -cert string\n"
    "    \tcertificate file (PEM, chain allowed) to serve https with instead of this PC's own; needs -key\n"
    "  -config string\n"
    "    \tsettings file path (default: user config dir)\n"
    "  -dir string\n"
    "    \treceive folder (default: saved setting or Downloads)\n"
    "  -discovery-port int\n"
    "    \tUDP port for finding other PCs (default 8766)\n"
    "  -https\n"
    "    \tserve encrypted connections (https) with this PC's own certificate (overrides saved setting for this run)\n"
    "  -key string\n"
    "    \tprivate key file (PEM) of the -cert certificate\n"
    "  -name string\n"
    "    \tthis PC's name shown to others (default: saved setting or computer name)\n"
    "  -no-open\n"
    "    \tdo not open the browser automatically\n"
    "  -port int\n"
    "    \tport to listen on (default 8765)\n";

// The name must be the one in the first line of kUsage, since the usage text repeats it.
ParsedOptions parse(std::vector<std::string> args) { return parseOptions("./velquora", args); }

}  // namespace

TEST(Options, UsageTextListsOptionsByNameWithPortDefaults) { EXPECT_EQ(vq::usageText("./velquora"), kUsage); }

TEST(Options, HelpPrintsUsageAndExitsZero) {
  // The last entry shows that help is also found after a complete option and its value.
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"-port", "1", "-h"}}) {
    auto r = parse(args);
    EXPECT_EQ(r.outcome, ParsedOptions::Outcome::Help);
    EXPECT_EQ(r.exitStatus(), 0);
    // The usage text arrives in errorOutput even though asking for help is no error and exits with
    // 0.
    EXPECT_EQ(r.errorOutput, kUsage);
  }
}

TEST(Options, ValueForms) {
  // Mixes one and two dashes, and values given after "=" or as the next argument.
  auto r = parse({"-port", "9000", "--dir=/x y", "-name", "-odd", "--discovery-port=0x20", "-no-open",
                  "-config=", "-auto-accept=T"});
  ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run);
  const Options& o = r.options;
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.dir, "/x y");
  EXPECT_EQ(o.name, "-odd");  // the next argument is the value even when it starts with a dash
  // "0x20" is hexadecimal: 2 * 16 = 32.
  EXPECT_EQ(o.discoveryPort, 32);
  EXPECT_TRUE(o.noOpen);
  // An empty value after "=" is accepted for a text option and leaves the same result as not
  // giving the option at all.
  EXPECT_EQ(o.config, "");
  EXPECT_TRUE(o.autoAccept);
  EXPECT_TRUE(o.files.empty());
  EXPECT_FALSE(o.https);
}

TEST(Options, EncryptedConnections) {
  // A bare switch does not take the next argument as its value: after "-https", "--cert=..." is
  // still read as an option. The space in the key's path shows that arguments are not split again.
  auto r = parse({"-https", "--cert=/c/chain.pem", "-key", "/c/key one.pem", "file"});
  ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run);
  EXPECT_TRUE(r.options.https);
  EXPECT_EQ(r.options.cert, "/c/chain.pem");
  EXPECT_EQ(r.options.key, "/c/key one.pem");
  EXPECT_EQ(r.options.config, "");
  EXPECT_EQ(r.options.files, std::vector<std::string>{"file"});
  auto off = parse({"-https=false", "-auto-accept"});
  ASSERT_EQ(off.outcome, ParsedOptions::Outcome::Run);
  EXPECT_FALSE(off.options.https);
  EXPECT_TRUE(off.options.autoAccept);
  auto missing = parse({"-cert"});
  EXPECT_EQ(missing.outcome, ParsedOptions::Outcome::Error);
  // rfind with position 0 tests only the start of the output, so the usage text after the line
  // does not matter here.
  EXPECT_EQ(missing.errorOutput.rfind("flag needs an argument: -cert\n", 0), 0u) << missing.errorOutput;
}

// Besides the bare switch, one letter, a digit and the word in three spellings are accepted for
// each state. Other words, such as "yes", are errors and tested below.
TEST(Options, SwitchValues) {
  struct Case {
    const char* arg;
    bool on;
  };
  for (Case c : {Case{"-no-open=1", true},
                 {"-no-open=t", true},
                 {"-no-open=TRUE", true},
                 {"-no-open=True", true},
                 {"-no-open=0", false},
                 {"-no-open=f", false},
                 {"-no-open=F", false},
                 {"-no-open=FALSE", false},
                 {"-no-open=false", false},
                 {"-no-open=False", false},
                 {"--no-open", true}}) {
    auto r = parse({c.arg});
    ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run) << c.arg;
    EXPECT_EQ(r.options.noOpen, c.on) << c.arg;
  }
}

// The prefix decides the base, and a leading zero alone means octal: "017" is 1 * 8 + 7 = 15, the
// same as "0o17". An underscore may stand between digits or right after a prefix. The two longest
// values are the limits of a 64-bit integer. Only the number is judged, not whether it can be a
// port, so -7 is accepted.
TEST(Options, IntegerBases) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  for (Case c : {Case{"8765", 8765},
                 {"+12", 12},
                 {"-7", -7},
                 {"0x1F", 31},
                 {"0X1f", 31},
                 {"0b101", 5},
                 {"0o17", 15},
                 {"017", 15},
                 {"0", 0},
                 {"1_000", 1000},
                 {"0x_ff", 255},
                 {"9223372036854775807", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN}}) {
    auto r = parse({"-port", c.text});
    ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run) << c.text;
    EXPECT_EQ(r.options.port, c.value) << c.text;
  }
}

TEST(Options, ErrorsPrintOneLineThenUsageAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The messages name the option with one dash and without its value, however it was typed:
  // "--bogus=1" is reported as "-bogus". "08" fails because its leading zero means octal, which
  // has no digit 8. 9223372036854775808 is one above the 64-bit maximum, so it is out of range and
  // not a parse error. A tab in a value is printed as an escape, which keeps the message on one
  // line.
  std::vector<Case> cases = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=08"}, "invalid value \"08\" for flag -port: parse error"},
      {{"-port", "1__0"}, "invalid value \"1__0\" for flag -port: parse error"},
      {{"-port", "_1"}, "invalid value \"_1\" for flag -port: parse error"},
      {{"-port", ""}, "invalid value \"\" for flag -port: parse error"},
      {{"-discovery-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -discovery-port: value out of range"},
      {{"-port", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-port", "tab\there"}, "invalid value \"tab\\there\" for flag -port: parse error"},
      {{"-no-open=yes"}, "invalid boolean value \"yes\" for -no-open: parse error"},
      {{"-auto-accept="}, "invalid boolean value \"\" for -auto-accept: parse error"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    EXPECT_EQ(r.outcome, ParsedOptions::Outcome::Error) << c.line;
    EXPECT_EQ(r.exitStatus(), 2);
    // The whole output is compared, so nothing may stand before the message or after the usage
    // text.
    EXPECT_EQ(r.errorOutput, c.line + "\n" + kUsage);
  }
}

TEST(Options, ParsingStopsAtTheFirstNonOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
    bool noOpen;
  };
  // A plain word and a lone "-" end the options and are themselves files. "--" ends them too but
  // is dropped, though only while options are still being read: after "a" it is a file like any
  // other.
  std::vector<Case> cases = {
      {{"a.txt", "-no-open"}, {"a.txt", "-no-open"}, false},
      {{"-no-open", "--", "-x", "b"}, {"-x", "b"}, true},
      {{"-", "-no-open"}, {"-", "-no-open"}, false},
      {{"-no-open", "a", "--"}, {"a", "--"}, true},
      {{"--"}, {}, false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_EQ(r.outcome, ParsedOptions::Outcome::Run);
    EXPECT_EQ(r.options.files, c.files);
    // Shows that an option behind the stopping point has no effect: "a.txt" followed by "-no-open"
    // leaves noOpen false.
    EXPECT_EQ(r.options.noOpen, c.noOpen);
  }
}
