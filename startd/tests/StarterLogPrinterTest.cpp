// The starter log printer: a gone starter's private logs appended to the
// starter log and removed, the log's size limit and rotation, its
// truncation on the daemon's first open only, and a log that a link in
// its place never redirects, and a new size limit that a merge under way
// shares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "StarterLogPrinter.h"
#include "config/CvCluster.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

class StarterLogPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { log = dir.file("StarterLog"); }

  void configure(int max_size = 0, int truncate = 0, const std::string& name = "") {
    cluster.set_string(CV_VarStarterLog, (name.empty() ? log : name).c_str());
    cluster.set_int(CV_VarMaxStarterLog, max_size);
    cluster.set_int(CV_VarTruncStarterLogOnOpen, truncate);
    printer.configure(&cluster);
  }
  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  TempDir dir;
  std::string log;
  CvCluster cluster;
  StarterLogPrinter printer;
};

TEST_F(StarterLogPrinterTest, MergeAppendsTheRotatedThenTheCurrentFileAndRemovesThem) {
  write(log, "before\n");
  configure();
  write(log + ".4242.old", "older\n");
  write(log + ".4242", "newer\n");
  write(log + ".77", "another starter\n");
  printer.merge(4242);
  EXPECT_EQ(read_file(log), "before\nolder\nnewer\n");
  EXPECT_FALSE(exists(log + ".4242.old"));
  EXPECT_FALSE(exists(log + ".4242"));
  EXPECT_TRUE(exists(log + ".77")) << "only the starter named";
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StarterLogPrinterTest, NothingIsMergedWithoutALogOrForABadPid) {
  write(log + ".5", "five\n");
  printer.configure(nullptr);
  printer.merge(5);
  EXPECT_TRUE(exists(log + ".5"));
  configure();
  for (int pid : {0, -5}) printer.merge(pid);
  EXPECT_TRUE(exists(log + ".5"));
  EXPECT_EQ(read_file(log), "");
}

TEST_F(StarterLogPrinterTest, ALogPastItsLimitIsRotatedToOld) {
  configure(64);
  const std::string line(40, 'x');
  write(log + ".1", line + "\n");
  printer.merge(1);
  EXPECT_FALSE(exists(log + ".old")) << "41 bytes: below the limit";
  write(log + ".2", line + "\n");
  printer.merge(2);
  EXPECT_EQ(read_file(log + ".old"), line + "\n" + line + "\n");
  EXPECT_EQ(read_file(log), "");
  write(log + ".3", "after\n");
  printer.merge(3);
  EXPECT_EQ(read_file(log), "after\n");
}

TEST_F(StarterLogPrinterTest, TruncatedOnTheFirstOpenOnlyNotAtARereadOfTheSameLog) {
  write(log, "from the last run\n");
  configure(0, 1);
  EXPECT_EQ(read_file(log), "");
  write(log + ".1", "one\n");
  printer.merge(1);
  configure(0, 1);
  EXPECT_EQ(read_file(log), "one\n") << "a re-read keeps what this daemon merged";
  configure(1000, 1);
  EXPECT_EQ(read_file(log), "one\n") << "a new limit does not empty the log";
  std::string other = dir.file("OtherStarterLog");
  write(other, "old text\n");
  configure(0, 1, other);
  EXPECT_EQ(read_file(other), "") << "a log of another name is a first open";
  EXPECT_EQ(printer.path(), string(other.c_str()));
}

// A symbolic link at L is never followed: not when L is opened, not when a
// rotation creates L afresh. For the second, the link is also L.old (a hard
// link to the same link), so the rotation's rename changes nothing and the
// link stands where L is created again, as one put there just after the
// rename would.
TEST_F(StarterLogPrinterTest, ALinkAtTheLogIsNeverFollowed) {
  const std::string target = dir.file("target");
  const std::string kept = "not the daemon's\n";
  write(target, kept);
  ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
  configure();
  write(log + ".1", "past the limit\n");
  printer.merge(1);
  EXPECT_TRUE(exists(log + ".1")) << "nothing merged through a link";
  EXPECT_EQ(read_file(target), kept);

  ASSERT_EQ(unlink(log.c_str()), 0);
  configure(8);
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
  ASSERT_EQ(link(log.c_str(), (log + ".old").c_str()), 0);
  printer.merge(1);
  EXPECT_EQ(read_file(target), kept) << "the rotation created L through the link";
  write(log + ".2", "two\n");
  printer.merge(2);
  EXPECT_TRUE(exists(log + ".2")) << "the log stays shut after a refused rotation";
  EXPECT_EQ(read_file(target), kept);

  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(unlink((log + ".old").c_str()), 0);
  configure(8);
  printer.merge(2);
  EXPECT_EQ(read_file(log), "two\n") << "a re-read opens the shut log again";
  EXPECT_FALSE(exists(log + ".2"));
}

TEST_F(StarterLogPrinterTest, TheLogAndItsRotationAreNotWritableByOthersWhateverTheUmask) {
  struct Umask {
    mode_t saved = umask(0);
    ~Umask() { umask(saved); }
  } open_umask;
  configure(8);
  write(log + ".1", "past the limit\n");
  printer.merge(1);
  for (const std::string& path : {log + ".old", log}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << path;
  }
}

// A re-read that changes only the limit while a merge is under way: the
// merge in flight and those after it write into one file, so the log's
// rotation keeps every line in L or L.old. The first starter's file is a
// pipe, so its merge holds the printer it began with, waiting at the
// pipe's open, until the test has re-read the configuration and writes it.
TEST_F(StarterLogPrinterTest, ANewLimitWhileAMergeIsUnderWayLosesNoLine) {
  CaptureLog captured(D_ALWAYS | D_FULLDEBUG);
  auto line = [](int n) {
    std::string text = "line " + std::to_string(n);
    text.resize(99, '.');
    return text + "\n";
  };
  configure(64);
  const std::string pipe = log + ".1";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::thread merging([this] { printer.merge(1); });
  bool began = eventually(
      [&] { return captured.text().find("Initiating merge of starter log " + pipe) != std::string::npos; });
  if (began) configure(1000);
  int fd = -1;
  bool opened = eventually([&] {
    fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  if (!opened) fd = open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // lets a waiting merge go on
  if (fd >= 0) {
    if (opened) {
      EXPECT_EQ(::write(fd, line(1).data(), 100), 100);
    }
    close(fd);
  }
  merging.join();
  ASSERT_TRUE(began && opened) << "the merge did not wait at the pipe";

  std::string merged = line(1);
  for (int n = 2; n <= 10; ++n) {
    write(log + "." + std::to_string(n), line(n));
    printer.merge(n);
    merged += line(n);
  }
  EXPECT_TRUE(exists(log + ".old")) << "1000 bytes: rotated once";
  EXPECT_EQ(read_file(log + ".old") + read_file(log), merged);
}

}  // namespace
