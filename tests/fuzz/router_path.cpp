// The router's path cleaning: rooted, idempotent, a clean path left alone, no "//", "/./" or
// "/../" left; and the redirect it leads to names a path that decodes back to the clean one and
// is never redirected in a loop.
//
// Input: a decoded request path (any bytes, as a percent-decoded target may hold).
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/router.h"
#include "http/url.h"

using namespace vq::http;

namespace {

// The prefix route and its slash-less redirect are the cases that need a second hop.
const Router& router() {
  static const Router r({{"/", [](Request&, Response& resp) { resp.write("index"); }},
                         {"/api/info", [](Request&, Response& resp) { resp.write("info"); }},
                         {"/fonts/", [](Request&, Response& resp) { resp.write("fonts"); }},
                         {"/offer/", [](Request&, Response& resp) { resp.write("offer"); }}});
  return r;
}

bool holds(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string clean = cleanRequestPath(path);
  const std::string shown = path + " -> " + clean;

  VQ_FUZZ_CHECK(!clean.empty() && clean.front() == '/', shown);
  VQ_FUZZ_CHECK(cleanRequestPath(clean) == clean, shown);
  VQ_FUZZ_CHECK(!holds(clean, "//") && !holds(clean, "/./") && !holds(clean, "/../"), shown);
  // The same pieces at the end ("/a/." or "/a/..") would be the same fault without a slash after.
  VQ_FUZZ_CHECK(!clean.ends_with("/.") && !clean.ends_with("/.."), shown);
  // A path made only of non-empty, non-dot elements (and maybe one trailing slash) is clean.
  bool looksClean = !path.empty() && path.front() == '/' && !holds(path + "/", "//") && !holds(path + "/", "/./") &&
                    !holds(path + "/", "/../");
  if (looksClean || path == "/") VQ_FUZZ_CHECK(clean == path, shown);

  // What the browser is sent to must come back as the clean path.
  auto back = decodePath(escapePath(clean));
  VQ_FUZZ_CHECK(back && *back == clean, shown);

  // Following redirects ends after at most two hops: cleaning, then the prefix's slash.
  Request req;
  req.method = "GET";
  req.path = path;
  for (int hop = 0;; ++hop) {
    Response resp;
    router()(req, resp);
    if (resp.status != 301) break;
    VQ_FUZZ_CHECK(hop < 2, shown);
    auto location = resp.headers.get("Location");
    VQ_FUZZ_CHECK(location.has_value(), shown);
    auto next = decodePath(*location);
    VQ_FUZZ_CHECK(next.has_value(), shown + " Location " + std::string(*location));
    req.path = *next;
  }
  return 0;
}
