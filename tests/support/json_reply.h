#pragma once
// Reading a reply's JSON body in a test: a body that is not JSON fails the test and reads as null.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace vq::test {

inline json::Value parsed(const std::string& body) {
  auto v = json::parseOnly(body);
  EXPECT_TRUE(v) << body;
  return v ? *v : json::Value();
}

// Any reply with a body: a client's response or a call through the front.
template <class Reply>
requires requires(const Reply& r) { r.body; }
json::Value parsed(const Reply& r) { return parsed(r.body); }

}  // namespace vq::test
