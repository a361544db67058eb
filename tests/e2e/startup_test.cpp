// The built program as a user starts it: options, exit statuses, console report, ports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "http/server.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

using vq::test::Process;
using vq::test::programPath;
using vq::test::TempDir;

namespace {

// Runs the built program with real options and compares its exit status, console text, files and
// HTTP replies with what a user should see. A test makes a Home, starts a Process with that Home's
// environment, waits for a known console line and then looks at the output or talks to the
// reported port. The line "Keep this window open" marks a finished start, so most checks wait for
// it first. Fixed ports differ from test to test, and a new test needs numbers of its own.
constexpr auto kWait = std::chrono::seconds(20);

// Each test uses its own ports: the suite runs tests in parallel in one network namespace.
struct Home {
  TempDir dir;
  std::map<std::string, std::string> env() const {
    return {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir / "cfg"}, {"PATH", dir / "bin" + ":/usr/bin:/bin"}};
  }
  // A stand-in browser opener that records what it was asked to open.
  void fakeOpener() const {
    std::filesystem::create_directories(dir / "bin");
    // The script appends, so a second opening would add a second line and break a comparison with
    // one exact address.
    vq::test::writeAll(dir / "bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + dir / "opened" + "\"\n");
    ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  }
};

// Cuts off what was printed before the first rule of 50 "=" signs, such as the "Skipping" lines,
// so that index 0 is that rule. Without a rule the result is empty, which is why callers check the
// size or compare the whole list.
std::vector<std::string> reportFrom(Process& p) {
  std::vector<std::string> lines = p.outLines();
  auto first = std::find(lines.begin(), lines.end(), std::string(50, '='));
  return std::vector<std::string>(first, lines.end());
}

}  // namespace

TEST(Startup, HelpAndOptionErrors) {
  Home h;
  {
    Process p(programPath(), {"-h"}, h.env());
    EXPECT_EQ(p.waitExit(kWait), 0);
    // rfind with position 0 can match only at the start, so this is a "begins with" test that
    // leaves the rest of the usage text free to change.
    EXPECT_EQ(p.err().rfind("Usage of " + programPath() + ":\n  -auto-accept\n", 0), 0u) << p.err();
    EXPECT_EQ(p.out(), "");
  }
  {
    Process p(programPath(), {"-port", "x"}, h.env());
    // A bad option value ends with status 2, unlike the start-up failures further down, which end
    // with 1.
    EXPECT_EQ(p.waitExit(kWait), 2);
    EXPECT_EQ(p.err().rfind("invalid value \"x\" for flag -port: parse error\nUsage of ", 0), 0u) << p.err();
  }
}

TEST(Startup, ConsoleReportAndOpener) {
  Home h;
  h.fakeOpener();
  std::string offered = h.dir / "offer me.txt";
  vq::test::writeAll(offered, "12345");
  std::filesystem::create_directories(h.dir / "afolder");
  // The "--" ends the options; what follows is taken as files to offer. The name has a space on
  // both sides on purpose: the report must show it unchanged.
  Process p(programPath(),
            {"-port", "21100", "-discovery-port", "21199", "-dir", h.dir / "in box", "-name", " Bob ", "-config",
             h.dir / "conf/my.json", "--", h.dir / "afolder", h.dir / "missing.bin", offered},
            h.env());
  ASSERT_TRUE(p.waitForLine(std::string(50, '='), kWait)) << p.out();
  ASSERT_TRUE(p.waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait));
  // The closing rule is printed after the line just waited for, so it gets a moment to arrive
  // before the output is copied.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto lines = p.outLines();
  ASSERT_GE(lines.size(), 2u);
  // A folder and a missing file get the same message, in the order of the command line and ahead
  // of the report.
  EXPECT_EQ(lines[0], "Skipping (not a file): " + h.dir / "afolder");
  EXPECT_EQ(lines[1], "Skipping (not a file): " + h.dir / "missing.bin");
  std::vector<std::string> want = {
      std::string(50, '='),
      "  Velquora v3.0.1 is running \u2014 this PC:  Bob ",
      std::string(50, '='),
      "  Received files go to: " + h.dir / "in box",
      "  Auto-accept: OFF (approve incoming transfers in the web page on this PC)",
      "",
      "  On any phone / laptop / PC on the same Wi-Fi,",
      "  open this address in a browser:",
      "",
      "      http://localhost:21100   (this computer)",
      "",
      "  Offering for download (no copy is made):",
      "   - offer me.txt",
      "",
      "  Keep this window open. Press Ctrl+C to stop.",
      std::string(50, '='),
  };
  EXPECT_EQ(reportFrom(p), want);
  EXPECT_TRUE(std::filesystem::is_directory(h.dir / "in box"));
  // The browser is opened on the local address.
  vq::test::eventually(std::chrono::seconds(2), [&] { return std::filesystem::exists(h.dir / "opened"); });
  // Equality also proves that the opener ran once and with the address as its sole argument.
  EXPECT_EQ(vq::test::readAll(h.dir / "opened"), "http://localhost:21100\n");
  // Settings go to the -config path.
  vq::test::HttpClient c(21100);
  // Posting a change makes the program save, and the conf folder has to be created for it, as the
  // test has not made it.
  EXPECT_EQ(c.post("/api/settings", R"({"name":"Saved"})").status, 200);
  EXPECT_TRUE(std::filesystem::exists(h.dir / "conf/my.json"));
  p.kill(SIGTERM);
}

TEST(Startup, NameOptionOfSpacesKeepsTheSavedNameAndAutoAcceptCannotBeTurnedOff) {
  Home h;
  std::filesystem::create_directories(h.dir / "cfg/Velquora");
  vq::test::writeAll(
      h.dir / "cfg/Velquora/config.json",
      "{\n  \"name\": \"Saved PC\",\n  \"autoAccept\": true,\n  \"receiveDir\": \"" + h.dir / "saved-in" + "\"\n}");
  // The name of three spaces counts as not given, while " Bob " in the test above is used as it
  // stands. No -dir is passed either, so the saved folder has to show up in the report.
  Process p(programPath(),
            {"-no-open", "-port", "21110", "-discovery-port", "21198", "-name", "   ", "-auto-accept=false"}, h.env());
  ASSERT_TRUE(p.waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << p.out();
  auto r = reportFrom(p);
  // Index 4 is the last one read below: rule, name, rule, receive folder, auto-accept.
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[1], "  Velquora v3.0.1 is running \u2014 this PC: Saved PC");
  EXPECT_EQ(r[3], "  Received files go to: " + h.dir / "saved-in");
  EXPECT_EQ(r[4], "  Auto-accept: ON (incoming transfers need no approval)");
}

TEST(Startup, AutoAcceptOptionTurnsItOnForTheRunOnly) {
  Home h;
  Process p(programPath(),
            {"-no-open", "-port", "21120", "-discovery-port", "21197", "-auto-accept", "-dir", h.dir / "in"}, h.env());
  ASSERT_TRUE(p.waitForLine("  Auto-accept: ON (incoming transfers need no approval)", kWait)) << p.out();
  // A settings file here would mean that the option had been saved and would still hold at the
  // next start.
  EXPECT_FALSE(std::filesystem::exists(h.dir / "cfg/Velquora/config.json"));
}

TEST(Startup, PositionalArgumentsStopOptionParsing) {
  Home h;
  h.fakeOpener();
  // The -no-open stands after a.txt, the first argument that is not an option, so it is read as a
  // file name and the browser is opened after all.
  Process p(programPath(), {"-port", "21130", "-discovery-port", "21196", "-dir", h.dir / "in", "a.txt", "-no-open"},
            h.env());
  ASSERT_TRUE(p.waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << p.out();
  auto lines = p.outLines();
  EXPECT_EQ(lines[0], "Skipping (not a file): a.txt");
  EXPECT_EQ(lines[1], "Skipping (not a file): -no-open");
  vq::test::eventually(std::chrono::seconds(2), [&] { return std::filesystem::exists(h.dir / "opened"); });
  EXPECT_TRUE(std::filesystem::exists(h.dir / "opened"));
}

TEST(Startup, PortFallsBackToTheNextFreeOne) {
  Home h;
  // Both listeners live until the test ends, so 21140 and 21141 stay busy and the third try,
  // 21142, is the first that can succeed.
  auto a = vq::http::listenTCP(21140), b = vq::http::listenTCP(21141);
  ASSERT_TRUE(a && b);
  Process p(programPath(), {"-no-open", "-port", "21140", "-discovery-port", "21195", "-dir", h.dir / "in"}, h.env());
  ASSERT_TRUE(p.waitForLine("      http://localhost:21142   (this computer)", kWait)) << p.out();
  vq::test::HttpClient c(21142);
  // The page must be told the port in use, not the 21140 that was asked for.
  EXPECT_NE(c.get("/api/info").body.find("\"port\":21142"), std::string::npos);
}

TEST(Startup, AllTenPortsBusyEndsWithStatusOne) {
  Home h;
  std::vector<vq::http::Listener> held;
  // Holds 21150 to 21159, the whole range the program tries. The listeners are moved into the
  // vector because a port is busy only as long as its listener lives.
  for (int port = 21150; port < 21160; ++port) {
    auto l = vq::http::listenTCP(port);
    ASSERT_TRUE(l);
    held.push_back(std::move(*l));
  }
  {
    Process p(programPath(), {"-no-open", "-port", "21150", "-discovery-port", "21194", "-dir", h.dir / "in"}, h.env());
    EXPECT_EQ(p.waitExit(kWait), 1);
    // The complaint is the entire standard output: no report may come before it.
    EXPECT_EQ(p.out(), "Could not start the server. All ports tried are busy.\n");
  }
  held.pop_back();  // 21159 is free again: the tenth try succeeds
  Process p(programPath(), {"-no-open", "-port", "21150", "-discovery-port", "21194", "-dir", h.dir / "in"}, h.env());
  EXPECT_TRUE(p.waitForLine("      http://localhost:21159   (this computer)", kWait)) << p.out();
}

TEST(Startup, ReceiveFolderThatCannotBeCreatedEndsWithStatusOne) {
  Home h;
  vq::test::writeAll(h.dir / "file", "x");
  // The parent of the wanted folder is a regular file, so creating it must fail. The message names
  // that parent, the path at which mkdir stopped, and not the full "file/sub".
  Process p(programPath(), {"-no-open", "-port", "21160", "-discovery-port", "21193", "-dir", h.dir / "file/sub"},
            h.env());
  EXPECT_EQ(p.waitExit(kWait), 1);
  EXPECT_EQ(p.out(), "Could not create receive folder: mkdir " + h.dir / "file" + ": not a directory\n");
}

TEST(Startup, DefaultsComeFromTheUsersFolders) {
  Home h;
  std::filesystem::create_directories(h.dir / "Downloads");
  // Neither -dir nor -config is given: the receive folder must come from HOME and the settings
  // path from XDG_CONFIG_HOME.
  Process p(programPath(), {"-no-open", "-port", "21170", "-discovery-port", "21192"}, h.env());
  ASSERT_TRUE(p.waitForLine("  Received files go to: " + h.dir / "Downloads", kWait)) << p.out();
  vq::test::HttpClient c(21170);
  EXPECT_EQ(c.post("/api/settings", R"({"name":"D"})").status, 200);
  EXPECT_TRUE(std::filesystem::exists(h.dir / "cfg/Velquora/config.json"));
}

TEST(Startup, HistoryLivesBesideTheSettingsFileNamedByConfig) {
  Home h;
  // Auto-accept is on so that the text posted below needs no approval in the page.
  Process p(programPath(),
            {"-no-open", "-auto-accept", "-port", "21180", "-discovery-port", "21191", "-dir", h.dir / "in", "-config",
             h.dir / "elsewhere/my.json"},
            h.env());
  ASSERT_TRUE(p.waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << p.out();
  vq::test::HttpClient c(21180);
  EXPECT_EQ(c.post("/api/text", R"({"text":"hello","senderName":"Phone"})").status, 200);
  EXPECT_TRUE(p.waitForLine("Text received from Phone: hello", kWait)) << p.out();
  // The history keeps its fixed name history.json although the settings file is called my.json;
  // only the folder is taken from -config.
  std::string history = vq::test::readAll(h.dir / "elsewhere/history.json");
  EXPECT_NE(history.find("\"text\": \"hello\""), std::string::npos) << history;
  EXPECT_FALSE(std::filesystem::exists(h.dir / "cfg/Velquora/history.json"));
}

// With no receive folder set anywhere, files go to the user's Downloads: the folder
// user-dirs.dirs names, else ~/Downloads, made when missing. An installed program never falls
// back to a folder beside itself (/usr/bin is the system's, and not writable for the user).
TEST(Startup, ReceiveFolderDefaultsToTheUsersDownloadsEvenWhenMissing) {
  struct Case {
    const char* userDirs;  // user-dirs.dirs, or nullptr for none
    const char* want;      // below the home folder
  } cases[] = {{nullptr, "Downloads"}, {"XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", "Descargas"}};
  // The first case uses 21210 and 21260, the second 21212 and 21262, so the second start does not
  // depend on the first one's ports being free again.
  int port = 21210;
  for (const auto& c : cases) {
    Home h;
    if (c.userDirs) {
      // XDG_CONFIG_HOME points to cfg, so user-dirs.dirs belongs directly in it. The $HOME in its
      // text is for the program to expand, and gives this test's own folder.
      std::filesystem::create_directories(h.dir / "cfg");
      vq::test::writeAll(h.dir / "cfg/user-dirs.dirs", c.userDirs);
    }
    Process p(programPath(), {"-no-open", "-port", std::to_string(port), "-discovery-port", std::to_string(port + 50)},
              h.env());
    port += 2;
    ASSERT_TRUE(p.waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << p.output();
    auto lines = p.outLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  Received files go to: " + h.dir / c.want), lines.end())
        << p.out();
    // The test has not made this folder, so its presence shows that the program did.
    EXPECT_TRUE(std::filesystem::is_directory(h.dir / c.want));
  }
}

TEST(Startup, NamesOfOfferedFilesCannotActOnTheTerminal) {
  // A file name may hold any byte but "/" and NUL: one found in a downloads folder and offered
  // with a wildcard could clear the screen or forge a line of the report.
  Home h;
  // An escape sequence that sets the window title, then a line break and a text that looks like a
  // genuine report of a received file.
  const std::string forged = "a\x1b]0;owned\x07\nReceived: evil.exe (1 bytes) from Boss";
  // The three bytes are U+202E, which makes a terminal show what follows from right to left:
  // "gpj.exe" would read as "exe.jpg".
  const std::string turned = "photo\xe2\x80\xaegpj.exe";
  // U+009B starts a control sequence just as ESC [ does. It appears once as valid UTF-8 and once
  // as a lone byte that is not. The literal is split because "\x9b2" would be read as one longer
  // hex number.
  const std::string stray =
      "c1\xc2\x9b"
      "2J raw\x9b"
      "2J";
  for (const auto& n : {forged, turned, stray}) vq::test::writeAll(h.dir / n, "x");
  // The last argument names no file, so that the "Skipping" line is tested with control characters
  // as well as the list of offers.
  Process p(programPath(),
            {"-no-open", "-port", "0", "-discovery-port", "47620", "-dir", h.dir / "in", h.dir / forged, h.dir / turned,
             h.dir / stray, h.dir / ("gone\r\x1b[2K")},
            h.env());
  ASSERT_TRUE(p.waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << p.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto lines = p.outLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Skipping (not a file): " + h.dir / "gone\\r\\x1b[2K");
  auto report = reportFrom(p);
  auto offering = std::find(report.begin(), report.end(), "  Offering for download (no copy is made):");
  // The heading and three names have to be there before indexes 1 to 3 are read.
  ASSERT_LE(offering + 4, report.end()) << p.out();
  EXPECT_EQ(offering[1], "   - a\\x1b]0;owned\\x07\\nReceived: evil.exe (1 bytes) from Boss");
  EXPECT_EQ(offering[2], "   - photo\\u202egpj.exe");
  EXPECT_EQ(offering[3], "   - c1\\u009b2J raw\\x9b2J");
  // Nothing on the console but printable text, one line per line of the report.
  for (unsigned char c : p.out()) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << p.out();
  // The loop above lets bytes from 0x80 up pass, as names may hold UTF-8, so these two sequences
  // need checks of their own.
  EXPECT_EQ(p.out().find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(p.out().find("\xe2\x80\xae"), std::string::npos);
}

TEST(Startup, SecondCopyOnTheSameSettingsFolderSaysSoAndEnds) {
  // Two copies on one settings folder would each save the settings and the history over the
  // other's: the second one refuses to run, whichever settings file of that folder it names.
  Home h;
  const std::string folder = h.dir / "conf";
  // Returns a pointer so that a copy keeps running after the call and several can be alive at
  // once. They share the receive folder; the settings path and discovery port are what the caller
  // varies.
  auto start = [&](const std::string& config, const char* discoveryPort) {
    return std::make_unique<Process>(programPath(),
                                     std::vector<std::string>{"-no-open", "-port", "0", "-discovery-port",
                                                              discoveryPort, "-dir", h.dir / "in", "-config", config},
                                     h.env());
  };
  auto first = start(folder + "/config.json", "47621");
  ASSERT_TRUE(first->waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << first->out();
  // The message names the folder and not the file, so the same text fits both settings files tried
  // below.
  const std::string refusal = "Another copy of Velquora is already running with the settings in " + folder +
                              ". Close it first, or give this copy settings of its own with -config.\n";
  for (const char* config : {"/config.json", "/other.json"}) {
    auto second = start(folder + config, "47622");
    EXPECT_EQ(second->waitExit(kWait), 1) << config;
    EXPECT_EQ(second->out(), refusal) << config;
  }
  // The first goes on undisturbed.
  auto port = vq::test::reportedPort(first->out());
  ASSERT_TRUE(port);
  vq::test::HttpClient c(*port);
  // Besides showing that the first copy still answers, this saves a name that the next copy must
  // print, which proves that it read the same settings.
  EXPECT_EQ(c.post("/api/settings", R"({"name":"First"})").status, 200);
  // The lock ends with its process, however it ends: the next copy starts.
  first->kill();
  auto next = start(folder + "/config.json", "47623");
  ASSERT_TRUE(next->waitForLine("  Velquora v3.0.1 is running \u2014 this PC: First", kWait)) << next->out();
  // Copies on other folders run side by side.
  auto elsewhere = start(h.dir / "conf2/config.json", "47624");
  // The copy started just before is still running, so this one succeeds because its folder
  // differs, not because a lock was released.
  EXPECT_TRUE(elsewhere->waitForLine("  Keep this window open. Press Ctrl+C to stop.", kWait)) << elsewhere->out();
}
