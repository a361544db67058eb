#pragma once
// The journal beside the history and the receipts: what changed since their files were last
// written whole, one line per change, appended and flushed, instead of both files rewritten for
// every file received. Rewriting them cost a 20 KB file 443 KB of writes and four flushes (a
// receipts file of 1,000 receipts is 414 KB); a line is about 400 bytes, and the finishes that
// wait together share one write and one flush (a group commit): the first to wait writes and
// flushes what everyone queued.
//
// Each line is "<8 hex digits> <record>\n": the first 4 bytes of the SHA-256 of the record's JSON
// text, then the text. A power cut during an append leaves at most a torn last line, which the
// digits give away; it and everything after it are left out when the journal is read.
//
// Every record has a "seq", one more than the last, and a "t" saying what it is; what a record
// means belongs to the state that wrote it (services/history.h, receive/receipts.h). The files
// those states write whole now and then (the history file, the receipts file) are each named by
// a base: {"through": seq, "sha256": hex of the file's text, "" for no file}. Records after the
// base's seq apply on top of the file whose digest it names. A base is written before its file
// (a "cut" record), and the journal's first line names the bases it was started on, so whatever
// moment a power cut picks, one base names the file on the disk.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "platform/beneath.h"

namespace vq {

class Journal {
 public:
  using Seq = std::uint64_t;

  explicit Journal(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Reads the journal once at start-up, before any record is added: its records in order, the
  // damaged line and all after it left out. Later records are numbered after the last one read.
  void read() EXCLUDES(mu_);
  // What read() found (empty before it, and when there was no journal).
  const std::vector<json::Value>& records() const { return records_; }
  // Starts the journal anew with header alone (once what it held is in the files), and forgets
  // what read() found.
  Status restart(json::Value header) EXCLUDES(mu_);

  // Numbers the record ("seq") and queues its line for the next write. The caller holds the lock
  // of the state the record changes, so that state's records follow its changes in order.
  Seq add(json::Value record) EXCLUDES(mu_);
  // The number the next record will get, less one: every record numbered up to it is queued.
  Seq lastSeq() const EXCLUDES(mu_);
  // Returns once the record and every record before it are on the disk, or why they are not:
  // the first waiter writes and flushes everything queued, for all who wait meanwhile. Never
  // call it holding a lock the state's add() is called under.
  Status await(Seq seq) EXCLUDES(mu_);
  // Writes and flushes what is queued (records nobody waits for: the moves seen done).
  void flushQueued() EXCLUDES(mu_);

  // Bytes in the journal file.
  std::int64_t size() const EXCLUDES(mu_);
  // Replaces the journal by header and the records numbered after keepAfter, in one step. The
  // records queued meanwhile go to the new journal.
  Status rewrite(json::Value header, Seq keepAfter) EXCLUDES(mu_);

 private:
  struct Failure {
    Seq first = 0, last = 0;
    Status why;
  };
  struct Line {
    Seq seq = 0;
    std::int64_t offset = 0;  // where it starts in the file
  };

  // Opens the file for writing when it is not open. The caller is the writer.
  Status openForWriting();

  const std::string path_;
  std::vector<json::Value> records_;  // what read() found; read before any other thread runs

  mutable Mutex mu_;
  std::condition_variable cv_;
  Seq nextSeq_ GUARDED_BY(mu_) = 1;
  std::string queued_ GUARDED_BY(mu_);                   // lines not yet written, in order
  std::vector<Seq> queuedSeqs_ GUARDED_BY(mu_);          // their numbers
  std::vector<std::size_t> queuedEnds_ GUARDED_BY(mu_);  // where each ends in queued_
  Seq done_ GUARDED_BY(mu_) = 0;                         // every record up to this one was written (or failed)
  // Batches that could not be written, the newest last; a waiter finds its own here.
  std::deque<Failure> failures_ GUARDED_BY(mu_);
  // One thread at a time writes: the one that set this holds the file (file_, size_, lines_).
  bool writing_ GUARDED_BY(mu_) = false;

  // Bytes in the file: set by the writer under mu_ when it is through.
  std::int64_t size_ GUARDED_BY(mu_) = 0;
  // The writer's alone while it holds writing_ (taken and given back under mu_).
  platform::Handle file_;
  std::int64_t fileSize_ = 0;  // the file's size as the writer knows it
  bool opened_ = false;
  // The lines written since the journal was last started, where each begins.
  std::vector<Line> lines_;
  // A write failed part-way and the file could not be cut back to its last whole line.
  bool torn_ = false;
};

// The text of one line: digits, space, record, line feed.
std::string journalLine(const json::Value& record);
// The record of a line (without its line feed); nullopt when the digits do not match.
std::optional<json::Value> journalRecord(std::string_view line);
// The records of a journal's text, in order: the whole lines before the first torn or damaged
// one.
std::vector<json::Value> journalRecords(std::string_view text);

// The digest a base gives a file's text: lower-case hex SHA-256, or "" when there is no file.
std::string baseDigest(const std::optional<std::string>& text);
// {"through": through, "sha256": digest}.
json::Value baseRecord(Journal::Seq through, const std::string& digest);

// A part's file written whole from the journal's records through `through`: first the cut
// record that names the file's digest is flushed into the journal, then the file replaces the
// old one, so a start after a cut anywhere between them finds which records still apply.
bool writeCompacted(Journal& journal, const char* part, Journal::Seq through, const std::string& digest,
                    const std::string& path, const std::string& text);

// Which of a part's records apply to its file: the last base of the part ("history",
// "receipts") in the header or a cut record whose digest is the file's names the seq after which
// they apply. nullopt when bases were written but none names the file: someone else wrote it
// (an older version of this program, a hand), and it stands as it is. With no base for the part
// at all, every record applies (0).
std::optional<Journal::Seq> baseOf(const std::vector<json::Value>& records, const std::string& part,
                                   const std::string& fileDigest);

}  // namespace vq
