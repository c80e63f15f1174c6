/*
 * Checks that a result built from a value or an error reports which it holds.
 */
#include <gtest/gtest.h>
#include "core/result.hpp"

TEST(Result, CarriesValueOrError) {
  bv::Result<int> a = 3;
  bv::Result<int> b = bv::err("boom");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 3);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.message(), "boom");
  bv::Status s = bv::err("x");
  EXPECT_FALSE(s.ok());
}
