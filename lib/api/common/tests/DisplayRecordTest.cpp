/*
 * Checks how a DISPLAY_RECORD lays out one column of a text table: fitting a field to the width,
 * drawing the separator under a title and widening the column for longer data. The sign of the
 * width selects the mode: positive cuts and pads, negative only pads, and zero leaves the field as
 * it is. Each test takes its record from column() and varies the width.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/common/DisplayRecord.h"

namespace {

// Title and message numbers are fixed; the tests differ only in the width.
DISPLAY_RECORD column(int width) {
  DISPLAY_RECORD r;
  set_disp_rec(&r, "Owner", 14, 7, width);
  return r;
}

TEST(DisplayRecordTest, SetStoresTheFourValues) {
  DISPLAY_RECORD r = column(-10);
  EXPECT_STREQ("Owner", r.title);
  EXPECT_EQ(14, r.title_set_number);
  EXPECT_EQ(7, r.title_msg_number);
  EXPECT_EQ(-10, r.width);
}

TEST(DisplayRecordTest, PrintWithWidthFitsTheField) {
  struct Case {
    int width;
    const char* field;
    int adjust;
    const char* want;
  } cases[] = {
      {8, "abcdefghij", LEFT_ADJUSTED, "abcdefgh"},     // cut at width
      {8, "abc", LEFT_ADJUSTED, "abc     "},            // padded after
      {8, "abc", RIGHT_ADJUSTED, "     abc"},           // padded before
      {-8, "abcdefghij", LEFT_ADJUSTED, "abcdefghij"},  // never cut
      {-8, "abc", LEFT_ADJUSTED, "abc     "},
      {-8, "abc", RIGHT_ADJUSTED, "     abc"},
      {0, "abc", LEFT_ADJUSTED, "abc"},  // unchanged
      {0, "abc", RIGHT_ADJUSTED, "abc"},
      {3, "", LEFT_ADJUSTED, "   "},
      {3, nullptr, RIGHT_ADJUSTED, "   "},  // null is empty
      {4, "100%", LEFT_ADJUSTED, "100%"},   // the field is no format
  };
  for (const Case& c : cases) {
    DISPLAY_RECORD r = column(c.width);
    // Starts with text so that a call that appended instead of replacing would show. The append
    // variant below is checked for the opposite.
    string buf("old contents");
    print_with_width(buf, &r, c.field, c.adjust);
    EXPECT_STREQ(c.want, buf.c_str()) << "width " << c.width << " field " << (c.field ? c.field : "(null)");
    // A row built in one buffer gets the same field after what it holds.
    std::string row("row|");
    append_with_width(row, &r, c.field, c.adjust);
    EXPECT_EQ(std::string("row|") + c.want, row) << "width " << c.width;
  }
}

// The width counts repeats of the whole separator, not characters: 3 with "=+" gives six
// characters. The sign is ignored, and 0 still gives one.
TEST(DisplayRecordTest, SeparatorRepeatsAtLeastOnce) {
  struct Case {
    int width;
    const char* sep;
    const char* want;
  } cases[] = {
      {-5, "-", "-----"},
      {5, "-", "-----"},
      {0, "-", "-"},
      {3, "=+", "=+=+=+"},
  };
  for (const Case& c : cases) {
    DISPLAY_RECORD r = column(c.width);
    string buf("x");
    print_separator(buf, &r, c.sep);
    EXPECT_STREQ(c.want, buf.c_str()) << "width " << c.width;
  }
}

// Magnitudes are compared and the larger one is kept with the sign of the old width: -10 with 14
// gives -14, and 10 with -3 stays 10. A width of 0 counts as positive, so -5 makes it 5.
TEST(DisplayRecordTest, ResizeGrowsAndKeepsTheSign) {
  struct Case {
    int width;
    int new_width;
    int want;
  } cases[] = {
      {10, -3, 10}, {10, 12, 12}, {-10, 14, -14}, {-10, -4, -10}, {0, 5, 5}, {0, -5, 5}, {-1, 0, -1},
  };
  for (const Case& c : cases) {
    DISPLAY_RECORD r = column(c.width);
    resize_disp_rec(&r, c.new_width);
    EXPECT_EQ(c.want, r.width) << c.width << " by " << c.new_width;
  }
}

// The overload for a field uses the text's length as the new width. "fourteen chars" has 14
// characters, so -10 becomes -14; a null field counts as length 0 and changes nothing.
TEST(DisplayRecordTest, ResizeByFieldUsesItsLength) {
  struct Case {
    int width;
    const char* field;
    int want;
  } cases[] = {
      {-10, "fourteen chars", -14}, {10, "short", 10}, {2, "abc", 3}, {0, "", 0}, {-3, nullptr, -3},
  };
  for (const Case& c : cases) {
    DISPLAY_RECORD r = column(c.width);
    resize_disp_rec(&r, c.field);
    EXPECT_EQ(c.want, r.width) << c.width;
  }
}

}  // namespace
