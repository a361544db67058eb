// JSON request bodies as the routes read them: each record the program decodes, read from the
// body (through decodeJSON for one of them per run), then written back by our writer and decoded
// again, gives the same record; and any document that parses, written by our writer, parses again
// to an equal value (the writer's output is valid JSON that means what was read).
//
// Input: one request body.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "check.h"
#include "http/front.h"

using namespace vq;

namespace {

enum class Type { Text, Int, Bool, Time };

struct FieldSpec {
  const char* key;
  Type type;
};

struct RecordSpec {
  const char* what;
  std::vector<FieldSpec> fields;
};

// The records the routes decode, with their keys and value types as the routes declare them
// (upload_routes.cpp, texts.cpp, settings.cpp, approvals.cpp, desktop.cpp), and a history entry,
// the one record with a time, read back from the history file.
const std::vector<RecordSpec>& records() {
  static const std::vector<RecordSpec> r = {
      {"upload start",
       {{"name", Type::Text},
        {"relPath", Type::Text},
        {"size", Type::Int},
        {"senderName", Type::Text},
        {"senderId", Type::Text}}},
      {"text send", {{"text", Type::Text}, {"senderName", Type::Text}, {"senderId", Type::Text}}},
      {"settings", {{"name", Type::Text}, {"autoAccept", Type::Bool}, {"receiveDir", Type::Text}}},
      {"pending action", {{"kind", Type::Text}, {"id", Type::Text}, {"trust", Type::Bool}}},
      {"autostart", {{"enabled", Type::Bool}}},
      {"history entry",
       {{"kind", Type::Text},
        {"name", Type::Text},
        {"size", Type::Int},
        {"text", Type::Text},
        {"from", Type::Text},
        {"at", Type::Time}}},
  };
  return r;
}

// One decoded record: a value slot per field.
struct Slot {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  json::Time time;
  bool operator==(const Slot& o) const {
    return text == o.text && number == o.number && flag == o.flag && time.text == o.time.text && time.at == o.time.at;
  }
};

std::vector<json::Field> bind(const RecordSpec& spec, std::vector<Slot>& slots) {
  slots.assign(spec.fields.size(), Slot{});
  std::vector<json::Field> out;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    json::Field f{spec.fields[i].key, &slots[i].text};
    switch (spec.fields[i].type) {
      case Type::Text: break;
      case Type::Int: f.target = &slots[i].number; break;
      case Type::Bool: f.target = &slots[i].flag; break;
      case Type::Time: f.target = &slots[i].time; break;
    }
    out.push_back(f);
  }
  return out;
}

// The record as an object; a time never set is left null (it has no text to write).
json::Value encode(const RecordSpec& spec, const std::vector<Slot>& slots) {
  json::Value v = json::Value::object();
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const char* k = spec.fields[i].key;
    switch (spec.fields[i].type) {
      case Type::Text: v[k] = slots[i].text; break;
      case Type::Int: v[k] = slots[i].number; break;
      case Type::Bool: v[k] = slots[i].flag; break;
      case Type::Time: v[k] = slots[i].time.text.empty() ? json::Value() : json::Value(slots[i].time.text); break;
    }
  }
  return v;
}

// A request body held in memory, handed out in pieces as a socket would.
class MemoryBody final : public http::BodyReader {
 public:
  explicit MemoryBody(std::string_view bytes) : rest_(bytes) {}
  std::size_t read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, rest_.size(), kPiece});
    std::memcpy(buf, rest_.data(), k);
    rest_.remove_prefix(k);
    return k;
  }
  std::optional<std::uint64_t> remaining() const override { return rest_.size(); }
  void setIdleLimit(std::chrono::milliseconds) override {}

 private:
  static constexpr std::size_t kPiece = 4096;  // several reads for any body past one page
  std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto doc = json::parseFirst(body);
  // One record a run goes the routes' whole way, through the request body and decodeJSON (which
  // costs a 64 KiB buffer per read), and must agree with the direct decode; which one changes
  // with the input's length.
  const std::size_t throughRequest = size % records().size();

  for (std::size_t k = 0; k < records().size(); ++k) {
    const RecordSpec& spec = records()[k];
    std::vector<Slot> first;
    auto fields = bind(spec, first);
    const bool ok = doc && json::decodeRecord(*doc, fields);
    if (k == throughRequest && size <= http::kJsonBodyLimit) {
      std::vector<Slot> viaRequest;
      auto requestFields = bind(spec, viaRequest);
      MemoryBody reader(body);
      http::Request req;
      req.method = "POST";
      req.body = &reader;
      http::Response resp;
      bool decoded = http::decodeJSON(resp, req, requestFields);
      VQ_FUZZ_CHECK(decoded == ok, spec.what);
      VQ_FUZZ_CHECK(decoded ? viaRequest == first : resp.status == 400, spec.what);
    }
    if (!ok) continue;
    std::string written = json::dump(encode(spec, first));
    auto parsed = json::parseOnly(written);
    VQ_FUZZ_CHECK(parsed.has_value(), written);
    std::vector<Slot> second;
    auto fields2 = bind(spec, second);
    VQ_FUZZ_CHECK(json::decodeRecord(*parsed, fields2), written);
    VQ_FUZZ_CHECK(first == second, written);
  }

  // The writer on whatever the reader accepts, compact and indented: its text parses again to an
  // equal value (numbers compare by value: -0.0 is written "-0" and reads back as the integer 0).
  if (doc) {
    for (bool indented : {false, true}) {
      std::string once = indented ? json::dumpIndented(*doc) : json::dump(*doc);
      auto again = json::parseOnly(once);
      VQ_FUZZ_CHECK(again.has_value(), once);
      VQ_FUZZ_CHECK(*again == *doc, once);
    }
  }
  return 0;
}
