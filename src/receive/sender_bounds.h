#pragma once
// What one sending device may hold in this program's memory, and what all of them may: uploads
// started and not finished, items waiting for approval. Any device on the network can start
// uploads and send texts without end; bounded here, one that floods is told 429 and the table,
// the approval page and the receive folder stay the size a real sender makes them.
//
// A sender is counted by its address, not by its sender key: the key is "id:" and whatever the
// sender chose to send, so a flood that changes its id for every request would never meet a
// bound kept per key. Devices behind one address (a NAT, two browsers) share its bound, which is
// why the per-address bounds are many times what one browser's page needs. Places are kept back
// for this PC's own page and for devices that just arrived, as base/held_places.h describes.
#include <cstddef>

#include "base/held_places.h"
#include "services/jobs.h"

namespace vq {

using SenderBounds = PlaceBounds;

// Uploads started and not finished (pending or approved) that one address may hold. The page
// keeps at most 3 uploads of a browser under way (a phone sending a 5,000-photo folder holds 3
// at a time, each finished before the next starts); uploads paused, stopped by an error or left
// by a closed tab stay approved until they finish or are pruned. 256 leaves room for dozens of
// those and for several browsers behind one address; a flood stops at 256 records and 256
// empty partial files.
inline constexpr std::size_t kMaxUnfinishedPerAddress = 256;
// All addresses together: 16 addresses at their bound. A record costs under 1 KiB of memory, so
// a table at this bound stays within a few MiB.
inline constexpr std::size_t kMaxUnfinished = 4096;
inline constexpr SenderBounds kUnfinishedBounds{kMaxUnfinishedPerAddress, kMaxUnfinished, 64, 512, 16};

// Uploads waiting for approval that one address may hold: a browser's page keeps at most 3 of
// its files waiting at once, so 32 lets ten browsers behind one address wait together. The
// approval page lists every waiting item on each 2-second poll and shows a notification for each
// new one; 32 rows from a flooding device keep it a page a person can work from.
inline constexpr std::size_t kMaxWaitingUploadsPerAddress = 32;
// All addresses together: 16 addresses at their bound; a list of 512 rows is a few hundred KB.
inline constexpr std::size_t kMaxWaitingUploads = 512;
inline constexpr SenderBounds kWaitingUploadBounds{kMaxWaitingUploadsPerAddress, kMaxWaitingUploads, 16, 128, 4};

// Texts are counted by their length: a waiting text takes one place for each started
// kTextPlaceChars characters, so a 20,000-character text (up to 80 KB, shown whole in the list)
// weighs 20 short ones.
inline constexpr std::size_t kTextPlaceChars = 1000;
// Places of waiting texts per address: three of the longest texts, or 64 short ones, typed by a
// person and waiting together.
inline constexpr std::size_t kMaxWaitingTextPlacesPerAddress = 64;
// All addresses together: at most about a million characters waiting, a few MB of list.
inline constexpr std::size_t kMaxWaitingTextPlaces = 1024;
inline constexpr SenderBounds kWaitingTextBounds{kMaxWaitingTextPlacesPerAddress, kMaxWaitingTextPlaces, 64, 256, 21};

// Files in one job (a folder, or a pick of many files): a phone's camera folder of some years
// holds a few thousand photos. Each is an entry of about 130 bytes while its job is unfinished,
// and a row of the list the page on this PC shows on demand.
inline constexpr std::size_t kMaxJobFiles = 10000;
// The body of a job's start: 10,000 paths of 800 bytes each. It is read whole and parsed in
// memory (about a third more), so a few starts at once stay within tens of MB.
inline constexpr std::size_t kJobBodyLimit = 8 << 20;
// Jobs started and not finished (waiting or approved) that one address may hold: a page sends
// one job at a time and keeps the others queued, so 16 covers several browsers behind one
// address, each with a job paused or left by a closed tab.
inline constexpr std::size_t kMaxUnfinishedJobsPerAddress = 16;
inline constexpr std::size_t kMaxUnfinishedJobs = 128;
// Jobs waiting for approval that one address may hold: each is one row of the approval page.
inline constexpr std::size_t kMaxWaitingJobsPerAddress = 8;
inline constexpr std::size_t kMaxWaitingJobs = 64;
// Files not yet arrived in the unfinished jobs of one address: two jobs of the most files; in
// all, five. At about 130 bytes an entry, 50,000 are some 7 MB.
inline constexpr std::size_t kMaxJobFilesPerAddress = 2 * kMaxJobFiles;
inline constexpr std::size_t kMaxJobFilesInAll = 5 * kMaxJobFiles;
inline constexpr JobBounds kJobBounds{
    {kMaxUnfinishedJobsPerAddress, kMaxUnfinishedJobs, 8, 32, 4},
    {kMaxWaitingJobsPerAddress, kMaxWaitingJobs, 4, 16, 2},
    {kMaxJobFilesPerAddress, kMaxJobFilesInAll, kMaxJobFiles, kMaxJobFiles, kMaxJobFiles},
};
// The transfers of one job's files open at once (each an upload record with its running hash,
// under 1 KiB): a page sends a few files of a job at a time. Opening one past this closes the
// job's oldest that no chunk is writing; its bytes stay on the disk, and its next chunk opens it
// again (hashing its bytes once more), so a job of 10,000 files never holds 10,000 records.
inline constexpr std::size_t kMaxOpenJobFiles = 64;

// What the 429 reply says when a bound is met.
inline constexpr const char* kTooManyUnfinished =
    "too many unfinished uploads from this device; finish or cancel some first";
inline constexpr const char* kTooManyWaiting =
    "too many items waiting for approval from this device; wait for the user of this PC";
inline constexpr const char* kTooManyJobs = "too many unfinished jobs from this device; finish or cancel some first";
inline constexpr const char* kTooManyJobFiles =
    "too many files in unfinished jobs from this device; finish or cancel some first";
inline constexpr const char* kTooManyOpenJobFiles =
    "too many files of this job are being sent at once; finish some first";

}  // namespace vq
