/*
 * Ties the four offer paths to their handlers over one shared context; an offer's index follows
 * those ending in a slash.
 */
#include "offers/feature.h"

#include "offers/offer_routes.h"

namespace vq {

std::vector<http::Route> offerRoutes(OffersContext& app) {
  return {
      {"/api/offers", http::bindTo(app, handleOffers), false},
      {"/api/offers/clear", http::bindTo(app, handleOffersClear), true},
      {"/offer/", http::bindTo(app, handleOfferDownload), false},
      {"/offer-thumb/", http::bindTo(app, handleOfferThumb), false},
  };
}

}  // namespace vq
