#include "web/feature.h"

#include "web/assets.h"

namespace vq {

std::vector<http::Route> webRoutes() {
  return {
      {"/", handleIndex, false},
      // The page's style sheet and modules, which its markup loads.
      {"/page/", handlePageFile, false},
      {"/manifest.webmanifest", handleManifest, false},
      {"/icon.svg", handleIcon, false},
      {"/fonts/", handleFont, false},
      {"/awake.webm", handleAwakeVideo, false},
      {"/awake.mp4", handleAwakeVideo, false},
      // The worker the page hashes what it sends in; open like the page that loads it.
      {"/hash-worker.js", handleHashWorker, false},
  };
}

}  // namespace vq
