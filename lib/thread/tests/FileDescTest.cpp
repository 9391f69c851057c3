/*
 * Exercises FileDesc against real files and pipes, covering failed opens, close-on-exec, end of
 * file and use after close.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "thread/FileDesc.h"

TEST(FileDescTest, OpenFailureAnswersNullWithErrno) {
  errno = 0;
  EXPECT_EQ(FileDesc::open("/nonexistent-dir/corva/file", O_RDONLY), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileDescTest, WrittenFileReadsBackAndDescriptorsAreCloseOnExec) {
  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/corva-fd-XXXXXX";
  int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  close(tmp);
  FileDesc* w = FileDesc::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(fcntl(w->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(w->write("abc", 3), 3);
  delete w;
  FileDesc* r = FileDesc::open(path, O_RDONLY);
  ASSERT_NE(r, nullptr);
  // Zeroed and larger than the three bytes read, so the text is terminated when made into a
  // string.
  char buf[8] = {};
  EXPECT_EQ(r->read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_EQ(r->read(buf, sizeof buf), 0);
  EXPECT_EQ(r->close(), 0);
  // Closing again still answers 0; the descriptor is then -1 and reads fail.
  EXPECT_EQ(r->close(), 0);
  EXPECT_EQ(r->fd(), -1);
  EXPECT_EQ(r->read(buf, 1), -1);
  delete r;
  unlink(path);
}

TEST(FileDescTest, PipeCarriesBytesFromWriteEndToReadEnd) {
  FileDesc* p[2];
  ASSERT_EQ(FileDesc::pipe(p), 0);
  EXPECT_NE(fcntl(p[0]->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(p[1]->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(p[1]->write("hi", 2), 2);
  // Closes the only write end, so the second read below meets end of file instead of blocking.
  delete p[1];
  char buf[4] = {};
  EXPECT_EQ(p[0]->read(buf, sizeof buf), 2);
  EXPECT_EQ(p[0]->read(buf, sizeof buf), 0);
  delete p[0];
}
