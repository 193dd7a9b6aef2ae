/*
 * Checks that an Array mixing Int and Float dumps compactly as [1, 2.5].
 */
#include <vqvalue/vqvalue.hxx>
#include <vqvalue/vqxml.hxx>

#include <gtest/gtest.h>

TEST(ValueBuild, CompactDumpOfMixedArray) {
  VQ::VQValue v;
  v.arrayPush(VQ::VQValue(1));
  v.arrayPush(VQ::VQValue(2.5f));
  EXPECT_EQ(v.toCompactString(), "[1, 2.5]");
}
