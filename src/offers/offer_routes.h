#pragma once
// The offer routes: the list, withdrawing all offers, and serving one offered file as a
// download or, for images, as a thumbnail.
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"
#include "offers/offer.h"

namespace vq {

struct OffersContext;

void handleOffers(OffersContext& app, http::Request& req, http::Response& resp);
void handleOffersClear(OffersContext& app, http::Request& req, http::Response& resp);
void handleOfferDownload(OffersContext& app, http::Request& req, http::Response& resp);
void handleOfferThumb(OffersContext& app, http::Request& req, http::Response& resp);

// The offer whose index follows prefix in the request's path: a decimal number with an
// optional sign, leading zeros allowed, nothing else; nullopt when it does not parse or names
// no current offer.
std::optional<Offer> getOffer(OffersContext& app, const http::Request& req, std::string_view prefix);

// Whether the name's extension (lower-cased) is one of the eight image extensions.
bool isImageName(std::string_view name);
// Whether the name ends in ".svg" (any case): an image that is also a document that can run script.
bool isSvgName(std::string_view name);

// "attachment; filename*=UTF-8''" and the name percent-encoded as a URL path segment.
std::string contentDisposition(std::string_view name);

}  // namespace vq
