// The seed corpora of the fuzz targets are checked in beside each target
// (<folder>/fuzz/corpus/<target>/) and made by the target itself, with the
// framework's own encoders: run a target with CVR_FUZZ_WRITE_SEEDS set to a
// directory and it writes its seeds there and exits, e.g.
//   CVR_FUZZ_WRITE_SEEDS=lib/sdo/fuzz/corpus/NetFileReceiveFuzz \
//     build-asan/lib/NetFileReceiveFuzz
// Seeds are written only when asked; a failure to write one ends the
// process with status 1.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"

using FuzzSeeds = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

// The bytes that fill() encodes on a record stream, each record ended.
inline std::string fuzz_record_bytes(const std::function<bool(CvStream&)>& fill) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  if (!fill(s)) {
    fprintf(stderr, "fuzz seeds: a seed could not be encoded\n");
    exit(1);
  }
  return buf->bytes();
}

// What NetFile::send puts on the stream for a file of these bytes; false
// when it could not be sent.
inline bool fuzz_send_file(CvStream& s, const std::string& bytes) {
  int fd = memfd_create("fuzz-seed", MFD_CLOEXEC);
  if (fd < 0) return false;
  FileDesc in(fd);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0)
    return false;
  NetFile f(&in, &s, string("seed"));
  return f.send() == static_cast<int64_t>(bytes.size());
}

// Writes the seeds that make() builds when CVR_FUZZ_WRITE_SEEDS is set, and
// then exits; returns at once otherwise.
inline void fuzz_write_seeds_if_asked(const std::function<FuzzSeeds()>& make) {
  const char* dir = getenv("CVR_FUZZ_WRITE_SEEDS");
  if (!dir || !*dir) return;
  for (const auto& [name, bytes] : make()) {
    std::string path = std::string(dir) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
      fprintf(stderr, "fuzz seeds: cannot write %s\n", path.c_str());
      exit(1);
    }
    printf("fuzz seeds: %s (%zu bytes)\n", path.c_str(), bytes.size());
  }
  exit(0);
}
