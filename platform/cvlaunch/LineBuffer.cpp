#include "LineBuffer.h"

void LineBuffer::feed(const char* data, size_t n, const Sink& sink) {
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\n') {
      sink(pending_);
      pending_.clear();
      continue;
    }
    pending_ += data[i];
    if (pending_.size() >= kMaxLine) {
      sink(pending_);
      pending_.clear();
    }
  }
}

void LineBuffer::finish(const Sink& sink) {
  if (!pending_.empty()) sink(pending_);
  pending_.clear();
}
