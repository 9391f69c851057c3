// BufferFileDesc is a FileDesc over an in-memory byte buffer, so that a
// CvStream can encode objects into memory (job buffers, machine records,
// spool records) and decode them back. Writes append; reads consume from the
// front. fd() is -1. Not thread-safe.
#pragma once

#include <string>

#include "thread/FileDesc.h"

class BufferFileDesc : public FileDesc {
 public:
  BufferFileDesc() : FileDesc(-1) {}
  explicit BufferFileDesc(std::string bytes) : FileDesc(-1), bytes_(std::move(bytes)) {}

  ssize_t read(void* buf, size_t n) override;
  ssize_t write(const void* buf, size_t n) override;

  const std::string& bytes() const { return bytes_; }
  // Bytes not yet read.
  size_t remaining() const { return bytes_.size() - pos_; }
  void reset(std::string bytes) {
    bytes_ = std::move(bytes);
    pos_ = 0;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};
