// What a hostile sender, or a link planted in the receive folder, must never achieve: bytes
// outside the receive folder, foreign bytes in another sender's file, a name that can never be
// received, folders left behind by a start that failed.
// Linux only: the scenes are set with symbolic links, which Windows lets no ordinary user make,
// and with a full tmpfs mounted in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/app.h"
#include "platform/beneath.h"
#include "platform/fspath.h"
#include "receive/paths.h"
#include "receive/uploads.h"
#include "support/json_reply.h"
#include "support/request_bodies.h"
#include "support/test_app.h"
#include "support/text.h"
#include "support/tmpfs.h"

using vq::test::CallResult;
using vq::test::TestApp;
using vq::test::callFront;
using vq::test::readAll;
using vq::test::parsed;
using vq::test::repeat;
using vq::test::startBody;
using vq::test::actionBody;

namespace {

const std::string kPhone = "192.168.1.20:5000";

std::string errorOf(const CallResult& r) { return parsed(r).value("error", ""); }

// Every entry below root, links not followed, as sorted relative paths ("sub/", "a.txt").
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One sender of the tests: an address and, for a browser, its id.
struct Sender {
  std::string peer;
  std::string senderId;  // empty: known by its address alone
};

class Receiver {
 public:
  explicit Receiver(bool autoAccept) : t_(vq::test::offline("TEST-PC", autoAccept)) {}
  vq::App& app() { return t_.app(); }
  TestApp& test() { return t_; }
  std::string recv() const { return t_.receiveDir(); }

  CallResult start(const Sender& s, const std::string& relPath, std::int64_t size) {
    return callFront(app(), "POST", "/api/upload/start", startBody(relPath, size, s.senderId, ""), s.peer);
  }
  CallResult chunk(const Sender& s, const std::string& id, std::int64_t offset, const std::string& data) {
    return callFront(app(), "POST", "/api/upload/chunk?id=" + id + "&offset=" + std::to_string(offset), data, s.peer);
  }
  CallResult finish(const Sender& s, const std::string& id) {
    return callFront(app(), "POST", "/api/upload/finish?id=" + id, "", s.peer);
  }
  CallResult approve(const std::string& id) {
    return callFront(app(), "POST", "/api/pending/approve", actionBody("file", id));
  }
  std::string status(const Sender& s, const std::string& id) {
    return parsed(callFront(app(), "GET", "/api/upload/status?id=" + id, "", s.peer)).value("status", "");
  }

  // Start (approving when asked), one chunk, finish: the final name, or "" with the failure
  // reported.
  std::string send(const Sender& s, const std::string& relPath, const std::string& data) {
    auto started = start(s, relPath, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(started.status, 200) << started.body;
    auto v = parsed(started);
    std::string id = v.value("id", "");
    if (v.value("status", "") == "pending") {
      auto a = approve(id);
      EXPECT_EQ(a.status, 200) << a.body;
    }
    auto c = chunk(s, id, 0, data);
    EXPECT_EQ(c.status, 200) << c.body;
    auto f = finish(s, id);
    EXPECT_EQ(f.status, 200) << f.body;
    return parsed(f).value("name", "");
  }

 private:
  TestApp t_;
};

// Both ways of reaching a folder below the receive folder: the kernel's one call where it has
// it, and the walk name by name that every kernel can do.
class BelowReceiveFolder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { vq::platform::allowOneCallOpen(GetParam()); }
  void TearDown() override { vq::platform::allowOneCallOpen(true); }
};

std::string modeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "OneCall" : "Walk"; }

}  // namespace

TEST_P(BelowReceiveFolder, AFolderLinkLeadsNoByteOutside) {
  Receiver r(true);
  const Sender phone{kPhone, "browser-1"};
  std::string outside = r.test().dir().path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (r.recv() + "/link").c_str()), 0);

  for (const std::string rel : {"link/x.txt", "link/sub/y.txt"}) {
    auto started = r.start(phone, rel, 5);
    EXPECT_EQ(started.status, 500) << rel;
    EXPECT_EQ(errorOf(started), "could not create file") << rel;
  }
  EXPECT_EQ(tree(outside), std::vector<std::string>{});
}

// A folder swapped for a link after the start: the chunk and the finish must neither write
// nor move through it, even with a complete partial file waiting on the other side.
TEST_P(BelowReceiveFolder, AFolderSwappedForALinkAfterTheStartIsNotFollowed) {
  Receiver r(true);
  const Sender phone{kPhone, "browser-1"};
  std::string outside = r.test().dir().path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  auto started = parsed(r.start(phone, "real/x.txt", 5));
  ASSERT_EQ(started.value("status", ""), "approved");
  std::string id = started.value("id", "");
  std::string partName = vq::fspath::base(vq::partialPath(r.recv() + "/real/x.txt", id));

  ASSERT_EQ(::rename((r.recv() + "/real").c_str(), (r.recv() + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (r.recv() + "/real").c_str()), 0);
  vq::test::writeAll(outside + "/" + partName, "THEIR");

  auto c = r.chunk(phone, id, 0, "12345");
  EXPECT_EQ(c.status, 500);
  EXPECT_EQ(errorOf(c), "could not open file");
  auto f = r.finish(phone, id);
  EXPECT_EQ(f.status, 404);
  EXPECT_EQ(errorOf(f), "partial file missing");
  EXPECT_EQ(tree(outside), std::vector<std::string>{partName});
  EXPECT_EQ(readAll(outside + "/" + partName), "THEIR");
  EXPECT_EQ(r.status(phone, id), "approved");
}

TEST_P(BelowReceiveFolder, LinksAtTheFileNamesAreNeverWrittenThrough) {
  Receiver r(true);
  const Sender phone{kPhone, "browser-1"};
  std::string target = r.test().dir().path() + "/target.txt";
  vq::test::writeAll(target, "keep me");

  // A link at the final name takes that name; the file gets the next one.
  ASSERT_EQ(::symlink(target.c_str(), (r.recv() + "/linkfile").c_str()), 0);
  EXPECT_EQ(r.send(phone, "linkfile", "new bytes"), "linkfile (1)");
  EXPECT_EQ(readAll(r.recv() + "/linkfile (1)"), "new bytes");

  // A link at the partial file's name, in a sub-folder: start refuses, nothing is written.
  ASSERT_EQ(::mkdir((r.recv() + "/sub").c_str(), 0755), 0);
  std::string id = vq::uploadID("id:browser-1", "sub/victim.txt", 5);
  ASSERT_EQ(::symlink(target.c_str(), vq::partialPath(r.recv() + "/sub/victim.txt", id).c_str()), 0);
  auto started = r.start(phone, "sub/victim.txt", 5);
  EXPECT_EQ(started.status, 500);
  EXPECT_EQ(errorOf(started), "could not create file");
  EXPECT_EQ(r.chunk(phone, id, 0, "12345").status, 500);
  EXPECT_EQ(readAll(target), "keep me");
}

TEST_P(BelowReceiveFolder, AReceiveFolderThatIsItselfALinkWorks) {
  Receiver r(true);
  const Sender phone{kPhone, "browser-1"};
  std::string disk = r.test().dir().path() + "/other-disk";
  std::string link = r.test().dir().path() + "/Downloads";
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(disk.c_str(), link.c_str()), 0);
  r.app().settings.apply("TEST-PC", true, &link);

  EXPECT_EQ(r.send(phone, "trip/a.txt", "via the link"), "a.txt");
  EXPECT_EQ(readAll(disk + "/trip/a.txt"), "via the link");
}

INSTANTIATE_TEST_SUITE_P(Uploads, BelowReceiveFolder, ::testing::Bool(), modeName);

// Without a browser id an upload id follows from address, path and size: anyone can compute
// the victim's and name a file after its partial file.
TEST(UploadSafety, AFinishedFileIsNeverTakenForAPartialFile) {
  Receiver r(true);
  const Sender victim{"192.168.1.30:5000", ""};
  const Sender attacker{"192.168.1.66:6000", ""};
  const std::string victimBytes = repeat("V", 1000);
  struct Plant {
    std::string victimName;
    std::string sent;      // by the attacker
    std::string received;  // as it ends up
  };
  const std::string id = vq::uploadID("ip:192.168.1.30", "report.pdf", 1000);
  const std::string id2 = vq::uploadID("ip:192.168.1.30", "notes.txt", 1000);
  const Plant plants[] = {
      {"report.pdf", "report.pdf." + id + ".part", "report.pdf_" + id + ".part"},
      // The name rules strip the trailing ". ", and only then does the name take the form.
      {"notes.txt", "notes.txt." + id2 + ".part. ", "notes.txt_" + id2 + ".part"},
  };
  for (const auto& p : plants) {
    EXPECT_EQ(r.send(attacker, p.sent, repeat("A", 400)), p.received);
    const std::string& name = p.victimName;
    auto started = parsed(r.start(victim, name, 1000));
    EXPECT_EQ(started.value("received", -1), 0) << name;
    std::string vid = started.value("id", "");
    EXPECT_EQ(r.chunk(victim, vid, 0, victimBytes).body, "{\"received\":1000}\n");
    EXPECT_EQ(parsed(r.finish(victim, vid)).value("name", ""), name);
    EXPECT_EQ(readAll(r.recv() + "/" + name), victimBytes);
    EXPECT_EQ(readAll(r.recv() + "/" + p.received), repeat("A", 400));
  }
}

// Names the sanitizer lets through are received, with approval and without, and a second
// file of the same name gets a numbered name that fits as well.
TEST(UploadSafety, LongNamesAreReceivable) {
  const std::string umlaut = "\xc3\xbc", ka = "\xe0\xa6\x95";
  struct Case {
    std::string sent, ext;
  };
  const Case cases[] = {
      {repeat(umlaut, 117), ""},
      {repeat(ka, 77) + ".txt", ".txt"},
      {repeat(ka, 200), ""},
      {"folder/" + repeat(ka, 150) + ".pdf", ".pdf"},
  };
  for (bool autoAccept : {false, true}) {
    Receiver r(autoAccept);
    const Sender phone{kPhone, "browser-1"}, laptop{"192.168.1.21:5000", "browser-2"};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.sent + (autoAccept ? " (auto-accept)" : " (approval)"));
      std::string name = r.send(phone, c.sent, "first");
      ASSERT_FALSE(name.empty());
      EXPECT_LE(name.size(), vq::kMaxNameLength);
      EXPECT_TRUE(name.ends_with(c.ext));
      std::string folder = c.sent.starts_with("folder/") ? "folder/" : "";
      EXPECT_EQ(readAll(r.recv() + "/" + folder + name), "first");
      EXPECT_EQ(r.app().history.list().front().Name, folder + name);

      std::string second = r.send(laptop, c.sent, "second");
      EXPECT_NE(second, name);
      EXPECT_LE(second.size(), vq::kMaxNameLength);
      EXPECT_TRUE(second.ends_with(" (1)" + c.ext)) << second;
      EXPECT_EQ(readAll(r.recv() + "/" + folder + second), "second");
    }
  }
}

TEST(UploadSafety, PathsDeeperOrLongerThanAnyTreeAreRefusedBeforeAnythingIsMade) {
  Receiver r(true);
  const Sender phone{kPhone, "browser-1"};
  for (const std::string& rel : {repeat("d/", 2100) + "x", repeat(repeat("x", 200) + "/", 25) + "y"}) {
    auto started = r.start(phone, rel, 1);
    EXPECT_EQ(started.status, 400);
    EXPECT_EQ(errorOf(started), "bad file name");
  }
  EXPECT_EQ(tree(r.recv()), std::vector<std::string>{});
}

// A receive folder that runs out of inodes part-way through the folders of a path: the start,
// and an approval, remove the folders they made and only those.
TEST(UploadSafety, AFailureMidWayRemovesTheFoldersItMade) {
  std::string why;
  if (!vq::test::ownMountNamespace(why)) GTEST_SKIP() << why;
  vq::test::Tmpfs disk("1m", 8);  // the root folder and 7 more entries
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const std::string deep = "keep/a/b/c/d/e/f/g/h/x.txt";

  for (bool autoAccept : {true, false}) {
    SCOPED_TRACE(autoAccept ? "start" : "approve");
    Receiver r(autoAccept);
    std::string recv = disk.path();
    r.app().settings.apply("TEST-PC", autoAccept, &recv);
    ASSERT_EQ(::mkdir((recv + "/keep").c_str(), 0755), 0);
    const Sender phone{kPhone, "browser-1"};

    auto started = r.start(phone, deep, 5);
    if (autoAccept) {
      EXPECT_EQ(started.status, 500);
      EXPECT_EQ(errorOf(started), "could not create file");
    } else {
      ASSERT_EQ(parsed(started).value("status", ""), "pending");
      std::string id = parsed(started).value("id", "");
      auto a = r.approve(id);
      EXPECT_EQ(a.status, 500);
      EXPECT_EQ(errorOf(a), "could not create file");
      EXPECT_EQ(r.status(phone, id), "pending");
    }
    EXPECT_EQ(tree(recv), std::vector<std::string>{"keep/"});
    // Every inode came back: a shallow file still goes through.
    EXPECT_EQ(r.send(phone, "keep/ok.txt", "fits"), "ok.txt");
    ASSERT_EQ(::unlink((recv + "/keep/ok.txt").c_str()), 0);
    ASSERT_EQ(::rmdir((recv + "/keep").c_str()), 0);
  }
}
