// FuzzFileDesc is the connection a fuzz target hands a stream: reads take the
// fuzzer's input from the front and answer 0 once it is used up; writes are
// counted and dropped, so that what a handler answers never comes back to it
// as more request. fd() is -1.
//
// Ownership: the input stays the caller's and must outlive the descriptor
// (the stream that is given the descriptor deletes it). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "thread/FileDesc.h"

class FuzzFileDesc : public FileDesc {
 public:
  FuzzFileDesc(const uint8_t* data, size_t size) : FileDesc(-1), data_(data), size_(size) {}

  ssize_t read(void* buf, size_t n) override {
    size_t left = size_ - pos_;
    if (n > left) n = left;
    if (n) memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void*, size_t n) override {
    written_ += n;
    return static_cast<ssize_t>(n);
  }

  size_t consumed() const { return pos_; }
  size_t written() const { return written_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t written_ = 0;
};
