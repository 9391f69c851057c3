// The block output of cvrqueue: what it is given comes out whole and in
// order, standard error stays behind what came before it, and an exit()
// in the middle of a listing still prints what was gathered.
#include "CvqBlockOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

void put(PrinterObj& out, const std::string& text) { out.dprintfx(new string(text.c_str())); }

// A stream appending to path.
FILE* append_to(const std::string& path) { return fopen(path.c_str(), "a"); }

TEST(CvqBlockOutput, TextsComeOutWholeAndInOrderOncePastTheBlockOrFlushed) {
  TempDir dir("cvqblock");
  std::string path = dir.file("out");
  FILE* fp = append_to(path);
  ASSERT_NE(fp, nullptr);
  std::string all;
  {
    CvqBlockOutput out(fp);
    put(out, "first line\n");
    put(out, "100% of the second\n");
    all = "first line\n100% of the second\n";
    EXPECT_EQ(read_file(path), "") << "small texts wait for the block";
    out.flushPrint();
    EXPECT_EQ(read_file(path), all);

    // One block's worth goes out without a flush, none of it cut.
    std::string line(99, 'x');
    line += '\n';
    size_t lines = CvqBlockOutput::kBlockBytes / line.size() + 1;
    for (size_t i = 0; i < lines; ++i) {
      put(out, line);
      all += line;
    }
    EXPECT_EQ(read_file(path), all);
    put(out, "last\n");
    all += "last\n";
  }
  EXPECT_EQ(read_file(path), all) << "the rest goes out when the output goes";
  fclose(fp);
}

TEST(CvqBlockOutput, StandardErrorFollowsWhatStandardOutputHolds) {
  TempDir dir("cvqblock");
  std::string path = dir.file("both");
  // Standard output and standard error into one file, as a terminal or
  // "2>&1" shows them.
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(file, 0);
  fflush(stderr);
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(file, 2), 2);
  FILE* fp = fdopen(dup(file), "a");
  close(file);
  {
    CvqBlockOutput out(fp);
    CvqStderrAfterOutput err;
    put(out, "row 1\n");
    put(err, "an error\n");
    put(out, "row 2\n");
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  fclose(fp);
  EXPECT_EQ(read_file(path), "row 1\nan error\nrow 2\n");
}

TEST(CvqBlockOutput, ExitPrintsWhatWasGathered) {
  TempDir dir("cvqblock");
  std::string path = dir.file("out");
  EXPECT_EXIT(
      {
        FILE* fp = append_to(path);
        if (!fp) _exit(9);
        auto* out = new CvqBlockOutput(fp);
        put(*out, "gathered before the exit\n");
        exit(1);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(path), "gathered before the exit\n");
}

}  // namespace
