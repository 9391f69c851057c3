// Fuzz target: NetFile::receive, which takes the files a submitter or a
// daemon sends (executables, job command files, history files), must refuse
// any byte sequence that is not a whole transfer without crashing, leaking
// or writing more than the announced length, and a transfer it accepts
// writes exactly the bytes it counts. Files arrive one record after
// another, as a submission's executables do, so several are read in turn.
//
// Seeds (corpus/NetFileReceiveFuzz/, made by this target: see
// sdo/fuzz/FuzzSeeds.h): an empty file, a small one, and one of two pieces
// followed by a second file, as NetFile::send writes them (the two pieces
// written by hand).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "sdo/fuzz/FuzzFileDesc.h"
#include "sdo/fuzz/FuzzQuietLog.h"
#include "sdo/fuzz/FuzzSeeds.h"
#include "thread/FileDesc.h"

namespace {

constexpr int kFiles = 4;

// A file of 8 bytes in two pieces; send() would write one, but a receiver
// takes pieces of any size up to kPiece.
bool two_pieces(CvStream& s) {
  int64_t length = 8;
  char first[] = "hello", second[] = "abc";
  char* p = first;
  int n = 5;
  if (!s.route(length) || !s.route_bytes(p, n)) return false;
  p = second;
  n = 3;
  return s.route_bytes(p, n) && s.endofrecord(1);
}

FuzzSeeds seeds() {
  return {
      {"empty", fuzz_record_bytes([](CvStream& s) { return fuzz_send_file(s, ""); })},
      {"small", fuzz_record_bytes([](CvStream& s) { return fuzz_send_file(s, "#!/bin/sh\necho hello\n"); })},
      {"two-files",
       fuzz_record_bytes([&](CvStream& s) { return two_pieces(s) && fuzz_send_file(s, "second\n"); })},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  fuzz_write_seeds_if_asked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CvStream s(new FuzzFileDesc(data, size));
  for (int i = 0; i < kFiles; ++i) {
    if (i > 0) {
      s.decode();
      if (!s.skiprecord()) break;
    }
    FuzzFileDesc out(nullptr, 0);
    NetFile f(&out, &s, string("received"));
    int64_t n = f.receive();
    if (n < 0) break;
    if (static_cast<uint64_t>(n) != out.written() || n != f.bytes() || n > NetFile::maxSize()) {
      fprintf(stderr, "NetFile::receive answered %lld but wrote %zu bytes\n", static_cast<long long>(n),
              out.written());
      abort();
    }
  }
  return 0;
}
