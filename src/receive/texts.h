#pragma once
// Short texts sent to this PC. They live in memory only: the sender polls a text's status until the
// user here approves or rejects it or it expires, and the page on this PC lists the approved ones.
// The history keeps its own copy of every approved text.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "http/message.h"
#include "receive/sender_bounds.h"
#include "services/transfer_status.h"

namespace vq {

struct ReceiveContext;

// Counted in characters (code points) after trimming, not in bytes.
inline constexpr std::size_t kMaxTextChars = 20000;
// How many approved texts the page on this PC is given, newest first.
inline constexpr std::size_t kTextListLimit = 50;
// How much of a text the console line shows.
inline constexpr std::size_t kConsoleTextChars = 60;
// A text in a final status is forgotten this long after it arrived, unless it is one of the
// approved texts the page lists. Its sender stops polling after about two minutes.
inline constexpr std::chrono::minutes kFinalTextKept{10};

// The body of a send request.
struct TextReq {
  std::string Text;
  std::string SenderName;
  std::string SenderID;
};

// One received text. Every field but Status is fixed when the text is added; Status moves only away
// from "pending", under the table's mutex.
struct TextItem {
  std::string ID;
  std::string Text;  // trimmed
  std::string SenderName;
  std::string SenderIP;
  std::string senderKey;                                // never sent to a client
  TransferStatus Status = TransferStatus::Pending;      // pending, approved, rejected or expired
  json::Time Created;                                   // for display
  std::chrono::steady_clock::time_point createdSteady;  // the same instant, for ages and order
  std::size_t places = 1;  // what it weighs while it waits (kTextPlaceChars); never written
};

// "id", "text", "senderName", "senderIP", "status", "created".
json::Value toJson(const TextItem& t);

// Text id to text, with the mutex that guards the map and every text's Status. It is held only for
// one lookup, change or gathering, never while calling out.
class TextTable {
 public:
  enum class Added { Yes, IdTaken, NoRoom };
  // Adds the text. IdTaken when a text with that id is already there; NoRoom when it is pending
  // and its sender's address (its SenderIP; loopback: this PC) has no room under the bounds of
  // waiting texts. Nothing changes unless Yes.
  Added add(TextItem item, bool loopback);
  // The status of the text, or nullopt when there is none.
  std::optional<TransferStatus> statusOf(const std::string& id) const;
  // Copies of the approved texts, newest first, at most limit of them.
  std::vector<TextItem> newestApproved(std::size_t limit) const;
  // Copies of the pending texts, in no particular order.
  std::vector<TextItem> pending() const;
  // Moves a pending text to status and gives a copy of it as it is now; nullopt when the id is
  // unknown or the text is no longer pending.
  std::optional<TextItem> settle(const std::string& id, TransferStatus status);
  // Expires texts pending for more than maxAge at now, and forgets texts in a final status older
  // than kFinalTextKept that the approved list no longer shows.
  void sweep(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration maxAge);

 private:
  // Moves a text away from pending, giving its places back.
  void leavePending(TextItem& t, TransferStatus status) REQUIRES(mu_);

  mutable Mutex mu_;
  std::map<std::string, TextItem> textTable GUARDED_BY(mu_);
  HeldPlaces waiting_ GUARDED_BY(mu_) = HeldPlaces(kWaitingTextBounds);  // places of the pending texts, per SenderIP
};

// The places a text of this many characters takes while it waits: one per started
// kTextPlaceChars.
std::size_t textPlaces(std::size_t chars);

void handleTextSend(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleTextStatus(ReceiveContext& app, http::Request& req, http::Response& resp);
void handleTexts(ReceiveContext& app, http::Request& req, http::Response& resp);

}  // namespace vq
