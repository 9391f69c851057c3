// LineBuffer gathers bytes as they arrive and hands out whole lines (without
// their newline). A line longer than kMaxLine is handed out in pieces of
// that length, so that a writer that never ends a line cannot make the
// buffer grow without bound; finish() hands out what is left after the last
// newline as a last line. One user at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class LineBuffer {
 public:
  static constexpr size_t kMaxLine = 65536;
  using Sink = std::function<void(const std::string& line)>;

  void feed(const char* data, size_t n, const Sink& sink);
  void finish(const Sink& sink);

 private:
  std::string pending_;
};
