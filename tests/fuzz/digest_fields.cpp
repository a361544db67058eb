// The digest and key fields of an upload against any header value. Oracles:
// - a Dictionary that parses, written back in the RFC's form, parses to the same Dictionary
//   (nothing is lost, invented or reordered), and its keys are valid and distinct;
// - the digest verdict agrees with the Dictionary: sha-256 bytes of 32 when and only when the
//   verdict gives a digest (and they are those bytes), no Dictionary when and only when it is Bad;
// - an Idempotency-Key is 1 to 128 characters, and a bare one is the value itself.
//
// Input: the header value.
#include <cstdint>
#include <string>
#include <string_view>

#include "../support/digests.h"
#include "check.h"
#include "http/digest_fields.h"

namespace sf = vq::http::sf;

namespace {

void writeBare(std::string& out, const sf::BareItem& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (auto d = std::get_if<sf::Decimal>(&v)) {
    std::int64_t t = d->thousandths;
    if (t < 0) {
      out += '-';
      t = -t;
    }
    std::string frac = std::to_string(1000 + t % 1000).substr(1);
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    out += std::to_string(t / 1000) + "." + frac;
  } else if (auto s = std::get_if<std::string>(&v)) {
    out += '"';
    for (char c : *s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  } else if (auto k = std::get_if<sf::Token>(&v)) {
    out += k->text;
  } else if (auto b = std::get_if<sf::Bytes>(&v)) {
    out += ':' + vq::test::base64(b->data) + ':';
  } else {
    out += std::get<bool>(v) ? "?1" : "?0";
  }
}

void writeParams(std::string& out, const std::vector<sf::Parameter>& params) {
  for (const auto& p : params) {
    out += ';';
    out += p.key;
    if (auto b = std::get_if<bool>(&p.value); b && *b) continue;
    out += '=';
    writeBare(out, p.value);
  }
}

void writeItem(std::string& out, const sf::Item& item) {
  writeBare(out, item.value);
  writeParams(out, item.params);
}

std::string writeDictionary(const sf::Dictionary& d) {
  std::string out;
  for (const auto& m : d) {
    if (!out.empty()) out += ", ";
    out += m.key;
    if (auto item = std::get_if<sf::Item>(&m.value)) {
      if (auto b = std::get_if<bool>(&item->value); b && *b) {
        writeParams(out, item->params);
        continue;
      }
      out += '=';
      writeItem(out, *item);
    } else {
      const auto& list = std::get<sf::InnerList>(m.value);
      out += "=(";
      for (std::size_t i = 0; i < list.items.size(); ++i) {
        if (i) out += ' ';
        writeItem(out, list.items[i]);
      }
      out += ')';
      writeParams(out, list.params);
    }
  }
  return out;
}

bool validKey(const std::string& k) {
  if (k.empty() || !((k[0] >= 'a' && k[0] <= 'z') || k[0] == '*')) return false;
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '*';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);

  auto dict = sf::parseDictionary(value);
  auto verdict = vq::http::parseDigestField(value);
  if (!dict) {
    VQ_FUZZ_CHECK(verdict.kind == vq::http::DigestField::Kind::Bad, value);
  } else {
    for (std::size_t i = 0; i < dict->size(); ++i) {
      VQ_FUZZ_CHECK(validKey((*dict)[i].key), value);
      for (std::size_t j = 0; j < i; ++j) VQ_FUZZ_CHECK((*dict)[i].key != (*dict)[j].key, value);
    }
    std::string written = writeDictionary(*dict);
    auto again = sf::parseDictionary(written);
    VQ_FUZZ_CHECK(again.has_value(), written);
    VQ_FUZZ_CHECK(*again == *dict, written);

    const sf::Bytes* sha = nullptr;
    bool member = false;
    for (const auto& m : *dict) {
      if (m.key != "sha-256") continue;
      member = true;
      if (auto item = std::get_if<sf::Item>(&m.value)) sha = std::get_if<sf::Bytes>(&item->value);
    }
    using Kind = vq::http::DigestField::Kind;
    if (!member) {
      VQ_FUZZ_CHECK(verdict.kind == Kind::Absent, value);
    } else if (sha && sha->data.size() == 32) {
      VQ_FUZZ_CHECK(verdict.kind == Kind::Sha256, value);
      VQ_FUZZ_CHECK(std::string(verdict.sha256.begin(), verdict.sha256.end()) == sha->data, value);
    } else {
      VQ_FUZZ_CHECK(verdict.kind == Kind::Bad, value);
    }
  }

  if (auto key = vq::http::parseIdempotencyKey(value)) {
    VQ_FUZZ_CHECK(!key->empty() && key->size() <= vq::http::kMaxIdempotencyKey, value);
    std::string_view trimmed = value;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    if (trimmed.front() != '"') VQ_FUZZ_CHECK(*key == trimmed, value);
  }
  return 0;
}
