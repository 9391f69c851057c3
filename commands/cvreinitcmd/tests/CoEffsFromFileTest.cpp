// The coefficient file: what it reads, what it refuses (with the line), and
// that a fifo in the directory does not hang the reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CoEffsFromFile.h"
#include "job/CvCoEfficients.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Blank lines, whole-line and trailing # comments, and blanks around the colon and the commas must
// not disturb the values. The vectors are parallel: index 1 in each belongs to the 1800000 line.
TEST(CoEffsFromFile, ReadsFrequencyLinesCommentsAndTheVersion) {
  TempDir dir("einitfile");
  write_file(dir.file("c"),
             "# measured on node1\n"
             "version = 1\n"
             "\n"
             "2400000:1.5,-2,0,3.25e-2,4,5   # the nominal one\n"
             " 1800000 : 1 , 2 , 0 , 3 , 4 , 5\n");
  CoEffsFromFile f;
  ASSERT_EQ(f.ReadCoefficientsFromFile(dir.file("c").c_str()), 0) << f.energy_err_reason.c_str();
  EXPECT_TRUE(f.coeff_from_file);
  EXPECT_STREQ(f.energy_versions.c_str(), "1");
  EXPECT_EQ(f.frequencies, (std::vector<int>{2400000, 1800000}));
  EXPECT_EQ(f.factor_a, (std::vector<double>{1.5, 1}));
  EXPECT_EQ(f.factor_b, (std::vector<double>{-2, 2}));
  EXPECT_EQ(f.factor_d, (std::vector<double>{3.25e-2, 3}));
  EXPECT_EQ(f.factor_f, (std::vector<double>{5, 5}));

  // The set is addressed by coefficient first and frequency second, so coeff(3, 0) is the fourth
  // coefficient (d) of 2400000, 3.25e-2.
  CvCoEfficients set;
  ASSERT_EQ(f.VecToCoEfficients(set), 0);
  ASSERT_EQ(set.size(), 2);
  EXPECT_EQ(set.frequency[1], 1800000);
  EXPECT_DOUBLE_EQ(set.coeff(0, 0), 1.5);
  EXPECT_DOUBLE_EQ(set.coeff(3, 0), 3.25e-2);
}

TEST(CoEffsFromFile, RefusesWhatIsNoCoefficientFile) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "no frequency"},
      {"comments only", "# nothing\n\n", "no frequency"},
      {"five coefficients", "2400000:1,2,3,4,5\n", "line 1: not six coefficients"},
      {"seven coefficients", "2400000:1,2,3,4,5,6,7\n", "line 1: not six coefficients"},
      {"no frequency", "1,2,3,4,5,6\n", "line 1: no \"<frequency>"},
      {"zero frequency", "0:1,2,3,4,5,6\n", "line 1: the frequency is not a positive integer"},
      {"huge frequency", "99999999999:1,2,3,4,5,6\n", "the frequency is not a positive integer"},
      {"word as coefficient", "# x\n2400000:1,2,x,4,5,6\n", "line 2: coefficient c is not a number"},
      {"empty coefficient", "2400000:1,2,,4,5,6\n", "coefficient c is not a number"},
      {"frequency twice", "2400000:1,2,3,4,5,6\n2400000:1,2,3,4,5,6\n",
       "line 2: the frequency 2400000 is given twice"},
      {"unknown version", "version = 2\n2400000:1,2,3,4,5,6\n", "version \"2\" of the format is not known"},
      {"late version", "2400000:1,2,3,4,5,6\nversion = 1\n", "before the first frequency"},
      {"long line", "2400000:1,2,3,4,5," + std::string(1100, '6') + "\n",
       "line 1: longer than 1023 characters"},
      {"long last line", "# x\n2400000:1,2,3,4,5," + std::string(1100, '6'),
       "line 2: longer than 1023 characters"},
      {"NUL byte", "2400000:1,2,3,4,5,6" + std::string(1, '\0') + "1\n", "line 1: not a text line"},
      {"NUL byte in a later line", "# x\n" + std::string(1, '\0') + "\n", "line 2: not a text line"},
  };
  TempDir dir("einitfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("c"), c.text);
    // A fresh reader per case, so that neither a reason nor a frequency can be left over from the
    // case before.
    CoEffsFromFile f;
    EXPECT_EQ(f.ReadCoefficientsFromFile(dir.file("c").c_str()), -1);
    EXPECT_NE(std::string(f.energy_err_reason.c_str()).find(c.reason), std::string::npos)
        << f.energy_err_reason.c_str();
    // A refusal leaves nothing half read. In "frequency twice" the first line is good and only the
    // second fails, yet no frequency may remain, and the conversion to a set must fail as well.
    EXPECT_FALSE(f.coeff_from_file);
    EXPECT_TRUE(f.frequencies.empty());
    CvCoEfficients set;
    EXPECT_EQ(f.VecToCoEfficients(set), -1);
  }
}

// The longest line is kMaxLine bytes without its line end, also as the
// last line of a file without one.
TEST(CoEffsFromFile, ALineOfTheLongestLengthIsRead) {
  TempDir dir("einitfile");
  std::string line = "2400000:1,2,3,4,5,6";
  // The entry itself takes 19 bytes; blanks fill the rest up to exactly kMaxLine. They trail the
  // sixth coefficient, where the reader has to ignore them, so only the length is put to the test.
  line += std::string(CoEffsFromFile::kMaxLine - line.size(), ' ');
  for (const std::string& text : {line + "\n", "# x\n" + line}) {
    write_file(dir.file("c"), text);
    CoEffsFromFile f;
    EXPECT_EQ(f.ReadCoefficientsFromFile(dir.file("c").c_str()), 0) << f.energy_err_reason.c_str();
    EXPECT_EQ(f.frequencies, (std::vector<int>{2400000}));
  }
}

TEST(CoEffsFromFile, OnlyRegularFilesAreRead) {
  TempDir dir("einitfile");
  // No process opens the write end, so a reader that opened the fifo in blocking mode would wait
  // forever and this test would hang instead of failing.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  for (const char* name : {"fifo", "sub", "missing"}) {
    SCOPED_TRACE(name);
    CoEffsFromFile f;
    EXPECT_EQ(f.ReadCoefficientsFromFile(dir.file(name).c_str()), -1);
    // A path that cannot be read gives a reason just as a bad line does; callers can print it
    // without telling the two apart.
    EXPECT_FALSE(f.energy_err_reason.empty());
  }
}

}  // namespace
