// NetFile moves one whole file over a transaction stream: the file's length
// as a 64-bit XDR integer, then its bytes in counted pieces of at most 64
// KiB, then the end of the record. The receiver reads the same inside the
// current record and writes the bytes to its file; it refuses a length above
// maxSize() (the sender is not trusted) and a piece that does not fit the
// announced length.
//
// Ownership: the descriptor and the stream stay the caller's. Not
// thread-safe: one transfer at a time on a stream.
// Failure results: send and receive answer the number of bytes moved, or -1
// (errno set for a file error, EPROTO for a stream error).
#pragma once

#include <cstdint>

#include "util/String.h"

class CvStream;
class FileDesc;

class NetFile {
 public:
  static constexpr int kPiece = 64 * 1024;

  NetFile(FileDesc* fd, CvStream* stream, const string& name) : fd_(fd), stream_(stream), name_(name) {}

  // Sends the descriptor's file from its current position to its end.
  int64_t send();
  // Receives a file into the descriptor.
  int64_t receive();

  int64_t bytes() const { return bytes_; }
  const string& name() const { return name_; }
  // The largest file a receiver accepts.
  static int64_t maxSize() { return int64_t(4) << 30; }

 private:
  FileDesc* fd_;
  CvStream* stream_;
  string name_;
  int64_t bytes_ = 0;
};
