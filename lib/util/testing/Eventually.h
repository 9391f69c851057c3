// Bounded waits for tests: eventually polls pred every 20 ms for at most ms
// and answers whether it came true; file_has waits for text to appear in a
// file (a daemon's log, say).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "util/testing/FileText.h"

inline bool eventually(const std::function<bool()>& pred, int ms = 10000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

inline bool file_has(const std::string& path, const std::string& text, int ms = 10000) {
  return eventually([&] { return read_file(path).find(text) != std::string::npos; }, ms);
}
