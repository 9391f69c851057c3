// LineBuffer gathers bytes as they arrive and hands out whole lines (without
// their newline). So that a writer that never ends a line cannot make the
// buffer grow without bound, a line longer than the limit is handed out in
// pieces: each piece but the last holds exactly `limit` bytes and is handed
// out with ends_line false once a byte beyond it arrives; the last piece
// (possibly empty only when the line itself is empty) comes with ends_line
// true at the newline. The pieces of a line joined are the line, byte for
// byte. finish() hands out what is left after the last newline as a last
// line; cut() ends a line that is out in pieces where it stands (what is
// gathered goes out as its last piece), the bytes after it making a line of
// their own. One user at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class LineBuffer {
 public:
  static constexpr size_t kMaxLine = 65536;
  // How long a line that is out in pieces may hold back the lines of other
  // writers that wait to be relayed; after that it is cut.
  static constexpr int kHoldMs = 1000;
  using Sink = std::function<void(const std::string& text, bool ends_line)>;

  explicit LineBuffer(size_t limit = kMaxLine) : limit_(limit) {}
  void feed(const char* data, size_t n, const Sink& sink);
  void finish(const Sink& sink);
  // Only while midLine(): the gathered bytes go out with ends_line true.
  void cut(const Sink& sink);
  // A piece of a line went out and the line has not ended yet.
  bool midLine() const { return mid_line_; }

 private:
  size_t limit_;
  std::string pending_;
  bool mid_line_ = false;
};
