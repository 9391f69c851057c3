// The standard output of cvrqueue gathered into large blocks. A listing of a
// large queue prints a line (or a field) per dprintfx call; written and
// flushed one by one they cost a system call each. CvqBlockOutput is the
// destination of the output printer: it appends every text to one block and
// writes the block to its FILE (and flushes it) when it passes kBlockBytes,
// when flushPrint() is called, before anything is written to standard error
// through CvqStderrAfterOutput, at exit() and when it is destroyed. The bytes
// and their order on standard output are those of the texts as they came;
// standard error still sees every earlier line of standard output first.
//
// Ownership: reference counted as every PrinterObj; the FILE is not owned.
// At most one CvqBlockOutput lives at a time (the program's one output
// printer); it registers itself for the flush at exit().
// Thread safety: appends and writes are serialised by the destination's lock;
// the live output is published through an atomic pointer, cleared before
// the output goes (the program releases it after its last listing).
// Failure results: a failed write is dropped as the per-line destination
// drops it; dprintfx answers the bytes taken.
#pragma once

#include <cstdio>
#include <string>

#include "util/Printer.h"

class CvqBlockOutput : public PrinterObj {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  explicit CvqBlockOutput(FILE* fp);
  ~CvqBlockOutput() override;
  CvqBlockOutput(const CvqBlockOutput&) = delete;
  CvqBlockOutput& operator=(const CvqBlockOutput&) = delete;

  int dprintfx(string* text) override;
  const char* getName() const override { return "stdout"; }
  void flushPrint() override;

  // Writes out what the live block output holds (none: nothing to do).
  static void flushLive();

 private:
  void write_locked();

  FILE* fp_;
  std::string block_;
};

// Standard error for a program whose standard output is a CvqBlockOutput:
// every text is written after what standard output holds.
class CvqStderrAfterOutput : public PrinterToStderr {
 public:
  int dprintfx(string* text) override;
};
