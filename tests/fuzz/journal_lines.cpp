// The journal beside the history and the receipts, as start-up reads it after a power cut or a
// damaged disk: whatever the file holds, the records read are the whole lines before the first
// torn or damaged one, each of them written again line by line reads back the same, and the
// bases found in them name the seq after which records apply, or none.
//
// Input: the journal file's bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "services/journal.h"

using namespace vq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = journalRecords(text);
  std::string again;
  for (const auto& r : records) {
    VQ_FUZZ_CHECK(r.is_object(), text);
    again += journalLine(r);
  }
  // Written again (the writer may spell a value otherwise than the input did), the lines read
  // back as the same records, all of them.
  const auto reread = journalRecords(again);
  VQ_FUZZ_CHECK(reread == records, again);
  // A record read is never past a line feed the text does not have.
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  VQ_FUZZ_CHECK(records.size() <= lines, text);
  for (const char* part : {"history", "receipts"}) {
    for (const std::string& digest : {std::string(), std::string(64, 'a')}) (void)baseOf(records, part, digest);
  }
  return 0;
}
