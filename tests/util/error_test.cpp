/*
 * Checks that context added to an error becomes its outermost layer: to_string() joins the layers
 * with ": " from newest to oldest, message() gives the newest one alone and root() the first
 * failure, while a successful result keeps its value.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace zp {
namespace {

Result<int> inner() { return fail("Connection refused"); }

TEST(Error, ChainPrintsOutermostFirst) {
  auto r = with_context(inner(), "failed to bind SIP socket");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to bind SIP socket: Connection refused");
  EXPECT_EQ(r.error().message(), "failed to bind SIP socket");
  EXPECT_EQ(r.error().root(), "Connection refused");
  Error e = std::move(r.error()).context("start");
  EXPECT_EQ(e.to_string(), "start: failed to bind SIP socket: Connection refused");
  EXPECT_EQ(with_context(Result<int>(3), "x").value(), 3);
}

}  // namespace
}  // namespace zp
