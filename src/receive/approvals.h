#pragma once
// The queue the user of this PC works from: every upload and every text still waiting for approval,
// approved (optionally trusting the sender from then on) or rejected here, and expired by a
// background sweep when nobody answers in time. The queue has no storage of its own: it is the
// pending records of the upload and text tables.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "http/message.h"
#include "platform/stop_signal.h"

namespace vq {

struct ReceiveContext;

// An item waits for approval at most this long; it expires at the first sweep after.
inline constexpr std::chrono::seconds kPendingMaxAge{120};
inline constexpr std::chrono::seconds kExpirySweepEvery{5};

// One row of the pending list. Name, Size, Text, Executable, NoRoom, SaveAs, MixedScripts and
// Programs are left out of the JSON form when empty, 0 or false, so a reader that knows only the
// first ones sees what it knew.
struct PendingItem {
  std::string Kind;  // "file", "text" or "job"
  std::string ID;
  std::string Name;  // a file's receive path; a job's name (its folder's), empty for loose files
  std::int64_t Size = 0;
  std::string Text;
  std::string SenderName;
  std::string SenderIP;
  bool Executable = false;
  json::Time Created;
  // What the user needs to decide on a file: the bytes it still needs are more than the receive
  // folder's volume has free; and the receive path it will get because its own name is taken
  // (the same numbering the finish uses), empty when the name is free.
  bool NoRoom = false;
  std::string SaveAs;
  // The sender's name mixes scripts as names made to pass for another do (unicode::mixesScripts).
  bool MixedScripts = false;
  // A job: its files (Size is all their bytes), and how many of them are programs. Its files are
  // not rows of their own; the page asks for them (/api/pending/files).
  std::size_t Count = 0;
  std::size_t Programs = 0;
  std::chrono::steady_clock::time_point createdSteady;  // orders the list
};

json::Value toJson(const PendingItem& p);

// The body of an approve or reject request. A Kind of "text" selects a text, "job" a job;
// anything else an upload.
struct PendingAction {
  std::string Kind;
  std::string ID;
  bool Trust = false;
};

// Every pending upload and text, oldest first.
std::vector<PendingItem> pendingItems(ReceiveContext& app);

// One sweep: every upload and text pending for more than kPendingMaxAge at now expires (their
// files are not touched), and the upload records no sender needs any more are pruned
// (pruneUploads).
void expirePending(ReceiveContext& app, std::chrono::steady_clock::time_point now);

// Sweeps every interval, reading app.clock, until stop is requested.
void expirePendingLoop(ReceiveContext& app, const StopSignal& stop,
                       std::chrono::milliseconds every = kExpirySweepEvery);

void handlePending(ReceiveContext& app, http::Request& req, http::Response& resp);
void handlePendingApprove(ReceiveContext& app, http::Request& req, http::Response& resp);
void handlePendingReject(ReceiveContext& app, http::Request& req, http::Response& resp);

}  // namespace vq
