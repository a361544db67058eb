/*
 * Compares argument lists built for reg, rundll32 and explorer with the exact lists expected, then
 * checks how the result of a reg run is turned into an answer. The second test feeds in made-up
 * exit statuses and outputs, so the rules for reading them are checked without asking the
 * registry.
 */
#include <gtest/gtest.h>

#include "platform/reg_commands.h"

using namespace vq::platform;

namespace {
const AutostartEntry kEntry{"Velquora", "velquora", "", {"-no-open"}};
}  // namespace

TEST(RegCommands, ArgumentListsWithTheQuotedExecutableAsOneArgument) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(regQueryCommand("Velquora"), (std::vector<std::string>{"reg", "query", key, "/v", "Velquora"}));
  EXPECT_EQ(regDeleteCommand("Velquora"), (std::vector<std::string>{"reg", "delete", key, "/v", "Velquora", "/f"}));
  EXPECT_EQ(regAddCommand("C:\\Program Files\\Velquora\\velquora.exe", kEntry),
            (std::vector<std::string>{"reg", "add", key, "/v", "Velquora", "/t", "REG_SZ", "/d",
                                      "\"C:\\\\Program Files\\\\Velquora\\\\velquora.exe\" -no-open", "/f"}));
  // Element 8 is the data after "/d". An empty path still leaves its pair of quotes, so "-no-open"
  // does not move into the program's place.
  EXPECT_EQ(regAddCommand("", kEntry)[8], "\"\" -no-open");
  // The tab inside the path comes out as two characters, a backslash and a "t".
  EXPECT_EQ(regAddCommand("C:\\a\tb", kEntry)[8], "\"C:\\\\a\\tb\" -no-open");
  // The name and the options are the entry's: nothing of one program is built in here.
  const AutostartEntry other{"Other Tool", "other-tool", "", {"-quiet", "-port", "9000"}};
  EXPECT_EQ(regAddCommand("C:\\o.exe", other),
            (std::vector<std::string>{"reg", "add", key, "/v", "Other Tool", "/t", "REG_SZ", "/d",
                                      "\"C:\\\\o.exe\" -quiet -port 9000", "/f"}));
  // Without options the data ends at the closing quote, with no space after it.
  EXPECT_EQ(regAddCommand("C:\\o.exe", {"Other Tool", "other-tool", "", {}})[8], "\"C:\\\\o.exe\"");
  EXPECT_EQ(regQueryCommand("Other Tool"), (std::vector<std::string>{"reg", "query", key, "/v", "Other Tool"}));
  EXPECT_EQ(browserCommand("http://localhost:8765"),
            (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", "http://localhost:8765"}));
  EXPECT_EQ(explorerCommand("C:\\Users\\me\\Downloads"),
            (std::vector<std::string>{"explorer", "C:\\Users\\me\\Downloads"}));
}

TEST(RegCommands, OutcomeOfTheCommands) {
  auto ran = [](int status, std::string output) {
    return vq::StatusOr<ProgramOutput>(ProgramOutput{status, std::move(output)});
  };
  // Stands for a reg that never ran, so there is neither a status nor an output to read.
  const vq::StatusOr<ProgramOutput> notStarted = vq::Status::failure("exec: \"reg\": file does not exist");
  EXPECT_TRUE(regQueryEnabled(
      ran(0, "\r\nHKEY_CURRENT_USER\\...\\Run\r\n    Velquora    REG_SZ    \"C:\\\\v.exe\"\r\n"), "Velquora"));
  EXPECT_FALSE(regQueryEnabled(ran(0, "nothing here"), "Velquora"));
  EXPECT_FALSE(regQueryEnabled(ran(0, "velquora"), "Velquora"));  // the name is compared with its letter case
  // The output holds the name, yet the answer is no: a status other than 0 outweighs the text.
  EXPECT_FALSE(regQueryEnabled(ran(1, "ERROR: Velquora was not found"), "Velquora"));
  EXPECT_FALSE(regQueryEnabled(notStarted, "Velquora"));
  // Another entry's name is looked for, and an empty name never counts.
  EXPECT_FALSE(regQueryEnabled(ran(0, "    Velquora    REG_SZ    x"), "Other Tool"));
  // An empty string is found in every text, so a bare search would answer yes here.
  EXPECT_FALSE(regQueryEnabled(ran(0, "    Velquora    REG_SZ    x"), ""));

  EXPECT_TRUE(regUpdateStatus(ran(0, "The operation completed successfully.")).ok());
  // The error is made from the status; reg's own message is not passed on.
  EXPECT_EQ(regUpdateStatus(ran(1, "ERROR: Access is denied.")).error(), "exit status 1");
  EXPECT_EQ(regUpdateStatus(notStarted).error(), "exec: \"reg\": file does not exist");
}
