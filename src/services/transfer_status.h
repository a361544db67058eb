#pragma once
// Where an upload, a text or a job stands. Senders read the words toString gives, so they never
// change.

namespace vq {

// A text only ever takes the first four; cancelled and done belong to uploads.
enum class TransferStatus { Pending, Approved, Rejected, Expired, Cancelled, Done };

inline const char* toString(TransferStatus s) {
  switch (s) {
    case TransferStatus::Pending: return "pending";
    case TransferStatus::Approved: return "approved";
    case TransferStatus::Rejected: return "rejected";
    case TransferStatus::Expired: return "expired";
    case TransferStatus::Cancelled: return "cancelled";
    case TransferStatus::Done: return "done";
  }
  return "unknown";
}

}  // namespace vq
