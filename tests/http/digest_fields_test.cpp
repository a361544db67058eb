#include "http/digest_fields.h"

#include <gtest/gtest.h>

#include "base/hex.h"

using vq::http::DigestField;

namespace {

// SHA-256 of "abc" in the two forms the fields use.
constexpr const char* kAbcB64 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr const char* kAbcHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string abc(const std::string& before = "", const std::string& after = "") {
  return before + "sha-256=:" + kAbcB64 + ":" + after;
}

}  // namespace

TEST(DigestFields, Sha256MemberOfADictionary) {
  struct Case {
    std::string value;
    DigestField::Kind kind;
  };
  using K = DigestField::Kind;
  const std::string noPad = std::string(kAbcB64).substr(0, 43);
  const Case cases[] = {
      {abc(), K::Sha256},
      {"  " + abc("", "  "), K::Sha256},                        // spaces around the whole value
      {abc("", ";p=1;q"), K::Sha256},                           // parameters are ignored
      {abc("md5=:AAAA:, "), K::Sha256},                         // other algorithms beside it
      {abc("unixsum=30, id-sha-256=:AAAA:,\t"), K::Sha256},     // OWS after a comma may hold a tab
      {"sha-256=:" + noPad + ":", K::Sha256},                   // "=" padding may be missing
      {"sha-256=:AAAA:, " + abc(), K::Sha256},                  // a key given twice: the later value
      {"", K::Absent},                                          // the empty Dictionary
      {"sha-512=:" + std::string(86, 'A') + "==:", K::Absent},  // no sha-256 member: ignored
      {"unixsum=30", K::Absent},
      {"sha-256", K::Bad},                                                  // a bare key is true, not bytes
      {"sha-256=:AAAA:", K::Bad},                                           // 3 bytes, not 32
      {"sha-256=:" + std::string(kAbcB64) + "AAAA:", K::Bad},               // 35 bytes
      {"sha-256=\"" + std::string(kAbcB64) + "\"", K::Bad},                 // a string, not bytes
      {"sha-256=(:" + std::string(kAbcB64) + ":)", K::Bad},                 // an inner list
      {"sha-256=" + std::string(kAbcHex), K::Bad},                          // hex is not a Byte Sequence
      {"SHA-256=:" + std::string(kAbcB64) + ":", K::Bad},                   // keys are lowercase
      {"sha-256=:" + std::string(kAbcB64), K::Bad},                         // no closing colon
      {"sha-256=:ungW*v48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:", K::Bad},  // outside the alphabet
      {"sha-256=:ung=Wv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0:", K::Bad},   // "=" in the middle
      {abc("", ","), K::Bad},                                               // a trailing comma
      {abc("", " x"), K::Bad},                                              // something after the member
      {abc("", ";"), K::Bad},                                               // a parameter without a key
      {abc(",,"), K::Bad},
      {abc("\t"), K::Bad},                       // only spaces may lead the value
      {abc("md5=:\xc3\xa9:, "), K::Bad},         // not ASCII
      {"a=1.2345, " + abc(), K::Bad},            // more than three fractional digits
      {"a=1234567890123456, " + abc(), K::Bad},  // more than fifteen digits
      {"a=\"x\\y\", " + abc(), K::Bad},          // an escape other than \" and \\.
      {"a=?2, " + abc(), K::Bad},
      {"a=(1 2, " + abc(), K::Bad},  // an inner list left open
  };
  for (const auto& c : cases) {
    DigestField d = vq::http::parseDigestField(c.value);
    EXPECT_EQ(d.kind, c.kind) << c.value;
    if (c.kind == K::Sha256 && d.kind == K::Sha256) {
      EXPECT_EQ(vq::hexLower(d.sha256.data(), 32), kAbcHex) << c.value;
    }
  }
}

TEST(DigestFields, StructuredValuesOfEveryKind) {
  namespace sf = vq::http::sf;
  auto d = sf::parseDictionary(R"(a=1, b=-2.5;x, c="q\"s", d=tok/x:y, e=?0, f=:YWJj:, g=(1 "two";p=?1 *z);l, h)");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 8u);
  auto item = [&](std::size_t i) { return std::get<sf::Item>((*d)[i].value); };
  EXPECT_EQ(std::get<std::int64_t>(item(0).value), 1);
  EXPECT_EQ(std::get<sf::Decimal>(item(1).value).thousandths, -2500);
  EXPECT_EQ(item(1).params.at(0).key, "x");
  EXPECT_EQ(std::get<std::string>(item(2).value), "q\"s");
  EXPECT_EQ(std::get<sf::Token>(item(3).value).text, "tok/x:y");
  EXPECT_EQ(std::get<bool>(item(4).value), false);
  EXPECT_EQ(std::get<sf::Bytes>(item(5).value).data, "abc");
  auto list = std::get<sf::InnerList>((*d)[6].value);
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(std::get<std::string>(list.items[1].value), "two");
  EXPECT_EQ(list.params.at(0).key, "l");
  EXPECT_EQ(std::get<bool>(item(7).value), true);  // a bare key
}

TEST(DigestFields, IdempotencyKeys) {
  struct Case {
    std::string value;
    std::optional<std::string> key;
  };
  const std::string page = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"\"" + page + "\"", page},
      {page, page},                   // a bare token
      {" \"" + page + "\"\t", page},  // spaces around the value
      {"\"a key\"", "a key"},         // an sf-string may hold spaces
      {"\"k\\\"q\"", "k\"q"},
      {"\"k\";p=1", "k"},  // parameters of the item are ignored
      {"abc-123_~!", "abc-123_~!"},
      {std::string(128, 'k'), std::string(128, 'k')},
      {"\"" + std::string(128, 'k') + "\"", std::string(128, 'k')},
      {std::string(129, 'k'), std::nullopt},  // longer than a key is kept
      {"\"" + std::string(129, 'k') + "\"", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"a b", std::nullopt},  // two keys from two lines joined with ", "
      {"k1, k2", std::nullopt},
      {"\"open", std::nullopt},
      {"\"x\" y", std::nullopt},
      {"k\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vq::http::parseIdempotencyKey(c.value), c.key) << c.value;
}

TEST(DigestFields, FieldLinesAreJoinedBeforeParsing) {
  vq::http::Headers h;
  EXPECT_EQ(vq::http::digestOf(h, "Content-Digest").kind, DigestField::Kind::Absent);
  EXPECT_FALSE(vq::http::idempotencyKeyOf(h).present);
  h.add("content-digest", "md5=:AAAA:");
  h.add("Content-Digest", abc());
  EXPECT_EQ(vq::http::combinedField(h, "Content-Digest"), "md5=:AAAA:, " + abc());
  EXPECT_EQ(vq::http::digestOf(h, "Content-Digest").kind, DigestField::Kind::Sha256);
  // A key given on two lines names no single job.
  h.add("Idempotency-Key", "\"a\"");
  h.add("Idempotency-Key", "\"b\"");
  auto key = vq::http::idempotencyKeyOf(h);
  EXPECT_TRUE(key.present);
  EXPECT_FALSE(key.valid);
}
