// Equality of values, with the float rule that is relative to the left operand.

#include <vqvalue/vqvalue.hxx>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VQ::VQValue;

struct FloatCase {
  float left;
  float right;
  bool equal;
};

class FloatEquality : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatEquality, FollowsTheLeftOperandRule) {
  const FloatCase& c = GetParam();
  EXPECT_EQ(VQValue(c.left) == VQValue(c.right), c.equal)
      << c.left << " == " << c.right << " should be " << (c.equal ? "true" : "false");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatEquality,
    ::testing::Values(FloatCase{3.5f, 3.50003f, true},    // relative difference below 1e-4
                      FloatCase{3.5f, 3.5004f, false},    // above it
                      FloatCase{-3.5f, -3.50003f, true},  // negative left operand
                      FloatCase{0.0f, 1e-17f, true},      // near zero: absolute rule
                      FloatCase{0.0f, 1e-15f, false},
                      FloatCase{1e-13f, 0.0f,
                                false},  // left below 1e-12: absolute, 1e-13 not < 1e-16
                      FloatCase{1e-11f, 0.0f, false},   // left above it: relative, |1| not < 1e-4
                      FloatCase{1.0f, 1.0001f, false},  // quotient rounds to about 1.00017e-4
                      FloatCase{NAN, NAN, false}, FloatCase{NAN, 0.0f, false}));

TEST(FloatEquality, IsNotSymmetric) {
  // The difference is just above 1e-4 of the left value and just below 1e-4
  // of the right one.
  const VQValue smaller(1.00006604f);
  const VQValue larger(1.00016606f);
  EXPECT_FALSE(smaller == larger);
  EXPECT_TRUE(larger == smaller);
}

TEST(ValueEquality, ByType) {
  VQValue objectA;
  objectA.decodeB64Object("AAAA");
  VQValue objectB;
  objectB.decodeB64Object("////");
  EXPECT_TRUE(objectA == objectB) << "Objects compare equal whatever their bytes";
  EXPECT_TRUE(VQValue() == VQValue());
  EXPECT_FALSE(VQValue(1) == VQValue(1.0f)) << "different types never compare equal";
  EXPECT_FALSE(VQValue(true) == VQValue(1));
  EXPECT_TRUE(VQValue("a") == VQValue("a"));
  EXPECT_FALSE(VQValue("a") == VQValue("b"));

  VQValue binaryA;
  binaryA.setBinary("\x01\x02", 2);
  VQValue binaryB;
  binaryB.setBinary("\x01\x03", 2);
  EXPECT_FALSE(binaryA == binaryB);
  binaryB.setBinary("\x01\x02", 2);
  EXPECT_TRUE(binaryA == binaryB);
}

TEST(ValueEquality, ArraysCompareElementwiseInOrder) {
  VQValue a;
  a.arrayPush(VQValue(1));
  a.arrayPush(VQValue(3.5f));
  VQValue b;
  b.arrayPush(VQValue(1));
  b.arrayPush(VQValue(3.50003f));
  EXPECT_TRUE(a == b);
  b.arrayPush(VQValue());
  EXPECT_FALSE(a == b) << "sizes differ";
  VQValue reversed;
  reversed.arrayPush(VQValue(3.5f));
  reversed.arrayPush(VQValue(1));
  EXPECT_FALSE(a == reversed);
}

}  // namespace
