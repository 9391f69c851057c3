// The directory scan of -l: machines' files grouped, checked and averaged;
// threading modes, names that are no coefficient files, unreadable files and
// disagreeing or differently shaped files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CoeffDirectory.h"
#include "job/CvCoEfficients.h"
#include "tests/EnvGuard.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// The third coefficient is 0 at both frequencies, so identical files are compared against a range
// of zero width around 0 and still have to agree.
const char* const kNode =
    "2400000:1.5,2,0,3.25,4,5\n"
    "1800000:1,2,0,3,4,5\n";

// Every test gets its own empty directory. The result and the list of bad machines are members, so
// they carry over from one analyze() to the next within a test.
class CoeffDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // Unset, so that the default factor 0.1 applies and a value in the caller's environment cannot
    // shift the tolerance these tests calculate with.
    env.set("ERROR_PERCENT", nullptr);
  }
  void put(const std::string& name, const std::string& text) { write_file(dir.file(name), text); }
  int analyze() {
    // Counted anew for each scan; modes seen by an earlier scan cannot make a later one look
    // mixed.
    ThreadingModeCount modes;
    return analyzeCoeffDir(dir.path().c_str(), result, bad, modes);
  }

  TempDir dir{"einitdir"};
  EnvGuard env;
  CvCoEfficients result;
  std::vector<std::string> bad;
};

TEST_F(CoeffDirectory, TwoIdenticalFilesFormOneSetAndAreAveraged) {
  put("coeff.st.node1", kNode);
  put("coeff.st.node2", kNode);
  ASSERT_EQ(analyze(), 0);
  EXPECT_TRUE(bad.empty());
  ASSERT_EQ(result.size(), 2);
  EXPECT_EQ(result.frequency, (std::vector<int>{2400000, 1800000}));
  EXPECT_DOUBLE_EQ(result.coeff(0, 0), 1.5);
  EXPECT_DOUBLE_EQ(result.coeff(2, 0), 0);
  EXPECT_DOUBLE_EQ(result.coeff(3, 0), 3.25);
  EXPECT_DOUBLE_EQ(result.coeff(5, 1), 5);
}

TEST_F(CoeffDirectory, MachinesWithinTheToleranceAgree) {
  // a = 0.1 and 0.1001: the half-width (0.0001 / 0.1) × 0.1 = 0.0001 covers
  // both around their average 0.10005.
  put("coeff.ht.a", "2400000:0.1,1,1,1,1,1\n");
  put("coeff.ht.b", "2400000:0.1001,1,1,1,1,1\n");
  ASSERT_EQ(analyze(), 0);
  ASSERT_EQ(result.size(), 1);
  EXPECT_DOUBLE_EQ(result.coeff(0, 0), 0.10005);
  // The half-width is relative to the smaller value: for two sets of
  // equal weight it covers them only while that value is at most twice
  // the factor.
  put("coeff.ht.a", "2400000:0.3,1,1,1,1,1\n");
  // Here the half-width is (0.0001 / 0.3) × 0.1, about 0.000033, while each value lies 0.00005
  // from the average 0.30005, so both machines fall out.
  put("coeff.ht.b", "2400000:0.3001,1,1,1,1,1\n");
  // Emptied so that the names compared below can come from the second scan only.
  bad.clear();
  EXPECT_EQ(analyze(), -2);
  EXPECT_EQ(bad, (std::vector<std::string>{"a", "b"}));
}

// All three are named, not just node3. The average of a is (1.5 + 1.5 + 1.9) / 3, about 1.633, and
// the half-width (0.4 / 1.5) × 0.1, about 0.027, so 1.5 lies outside the range as well as 1.9.
TEST_F(CoeffDirectory, ADisagreeingMachineIsNamedAndNothingIsAveraged) {
  put("coeff.st.node1", kNode);
  put("coeff.st.node2", kNode);
  put("coeff.st.node3", "2400000:1.9,2,0,3.25,4,5\n1800000:1,2,0,3,4,5\n");
  EXPECT_EQ(analyze(), -2);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(bad, (std::vector<std::string>{"node1", "node2", "node3"}));
}

// node2 lacks 1800000, which node1 has. It alone is named, with the same -2 as for disagreeing
// values.
TEST_F(CoeffDirectory, FilesWithOtherFrequenciesAreNamedNotRead) {
  put("coeff.st.node1", kNode);
  put("coeff.st.node2", "2400000:1.5,2,0,3.25,4,5\n");
  EXPECT_EQ(analyze(), -2);
  EXPECT_EQ(bad, (std::vector<std::string>{"node2"}));
  EXPECT_TRUE(result.empty());
}

// Mixed modes answer -1, not the -2 of disagreeing machines, although both files hold the same
// coefficients.
TEST_F(CoeffDirectory, MixedThreadingModesStopTheScan) {
  put("coeff.st.node1", kNode);
  put("coeff.ht.node2", kNode);
  CaptureLog log(0);
  EXPECT_EQ(analyze(), -1);
  EXPECT_NE(log.text().find("ERROR: The threading mode is not same in the cluster! Please check!\n"),
            std::string::npos);
  EXPECT_TRUE(result.empty());
}

// Two kinds of file are passed over with different warnings: names that do not fit, among them
// "coeff.st." with no machine after the last dot, and a fitting name whose text is refused.
// Neither makes the scan fail while usable files remain.
TEST_F(CoeffDirectory, OtherNamesAreSkippedAndUnreadableFilesLeftOut) {
  put("coeff.st.node1", kNode);
  put("coeff.st.node2", kNode);
  put("coeff.xx.node3", "junk");
  put("notes.txt", "junk");
  put("coeff.st.", kNode);
  put("coeff.st.broken", "2400000:1,2\n");
  CaptureLog log(0);
  ASSERT_EQ(analyze(), 0);
  std::string text = log.text();
  for (const char* name : {"coeff.xx.node3", "notes.txt", "coeff.st."})
    EXPECT_NE(text.find(std::string("WARN: ") + name + " is not an energy coefficients file!\n"),
              std::string::npos)
        << name;
  EXPECT_NE(text.find("WARN: coeff.st.broken is left out:"), std::string::npos) << text;
  EXPECT_EQ(result.size(), 2);
}

TEST_F(CoeffDirectory, NoUsableFileAndNoDirectory) {
  EXPECT_EQ(analyze(), 0) << "an empty directory";
  EXPECT_TRUE(result.empty());
  // The name fits but the text does not parse. A scan that found candidates and could use none
  // fails, whereas the empty directory above is no error.
  put("coeff.st.broken", "nothing\n");
  EXPECT_EQ(analyze(), -1) << "only an unreadable file";
  EXPECT_TRUE(result.empty());
  ThreadingModeCount modes;
  CaptureLog log(0);
  EXPECT_EQ(analyzeCoeffDir(dir.file("missing").c_str(), result, bad, modes), -1);
  EXPECT_NE(log.text().find("Error: bad coefficinets directory name " + dir.file("missing") + "\n"),
            std::string::npos);
}

}  // namespace
