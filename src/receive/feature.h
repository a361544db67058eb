#pragma once
// The receiving side: uploads, texts and the approval queue. It is given exactly what it works
// with by whoever builds it (the program's composition root, or a test): the shared services and
// the tables it keeps, each owned by the builder and outliving the feature. It reaches for
// nothing else.
#include <vector>

#include "http/router.h"
#include "receive/receipts.h"
#include "receive/texts.h"
#include "receive/trust.h"
#include "receive/uploads.h"
#include "services/clock.h"
#include "services/console.h"
#include "services/history.h"
#include "services/settings.h"

namespace vq {

struct ReceiveContext {
  Console& console;
  // Ages of waiting items are read from this clock.
  SteadyClock& clock;
  SettingsStore& settings;
  History& history;
  // Which upload job finished as which file, beside the history.
  Receipts& receipts;
  Trust& trust;
  UploadTable& uploads;
  TextTable& texts;
};

// Uploads, texts and the approval queue, with whether only this PC may use each.
std::vector<http::Route> receiveRoutes(ReceiveContext& app);

}  // namespace vq
