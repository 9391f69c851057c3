// write_all writes the n bytes at p to fd, again after a short write or an
// interrupted call. Answers false when a write fails or writes nothing (errno
// tells why); what was written before stays written. Thread-safe as write(2)
// is.
#pragma once

#include <cstddef>

bool write_all(int fd, const char* p, size_t n);
