// FileDesc wraps one open file descriptor: the handle that pipes, files and
// the descriptor slots of a child process are passed around as.
//
// Ownership: a FileDesc owns its descriptor and closes it when it is closed
// or destroyed. Every descriptor it opens is close-on-exec, so programs that
// the process starts inherit only what their start request hands them.
// Failures: open answers null and pipe -1, with errno set; read and write
// answer -1 with errno set.
// Thread safety: one FileDesc is used by one thread at a time.
#pragma once

#include <sys/types.h>

class FileDesc {
 public:
  // Takes over fd (which may be -1: a closed handle).
  explicit FileDesc(int fd);
  virtual ~FileDesc();
  FileDesc(const FileDesc&) = delete;
  FileDesc& operator=(const FileDesc&) = delete;

  // open(2) with the given flags (O_CLOEXEC is added) and creation mode.
  // The caller deletes the result.
  static FileDesc* open(const char* path, int flags, int mode = 0);
  // Makes a pipe: pair[0] the read end, pair[1] the write end. Answers 0, or
  // -1 with both slots set to null. The caller deletes both ends.
  static int pipe(FileDesc* pair[2]);

  // At most n bytes; 0 at end of file. Interrupted calls are retried.
  virtual ssize_t read(void* buf, size_t n);
  // Writes all n bytes unless an error stops it; answers n, or -1.
  virtual ssize_t write(const void* buf, size_t n);
  // Closes the descriptor; later calls answer 0 and do nothing.
  int close();
  int fd() const { return fd_; }

 private:
  int fd_;
};
