#include "LineBuffer.h"

void LineBuffer::feed(const char* data, size_t n, const Sink& sink) {
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\n') {
      mid_line_ = false;
      sink(pending_, true);
      pending_.clear();
      continue;
    }
    if (pending_.size() >= limit_) {
      mid_line_ = true;
      sink(pending_, false);
      pending_.clear();
    }
    pending_ += data[i];
  }
}

void LineBuffer::finish(const Sink& sink) {
  mid_line_ = false;
  if (!pending_.empty()) sink(pending_, true);
  pending_.clear();
}

void LineBuffer::cut(const Sink& sink) {
  if (!mid_line_) return;
  mid_line_ = false;
  sink(pending_, true);
  pending_.clear();
}
