#pragma once
// The integrity fields of an upload request, read as structured field values (RFC 8941):
// Content-Digest and Repr-Digest (RFC 9530), of which the receiver takes the sha-256 member,
// and Idempotency-Key, the sender's name for one job.
//
// Pure text in, verdict out: no I/O, so a table of cases and a fuzz target cover every branch.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.h"

namespace vq::http {

namespace sf {

// A bare item of RFC 8941; a Byte Sequence keeps its decoded bytes, a Token its text.
struct Token {
  std::string text;
  bool operator==(const Token&) const = default;
};
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};
struct Decimal {
  std::int64_t thousandths = 0;  // the value times 1000: at most three fractional digits
  bool operator==(const Decimal&) const = default;
};
using BareItem = std::variant<std::int64_t, Decimal, std::string, Token, Bytes, bool>;

struct Parameter {
  std::string key;
  BareItem value;
  bool operator==(const Parameter&) const = default;
};

struct Item {
  BareItem value;
  std::vector<Parameter> params;
  bool operator==(const Item&) const = default;
};

struct InnerList {
  std::vector<Item> items;
  std::vector<Parameter> params;
  bool operator==(const InnerList&) const = default;
};

struct Member {
  std::string key;
  std::variant<Item, InnerList> value;
  bool operator==(const Member&) const = default;
};

// A Dictionary in the order its keys first appeared; a key given twice keeps its place and takes
// the later value, as the RFC's parsing algorithm does.
using Dictionary = std::vector<Member>;

// Parses a whole field value as a Dictionary; nullopt when it is not one. The empty value is an
// empty Dictionary.
std::optional<Dictionary> parseDictionary(std::string_view text);

// Parses a whole field value as one Item; nullopt when it is not one.
std::optional<Item> parseItem(std::string_view text);

}  // namespace sf

// What a digest field says about the sha-256 of its content.
struct DigestField {
  enum class Kind {
    Absent,  // no such field, or no sha-256 member (other algorithms are ignored, as RFC 9530 allows)
    Bad,     // not a Dictionary, or a sha-256 member that is not 32 bytes in a Byte Sequence
    Sha256,  // the digest is in `sha256`
  };
  Kind kind = Kind::Absent;
  std::array<std::uint8_t, 32> sha256{};
};

// Reads a Content-Digest or Repr-Digest value (several field lines already joined with ", ").
DigestField parseDigestField(std::string_view value);

// The field's lines joined with ", " as one value (RFC 9110 5.3); nullopt when there is none.
std::optional<std::string> combinedField(const Headers& headers, std::string_view name);

// The digest field of a request; absent when the request has none.
DigestField digestOf(const Headers& headers, std::string_view name);

// Longest Idempotency-Key taken: a key is kept in the receipts file for 30 days, so a sender may
// not make that file grow with keys of any length. The page's keys are 32 characters.
inline constexpr std::size_t kMaxIdempotencyKey = 128;

// The key of an Idempotency-Key value: an sf-string (its content), or a bare run of visible
// ASCII characters; 1 to kMaxIdempotencyKey characters either way. nullopt when the value is
// neither.
std::optional<std::string> parseIdempotencyKey(std::string_view value);

// What a request's Idempotency-Key says.
struct IdempotencyKey {
  bool present = false;
  bool valid = true;
  std::string key;
};
IdempotencyKey idempotencyKeyOf(const Headers& headers);

}  // namespace vq::http
