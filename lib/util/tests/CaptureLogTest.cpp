// The log capture of the tests while the code under test logs from threads
// of its own: no line is lost to a concurrent read, and a thread that still
// holds the printer when the capture goes writes into a file that is open.
#include "util/testing/CaptureLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/Debug.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CaptureLogTest, ReadsWhileThreadsLogLoseNoLine) {
  CaptureLog log(D_ALWAYS);
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &finished] {
      for (int i = 0; i < kLines; ++i) dprintfx(D_ALWAYS, "<w%d.%d>\n", t, i);
      ++finished;
    });
  // Read as often as possible while the writers write.
  size_t reads = 0;
  for (; finished.load() < kThreads; ++reads) (void)log.text();
  for (std::thread& w : writers) w.join();
  const std::string all = log.text();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "<w" + std::to_string(t) + "." + std::to_string(i) + ">\n";
      ASSERT_EQ(count(all, line), 1u) << line << " after " << reads << " reads";
    }
  // A clear forgets what came before, not what comes after.
  log.clear();
  dprintfx(D_ALWAYS, "after\n");
  EXPECT_EQ(log.text(), "after\n");
}

TEST(CaptureLogTest, APrinterHeldPastTheCaptureStillWrites) {
  Printer* held = nullptr;
  {
    CaptureLog log(D_ALWAYS);
    held = Printer::refDefPrinter();
    ASSERT_NE(held, nullptr);
  }
  held->write(D_ALWAYS, string("late line\n"));
  held->rel_ref();
}

}  // namespace
