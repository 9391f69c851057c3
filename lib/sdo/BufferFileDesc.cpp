/*
 * Moves bytes through memory: writes grow bytes_, while reads advance pos_ and come up short,
 * finally 0, at its end.
 */
#include "sdo/BufferFileDesc.h"

#include <cstring>

ssize_t BufferFileDesc::read(void* buf, size_t n) {
  size_t left = bytes_.size() - pos_;
  if (n > left) n = left;
  memcpy(buf, bytes_.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t BufferFileDesc::write(const void* buf, size_t n) {
  bytes_.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}
