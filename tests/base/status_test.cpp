/*
 * Checks that a StatusOr holds either a value or a non-empty reason for its absence, and that a
 * move-only value can be taken out.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Both returns convert implicitly: a failed Status becomes the reason, an int becomes the value.
vq::StatusOr<int> parseDigit(char c) {
  if (c < '0' || c > '9') return vq::Status::failure(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(StatusOr, CarriesTheValueOrTheReason) {
  auto seven = parseDigit('7');
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(*seven, 7);
  EXPECT_TRUE(seven.status().ok());
  EXPECT_EQ(seven.error(), "");

  auto letter = parseDigit('x');
  EXPECT_FALSE(letter.ok());
  EXPECT_EQ(letter.error(), "not a digit: x");
  EXPECT_FALSE(letter.status().ok());
}

TEST(StatusOr, ASuccessGivenAsAFailureStillFailsWithAReason) {
  // A value missing without a reason is a failure the user can still be told about.
  vq::StatusOr<std::string> missing = vq::Status::success();
  // No value was given, so even a success status counts as a failure, with the stand-by text
  // "failed".
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "failed");
  vq::StatusOr<std::string> empty = vq::Status::failure("");
  EXPECT_EQ(empty.error(), "failed");
}

TEST(StatusOr, HoldsAndGivesUpValuesThatOnlyMove) {
  vq::StatusOr<std::unique_ptr<int>> p = std::make_unique<int>(5);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(**p, 5);
  // A unique_ptr cannot be copied, so value() is called on an rvalue to hand over ownership.
  std::unique_ptr<int> taken = std::move(p).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 5);
}

}  // namespace
