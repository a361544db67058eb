// The offer routes through the whole front, without sockets.
#include <gtest/gtest.h>

#include "http/front.h"
#include "offers/offer_routes.h"
#include "support/test_app.h"

using vq::test::callFront;

namespace {

// An offer's place in this list is the index its routes use, so the first entry answers at
// /offer/0. The list replaces whatever offers the offline options held; their other settings stay.
vq::test::TestAppOptions withOffers(std::vector<vq::Offer> offers) {
  vq::test::TestAppOptions o = vq::test::offline();
  o.offers = std::move(offers);
  return o;
}

}  // namespace

// The name alone decides: no file is opened, and what counts is the text after the last dot, with
// letter case ignored.
TEST(OfferNames, ImageNames) {
  struct Case {
    const char* name;
    bool image;
  };
  // "photo.jpg.txt" fails because its last extension is .txt, "jpg" because it has no dot, and
  // "dir.png\file" because what follows the dot is "png\file". The last name holds U+0130, the
  // dotted capital I, which has to fold to a plain i so that the extension reads as gif. Its
  // literal is split before the F because a hex escape would otherwise take the F as another
  // digit.
  for (Case c : {Case{"Photo.JPG", true},
                 {"drawing.svg", true},
                 {"a.jpeg", true},
                 {"x.PNG", true},
                 {"g.gif", true},
                 {"w.webp", true},
                 {"b.BMP", true},
                 {"i.avif", true},
                 {"archive.tar.gz", false},
                 {"jpg", false},
                 {"noext", false},
                 {"photo.jpg.txt", false},
                 {"dir.png\\file", false},
                 {"\xC4\xB0.G\xC4\xB0"
                  "F",
                  true}}) {
    EXPECT_EQ(vq::isImageName(c.name), c.image) << c.name;
  }
}

TEST(OfferNames, ContentDispositionEncodesTheNameAsAPathSegment) {
  struct Case {
    const char* name;
    const char* encoded;
  };
  // Encoding goes byte by byte over the UTF-8 form with upper-case hex, so the two bytes C3 A9
  // become %C3%A9. A percent sign itself becomes %25, or decoding would misread the name. The
  // apostrophe must be encoded too, since it separates the charset and language from the value in
  // this header form.
  for (Case c : {Case{"my photo.jpg", "my%20photo.jpg"},
                 {"a,b;c.txt", "a%2Cb%3Bc.txt"},
                 {"ফাইল.pdf", "%E0%A6%AB%E0%A6%BE%E0%A6%87%E0%A6%B2.pdf"},
                 {"caf\xC3\xA9.txt", "caf%C3%A9.txt"},
                 {"a+b&c=d@e$f~g_h-i.j:k", "a+b&c=d@e$f~g_h-i.j:k"},
                 {"100%.txt", "100%25.txt"},
                 {"q?\"'/\\#", "q%3F%22%27%2F%5C%23"}}) {
    EXPECT_EQ(vq::contentDisposition(c.name), std::string("attachment; filename*=UTF-8''") + c.encoded) << c.name;
  }
}

TEST(OfferRoutes, ListsOffersWithTheirStartUpSizeAndImageFlag) {
  // The first and third offers are identical on purpose: duplicates are not merged, and each keeps
  // an index of its own. The sizes in the reply are the ones given here.
  vq::test::TestApp t(withOffers({{"/x/Photo.JPG", "Photo.JPG", 3},
                                  {"/x/archive.tar.gz", "archive.tar.gz", 10},
                                  {"/x/Photo.JPG", "Photo.JPG", 3}}));
  // Listing answers a POST as well as a GET, and a caller from another address as well as a local
  // one, unlike clearing.
  auto r = callFront(t.app(), "POST", "/api/offers", "", "192.168.1.20:5000");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"from":"TEST-PC","offers":[{"index":0,"name":"Photo.JPG","size":3,"image":true},)"
                    R"({"index":1,"name":"archive.tar.gz","size":10,"image":false},)"
                    R"({"index":2,"name":"Photo.JPG","size":3,"image":true}]})"
                    "\n");

  // With nothing offered the list must be an empty array, not null or a missing field, so a reader
  // can loop over it without a special case.
  vq::test::TestApp none(withOffers({}));
  EXPECT_EQ(callFront(none.app(), "GET", "/api/offers").body, R"({"from":"TEST-PC","offers":[]})"
                                                              "\n");
}

TEST(OfferRoutes, ClearIsPostOnlyAndLocalOnly) {
  vq::test::TempDir files;
  vq::test::writeAll(files / "a.txt", "hello");
  vq::test::TestApp t(withOffers({{files / "a.txt", "a.txt", 5}}));
  auto get = callFront(t.app(), "GET", "/api/offers/clear");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, R"({"error":"POST only"})"
                      "\n");
  auto remote = callFront(t.app(), "POST", "/api/offers/clear", "", "192.168.1.20:5000");
  EXPECT_EQ(remote.status, 403);
  // Checked before the clear that succeeds: it proves that neither the 405 nor the 403 above
  // emptied the list on its way to refusing.
  EXPECT_EQ(callFront(t.app(), "GET", "/offer/0").status, 200);

  // No address is passed here, and the default one counts as local; that is the only difference
  // from the POST refused with 403.
  auto ok = callFront(t.app(), "POST", "/api/offers/clear");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})"
                     "\n");
  EXPECT_EQ(callFront(t.app(), "GET", "/api/offers").body, R"({"from":"TEST-PC","offers":[]})"
                                                           "\n");
  // The file is still on disk, so this 404 comes from the emptied list.
  EXPECT_EQ(callFront(t.app(), "GET", "/offer/0").status, 404);
  EXPECT_EQ(vq::test::readAll(files / "a.txt"), "hello");  // the file itself stays
}

TEST(OfferRoutes, IndexesThatNameNoOfferAreNotFound) {
  vq::test::TempDir files;
  vq::test::writeAll(files / "a.txt", "hello");
  vq::test::writeAll(files / "b.txt", "world");
  vq::test::TestApp t(withOffers({{files / "a.txt", "a.txt", 5}, {files / "b.txt", "b.txt", 5}}));
  struct Case {
    const char* path;
    int status;
  };
  // The index is read after percent-decoding, as a signed decimal number: %31 becomes 1, and 00,
  // +0 and -0 all mean 0. A second sign, a hex prefix, a space or a further path segment spoils
  // it. 9223372036854775807 is the largest signed 64-bit value and merely lies past the list; one
  // more overflows, and must end in the same 404 instead of wrapping round to a valid index. The
  // last path is 404 because a.txt is not an image name.
  for (Case c : {Case{"/offer/0", 200},
                 {"/offer/00", 200},
                 {"/offer/+0", 200},
                 {"/offer/-0", 200},
                 {"/offer/1", 200},
                 {"/offer/%31", 200},
                 {"/offer/2", 404},
                 {"/offer/-1", 404},
                 {"/offer/x", 404},
                 {"/offer/0x0", 404},
                 {"/offer/+-0", 404},
                 {"/offer/+", 404},
                 {"/offer/ 0", 404},
                 {"/offer/0%20", 404},
                 {"/offer/0/extra", 404},
                 {"/offer/", 404},
                 {"/offer/9223372036854775807", 404},
                 {"/offer/9223372036854775808", 404},
                 {"/offer/-9223372036854775808", 404},
                 {"/offer/99999999999999999999999", 404},
                 {"/offer", 301},
                 {"/offer-thumb/0", 404}}) {
    auto r = callFront(t.app(), "GET", c.path, "", "192.168.1.20:5000");
    EXPECT_EQ(r.status, c.status) << c.path;
    // A malformed index, one out of range and one that overflows give the same reply, so a caller
    // cannot tell them apart.
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n") << c.path;
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8") << c.path;
    }
  }
  EXPECT_EQ(callFront(t.app(), "GET", "/offer").headers.get("Location"), "/offer/");
}

TEST(OfferRoutes, FilesThatAreGoneOrFoldersAreNotFound) {
  vq::test::TempDir files;
  std::filesystem::create_directory(files / "folder.png");
  // Both names end in .png so that the thumbnail route gets past its name check, and the 404 comes
  // from the missing file or the folder itself.
  vq::test::TestApp t(withOffers({{files / "gone.png", "gone.png", 5}, {files / "folder.png", "folder.png", 0}}));
  for (const char* path : {"/offer/0", "/offer/1", "/offer-thumb/0", "/offer-thumb/1"}) {
    auto r = callFront(t.app(), "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    // These headers belong to a successful reply. Left on a 404, they could make a browser keep
    // the error for a while or save it as the file.
    EXPECT_FALSE(r.headers.has("Cache-Control")) << path;
    EXPECT_FALSE(r.headers.has("Content-Disposition")) << path;
  }
}

TEST(OfferRoutes, ThumbnailsOnlyForImageNamesAndWithoutDisposition) {
  vq::test::TempDir files;
  // Just the eight signature bytes, with no picture behind them; that is enough for a 200 with the
  // image type.
  vq::test::writeAll(files / "p.png", "\x89PNG\r\n\x1A\n");
  vq::test::writeAll(files / "notes.txt", "text");
  vq::test::TestApp t(withOffers({{files / "p.png", "p.png", 8}, {files / "notes.txt", "notes.txt", 4}}));
  auto thumb = callFront(t.app(), "GET", "/offer-thumb/0");
  EXPECT_EQ(thumb.status, 200);
  // 300 seconds is five minutes, and private keeps shared caches from storing the picture. The
  // full download below carries no such header.
  EXPECT_EQ(thumb.headers.get("Cache-Control"), "private, max-age=300");
  EXPECT_EQ(thumb.headers.get("Content-Type"), "image/png");
  EXPECT_FALSE(thumb.headers.has("Content-Disposition"));

  auto download = callFront(t.app(), "GET", "/offer/0");
  EXPECT_EQ(download.headers.get("Content-Disposition"), "attachment; filename*=UTF-8''p.png");
  EXPECT_FALSE(download.headers.has("Cache-Control"));

  // The same offer is refused as a thumbnail and served as a download, so the refusal rests on its
  // name and not on its file.
  EXPECT_EQ(callFront(t.app(), "GET", "/offer-thumb/1").status, 404);
  EXPECT_EQ(callFront(t.app(), "GET", "/offer/1").status, 200);
}

// An offered file is whatever its owner put there: an SVG or HTML file with a script inside,
// opened in a tab of this PC, would otherwise run as this PC's own page and call its local-only
// routes. Every reply that carries one is sandboxed and never sniffed; an SVG thumbnail is
// saved, not shown, when opened by its address (as an image the browser ignores that).
TEST(OfferRoutes, OfferedBytesAreSandboxedAndSvgIsNeverADocument) {
  vq::test::TempDir files;
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>fetch('/api/settings')</script></svg>";
  vq::test::writeAll(files / "evil.svg", svg);
  // The upper-case extension must get the same type and the same disposition as evil.svg; a
  // case-sensitive check would let this one be shown as a document.
  vq::test::writeAll(files / "Drawing.SVG", svg);
  vq::test::writeAll(files / "p.png", "\x89PNG\r\n\x1A\n");
  vq::test::writeAll(files / "page.html", "<script>alert(1)</script>");
  // The sizes of 0 do not match the files, and the replies are still 200: the listed size does not
  // decide whether a file is served.
  vq::test::TestApp t(withOffers({{files / "evil.svg", "evil.svg", 0},
                                  {files / "Drawing.SVG", "Drawing.SVG", 0},
                                  {files / "p.png", "p.png", 8},
                                  {files / "page.html", "page.html", 0}}));
  struct Case {
    const char* path;
    const char* type;
    const char* disposition;  // nullptr: none
  };
  // Thumbnails 0 and 2 show the split: the SVG is marked as an attachment, the PNG is not. Through
  // /offer/ the disposition is there whatever the type, HTML included.
  for (Case c : {Case{"/offer-thumb/0", "image/svg+xml", "attachment; filename*=UTF-8''evil.svg"},
                 {"/offer-thumb/1", "image/svg+xml", "attachment; filename*=UTF-8''Drawing.SVG"},
                 {"/offer-thumb/2", "image/png", nullptr},
                 {"/offer/0", "image/svg+xml", "attachment; filename*=UTF-8''evil.svg"},
                 {"/offer/3", "text/html; charset=utf-8", "attachment; filename*=UTF-8''page.html"}}) {
    // HEAD has to carry the same protective headers as GET, so both run through the same checks.
    for (const char* method : {"GET", "HEAD"}) {
      auto r = callFront(t.app(), method, c.path, "", "192.168.1.20:5000");
      EXPECT_EQ(r.status, 200) << method << " " << c.path;
      EXPECT_EQ(r.headers.get("Content-Security-Policy"), "sandbox; default-src 'none'") << method << " " << c.path;
      EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff") << method << " " << c.path;
      EXPECT_EQ(r.headers.get("Content-Type"), c.type) << method << " " << c.path;
      if (c.disposition) {
        EXPECT_EQ(r.headers.get("Content-Disposition"), c.disposition) << method << " " << c.path;
      } else {
        // The absence is checked as well, since an attachment header on the PNG thumbnail would
        // make it download when opened by its address.
        EXPECT_FALSE(r.headers.has("Content-Disposition")) << method << " " << c.path;
      }
    }
  }
  // The program's own replies keep the page's policy.
  EXPECT_EQ(callFront(t.app(), "GET", "/api/offers").headers.get("Content-Security-Policy"),
            vq::http::kContentSecurityPolicy);
}
