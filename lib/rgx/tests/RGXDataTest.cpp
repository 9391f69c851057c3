/*
 * Checks the connectivity lookup inside and outside its table, plus two constants.
 */
#include <gtest/gtest.h>

#include "rgx/RGXData.h"

TEST(RGXDataTest, ConnectivityLettersHaveNoEntryForTheLastValue) {
  EXPECT_EQ(connectivity_letter(RGX_TORUS), "T");
  EXPECT_EQ(connectivity_letter(RGX_MESH), "M");
  EXPECT_EQ(connectivity_letter(RGX_EITHER), "E");
  // RGX_NAV lies just past the last index, -1 below the range.
  for (int v : {static_cast<int>(RGX_NAV), -1, 99}) EXPECT_EQ(connectivity_letter(v), "") << v;
  EXPECT_EQ(RGX_NODE_CONFIGURATION_DEFAULT, "QNKDefault");
  EXPECT_EQ(DIMENSION_STRINGS[4], "E");
}
