/*
 * Copies a file through one buffer of kPiece bytes, so memory use does not grow with the file.
 * Each direction sets the stream's direction, passes the length first and then loops until bytes_
 * reaches it, so after a failure bytes_ still tells how much was moved. The sender ends and
 * flushes the record; the receiver stops after the last piece without skipping to the next record.
 */
#include "sdo/NetFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sdo/CvStream.h"
#include "thread/FileDesc.h"

int64_t NetFile::send() {
  bytes_ = 0;
  struct stat st;
  off_t here = lseek(fd_->fd(), 0, SEEK_CUR);
  if (fstat(fd_->fd(), &st) != 0 || here < 0) return -1;
  int64_t length = static_cast<int64_t>(st.st_size) - here;
  stream_->encode();
  if (!stream_->route(length)) {
    errno = EPROTO;
    return -1;
  }
  std::vector<char> buf(kPiece);
  while (bytes_ < length) {
    // A length of 150000 goes out in pieces of 65536, 65536 and 18928 bytes.
    int want = static_cast<int>(length - bytes_ < kPiece ? length - bytes_ : kPiece);
    ssize_t n = fd_->read(buf.data(), static_cast<size_t>(want));
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under us
      return -1;
    }
    char* p = buf.data();
    int len = static_cast<int>(n);
    if (!stream_->route_bytes(p, len)) {
      errno = EPROTO;
      return -1;
    }
    bytes_ += n;
  }
  if (!stream_->endofrecord(1)) {
    errno = EPROTO;
    return -1;
  }
  return bytes_;
}

int64_t NetFile::receive() {
  bytes_ = 0;
  int64_t length = -1;
  stream_->decode();
  if (!stream_->route(length) || length < 0 || length > maxSize()) {
    errno = EPROTO;
    return -1;
  }
  std::vector<char> buf(kPiece);
  while (bytes_ < length) {
    // The piece's count is checked before anything is read into memory.
    u_int len = 0;
    // An empty piece is refused because it would never bring the loop nearer its end.
    if (!xdr_u_int(stream_->stream, &len) || len == 0 || len > static_cast<u_int>(kPiece) ||
        static_cast<int64_t>(len) > length - bytes_ ||
        !NetStream::get_opaque(stream_->stream, buf.data(), len)) {
      errno = EPROTO;
      return -1;
    }
    u_int off = 0;
    while (off < len) {
      ssize_t n = fd_->write(buf.data() + off, static_cast<size_t>(len - off));
      if (n <= 0) return -1;
      off += static_cast<u_int>(n);
    }
    bytes_ += len;
  }
  return bytes_;
}
