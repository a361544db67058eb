// The desktop routes on Linux: the file manager is a stand-in xdg-open found first in PATH,
// and the autostart entry goes into a temporary XDG_CONFIG_HOME. Linux-only: both the
// stand-in and the XDG variables are the Linux desktop's ways.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/desktop.h"
#include "platform/fspath.h"
#include "platform/platform.h"
#include "platform/xdg_autostart.h"
#include "support/process.h"
#include "support/test_app.h"

using namespace std::chrono_literals;
using vq::test::callFront;

using vq::test::offline;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate the pointer getenv returned. Only the
  // pointer to the name is kept, so the name must outlive the object; the tests pass literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was not set, which differs from set to "": the destructor then removes
  // the variable instead of leaving it blank.
  std::optional<std::string> old_;
};

const std::string kJson = "application/json";

}  // namespace

// Puts a shell script named xdg-open first in PATH and has it record what it was called with, so
// the test sees the exact arguments without a desktop.
TEST(OpenFolder, StartsTheFileManagerWithTheFolderAsItsOnlyArgument) {
  vq::test::TempDir bin;
  std::string record = bin / "args";
  // The script writes to a ".tmp" name and then moves it, so once the record exists it is complete
  // and the wait below cannot read half of it.
  vq::test::writeAll(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".tmp'\nmv '" + record +
                                           ".tmp' '" + record + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The system folders stay in PATH because the script itself needs mv. Declared before the app,
  // so the variable is set before the app starts and restored only after the app is gone.
  ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  vq::test::TestApp t(offline());
  // A folder name a shell would act on stays one plain argument.
  std::string folder = t.dir() / "in box; $(touch pwned) 'x'";
  std::filesystem::create_directories(folder);
  t.app().settings.apply("TEST-PC", false, &folder);

  auto r = callFront(t.app(), "POST", "/api/open-folder");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})"
                    "\n");
  // The reply does not wait for the script to finish, so the record is polled for up to five
  // seconds.
  ASSERT_TRUE(vq::test::eventually(5s, [&] { return std::filesystem::exists(record); }));
  // The first line is the argument count, $#, and the second the argument itself, unsplit and
  // unexpanded.
  EXPECT_EQ(vq::test::readAll(record), "1\n" + folder + "\n");
  EXPECT_FALSE(std::filesystem::exists(t.dir() / "received/pwned"));
}

TEST(OpenFolder, MethodGuardAndMissingFileManager) {
  vq::test::TempDir empty;
  // PATH holds nothing but an empty folder, so the lookup of xdg-open has to fail.
  ScopedEnv path("PATH", empty.path());
  vq::test::TestApp t(offline());
  auto get = callFront(t.app(), "GET", "/api/open-folder");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, R"({"error":"POST only"})"
                      "\n");
  // The same POST from another machine's address is refused before any attempt to open the folder,
  // as the 403 instead of the 500 below shows.
  EXPECT_EQ(callFront(t.app(), "POST", "/api/open-folder", "", "192.168.1.30:5000").status, 403);
  auto r = callFront(t.app(), "POST", "/api/open-folder");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"could not open folder: exec: \"xdg-open\": no such file or directory"})"
                    "\n");
}

// Follows one entry through its life: absent, switched on, checked on disk, switched off twice,
// then replaced by a foreign one. The order matters, since each step starts from the file the last
// one left.
TEST(Autostart, RoundTripThroughTheXdgEntry) {
  vq::test::TempDir config;
  // Keeps the test out of the real user's autostart folder.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  vq::test::TestApp t(offline());
  std::string entry = config / "autostart/velquora.desktop";

  EXPECT_EQ(callFront(t.app(), "GET", "/api/autostart").body, R"({"enabled":false,"supported":true})"
                                                              "\n");
  auto on =
      callFront(t.app(), "POST", "/api/autostart", R"({"enabled":true})", "127.0.0.1:5000", {{"Content-Type", kJson}});
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, R"({"enabled":true,"supported":true})"
                     "\n");
  EXPECT_EQ(callFront(t.app(), "GET", "/api/autostart").body, R"({"enabled":true,"supported":true})"
                                                              "\n");
  std::string text = vq::test::readAll(entry);
  // Built by the platform's own quoting from the path of the running test program, because that is
  // the executable the app registers.
  auto exec = vq::platform::desktopExecArgument(vq::platform::executablePath().value());
  // Started at log-on, the copy opens no browser window.
  EXPECT_NE(text.find("\nExec=" + *exec + " -no-open\n"), std::string::npos) << text;
  // The group header is 15 characters plus the newline, hence 16; it has to be the very first
  // line.
  EXPECT_EQ(text.substr(0, 16), "[Desktop Entry]\n");
  EXPECT_TRUE(vq::test::temporaryFilesIn(vq::fspath::dir(entry)).empty());
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // {} means enabled false: the entry goes, and going again is no error.
  for (int i = 0; i < 2; ++i) {
    auto off = callFront(t.app(), "POST", "/api/autostart", "{}");
    EXPECT_EQ(off.body, R"({"enabled":false,"supported":true})"
                        "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(callFront(t.app(), "GET", "/api/autostart").body, R"({"enabled":false,"supported":true})"
                                                              "\n");

  // An entry that does not name the program does not count.
  vq::test::writeAll(entry, "[Desktop Entry]\nName=Other\n");
  EXPECT_EQ(callFront(t.app(), "GET", "/api/autostart").body, R"({"enabled":false,"supported":true})"
                                                              "\n");
}

// Calls the platform function directly, since through the app the path would be that of the test
// program and could not be chosen.
TEST(Autostart, ExecutablePathWithASpaceStaysOneArgument) {
  vq::test::TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  auto written = vq::platform::setAutostart(true, "/opt/My Apps/velquora", vq::autostartEntry());
  ASSERT_TRUE(written.ok()) << written.error();
  std::string text = vq::test::readAll(config / "autostart/velquora.desktop");
  // The quotes enclose the path alone; with -no-open inside them the whole would be read as one
  // program name.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/velquora\" -no-open\n"), std::string::npos) << text;
  EXPECT_TRUE(vq::platform::autostartEnabled(vq::autostartEntry()));
}

TEST(Autostart, FailuresAndBadRequests) {
  vq::test::TempDir config;
  vq::test::writeAll(config / "file", "");
  // The configuration folder lies below a file: the entry cannot be written.
  ScopedEnv xdg("XDG_CONFIG_HOME", config / "file");
  vq::test::TestApp t(offline());
  auto r = callFront(t.app(), "POST", "/api/autostart", R"({"enabled":true})");
  EXPECT_EQ(r.status, 500);
  // The message names the regular file that blocks the way, not the autostart folder that was
  // wanted below it.
  EXPECT_EQ(r.body, R"({"error":"registry update failed: mkdir )" + (config / "file") +
                        R"(: not a directory"})"
                        "\n");

  struct Case {
    const char* method;
    const char* body;
    int status;
    const char* reply;
  };
  // An empty body is no JSON and fails, whereas "{}" is accepted as false in the round trip above.
  // A string in place of a boolean is rejected, not converted.
  for (Case c : {Case{"POST", "", 400, R"({"error":"bad request"})"},
                 {"POST", R"({"enabled":"yes"})", 400, R"({"error":"bad request"})"},
                 {"PUT", "{}", 405, R"({"error":"GET or POST"})"}}) {
    auto res = callFront(t.app(), c.method, "/api/autostart", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, std::string(c.reply) + "\n") << c.body;
  }
  // Even reading the state is refused to another machine, not just changing it.
  EXPECT_EQ(callFront(t.app(), "GET", "/api/autostart", "", "10.0.0.2:5000").status, 403);
}
