// An idle one-machine cluster keeps its logs for news: no line may come
// back about once a second. The cluster comes up, is left alone for a
// while, and every log line written meanwhile is counted with its header
// (time, process and thread) cut off and every number in it made one, so
// that a line differing only in a counter, a port or a descriptor counts
// as the same line.
//
// Meanwhile every daemon port is probed once a second as the cluster
// script's readiness checks do (connect, then close at once): a probe is no
// news either.
//
// CORVA_IDLE_LOG_SECONDS sets how long the cluster idles (default 60, to
// keep CI short; at 300 it is the five minutes a first user leaves it).
// A line seen more than once per three seconds on average fails the test.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/cluster/ClusterFixture.h"

namespace {

int idle_seconds() {
  const char* v = getenv("CORVA_IDLE_LOG_SECONDS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 60;
}

// "MM/DD/YYYY HH:MM:SS.mmm [pid:tid] " starts a line a daemon logs.
std::string without_header(const std::string& line) {
  size_t close = line.find("] ");
  bool header = line.size() > 26 && line[2] == '/' && line[5] == '/' && line[10] == ' ' && line[24] == '[' &&
                close != std::string::npos;
  return header ? line.substr(close + 2) : line;
}

std::string numbers_as_one(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isdigit(static_cast<unsigned char>(text[i]))) {
      out += '#';
      while (i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

class IdleCluster : public OneMachineCluster {
 protected:
  // What a first user sees: every daemon logs as it does by default.
  std::string debugConfig() const override { return ""; }
  // Every log file of the cluster with its size now.
  std::map<std::string, size_t> log_sizes() const {
    std::map<std::string, size_t> sizes;
    if (DIR* d = opendir(dir.file("log").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
          sizes[e->d_name] = read_file(dir.file(std::string("log/") + e->d_name)).size();
      closedir(d);
    }
    return sizes;
  }
};

TEST_F(IdleCluster, NoLogLineComesBackEverySecond) {
  const int seconds = idle_seconds();
  const int limit = seconds / 3;
  std::map<std::string, size_t> before = log_sizes();
  // The idle time is what is measured: the loop only ends it early when the
  // cluster falls over.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto next_probe = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end && !ended(master)) {
    if (std::chrono::steady_clock::now() >= next_probe) {
      for (const char* p : {"MASTER_STREAM_PORT", "SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT",
                            "CENTRAL_MANAGER_STREAM_PORT", "RESOURCE_MANAGER_STREAM_PORT"})
        listening(ports[p]);
      next_probe += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(ended(master)) << "the master ended while the cluster idled";

  std::map<std::string, int> counts;  // "<file>: <line>" -> times
  for (auto& [file, size] : log_sizes()) {
    std::string text = read_file(dir.file("log/" + file));
    size_t from = before.count(file) && before[file] <= text.size() ? before[file] : 0;
    std::istringstream in(text.substr(from));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) counts[file + ": " + numbers_as_one(without_header(line))]++;
  }
  std::vector<std::pair<int, std::string>> noisy;
  for (auto& [line, n] : counts)
    if (n > limit) noisy.emplace_back(n, line);
  std::sort(noisy.rbegin(), noisy.rend());
  std::ostringstream report;
  for (auto& [n, line] : noisy) report << n << " times in " << seconds << " s: " << line << "\n";
  EXPECT_TRUE(noisy.empty()) << "lines that repeat about once a second (more than " << limit << " times):\n"
                             << report.str();
}

}  // namespace
