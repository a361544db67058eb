#pragma once
// Offers: the files this PC offers to any browser that opens its page, given by whoever builds
// it (the program's composition root, or a test).
#include <vector>

#include "http/router.h"
#include "offers/offer.h"
#include "services/settings.h"

namespace vq {

struct OffersContext {
  SettingsStore& settings;
  OfferList& offers;
};

// The list, its clearing, and each offered file and its thumbnail.
std::vector<http::Route> offerRoutes(OffersContext& app);

}  // namespace vq
