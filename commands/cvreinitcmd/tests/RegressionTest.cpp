// The regression of -a: exact data give back the coefficients that made
// them; files of the wrong shape are refused with their result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EinitActions.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Seven points; y1 = 2·x1 + 3·x2 + 1 and y2 = -x1 + 0.5·x2 + 4.
std::string exact_data() {
  // x1 and x2 are not linear functions of each other, so the two slopes and the constant have a
  // single solution.
  const double x1[7] = {1, 2, 3, 4, 5, 6, 7};
  const double x2[7] = {3, 1, 4, 1, 5, 9, 2};
  std::string rows[4];
  for (int i = 0; i < 7; ++i) {
    const char* sep = i ? " " : "";
    // std::to_string writes six decimals; all values here are multiples of 0.5, so the text loses
    // nothing.
    rows[0] += sep + std::to_string(2 * x1[i] + 3 * x2[i] + 1);
    rows[1] += sep + std::to_string(-x1[i] + 0.5 * x2[i] + 4);
    rows[2] += sep + std::to_string(x1[i]);
    rows[3] += sep + std::to_string(x2[i]);
  }
  // The file's order is y1, y2, x1, x2, one line each with seven words.
  return rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\n" + rows[3] + "\n";
}

TEST(Regression, ExactDataGiveTheGeneratingCoefficients) {
  TempDir dir("einitreg");
  // The added newline makes an empty fifth line, which must be accepted; a fifth line with numbers
  // is refused with -3 below.
  write_file(dir.file("data"), exact_data() + "\n");
  std::vector<double> pres, tres;
  ASSERT_EQ(handle_optionA(dir.file("data").c_str(), pres, tres), 0);
  ASSERT_EQ(pres.size(), 3u);
  ASSERT_EQ(tres.size(), 3u);
  // Results come as the factor of x1, the factor of x2, then the constant.
  const double p[3] = {2, 3, 1}, t[3] = {-1, 0.5, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(pres[i], p[i], 1e-6) << i;
    EXPECT_NEAR(tres[i], t[i], 1e-6) << i;
  }
}

// The status tells the cause: -1 too few lines, -2 no file to open, -3 too many lines, -4 a
// malformed line. A malformed line wins over a short file, as the one-line cases show.
TEST(Regression, FilesOfTheWrongShapeAreRefused) {
  struct Case {
    const char* what;
    std::string text;  // null file: not written
    int rc;
  } cases[] = {
      {"five lines", exact_data() + "1 2 3 4 5 6 7\n", -3},
      {"six words", "1 2 3 4 5 6\n", -4},
      {"eight words", "1 2 3 4 5 6 7 8\n", -4},
      {"a word", "1 2 3 x 5 6 7\n", -4},
      {"a long line", std::string(1100, '1') + " 2 3 4 5 6 7\n", -4},
      {"two lines only", "1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n", -1},
  };
  TempDir dir("einitreg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("data"), c.text);
    std::vector<double> pres, tres;
    EXPECT_EQ(handle_optionA(dir.file("data").c_str(), pres, tres), c.rc);
    EXPECT_TRUE(tres.empty());
  }
  std::vector<double> pres, tres;
  EXPECT_EQ(handle_optionA(dir.file("missing").c_str(), pres, tres), -2);
}

}  // namespace
