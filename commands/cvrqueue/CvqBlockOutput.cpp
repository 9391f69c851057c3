/*
 * Appends texts under the lock to one block, which write_locked() passes to the FILE and empties.
 * A global atomic pointer names the live output, so the exit handler and the standard error
 * printer can flush it without holding a reference. Construction sets that pointer and destruction
 * clears it.
 */
#include "CvqBlockOutput.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The live block output, for the flush at exit() and before standard error
// (which another thread may write).
std::atomic<CvqBlockOutput*> g_live{nullptr};

void flush_at_exit() {
  CvqBlockOutput::flushLive();
}

}  // namespace

CvqBlockOutput::CvqBlockOutput(FILE* fp) : fp_(fp) {
  static bool registered = false;
  if (!registered) registered = atexit(flush_at_exit) == 0;
  block_.reserve(kBlockBytes);
  g_live.store(this, std::memory_order_release);
}

CvqBlockOutput::~CvqBlockOutput() {
  CvqBlockOutput* self = this;
  // Clears the pointer only if it still names this object; an output constructed later keeps its
  // place.
  g_live.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  flushPrint();
}

int CvqBlockOutput::dprintfx(string* text) {
  int n = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (text) {
      n = text->length();
      block_.append(text->c_str(), static_cast<size_t>(n));
      if (block_.size() >= kBlockBytes) write_locked();
    }
  }
  // The text belongs to this call and is freed after the lock is released; a null text counts as 0
  // bytes.
  delete text;
  return n;
}

void CvqBlockOutput::flushPrint() {
  std::lock_guard<std::mutex> g(lock_);
  write_locked();
}

void CvqBlockOutput::flushLive() {
  if (CvqBlockOutput* live = g_live.load(std::memory_order_acquire)) live->flushPrint();
}

void CvqBlockOutput::write_locked() {
  if (!fp_ || block_.empty()) return;
  fwrite(block_.data(), 1, block_.size(), fp_);
  fflush(fp_);
  block_.clear();
}

int CvqStderrAfterOutput::dprintfx(string* text) {
  CvqBlockOutput::flushLive();
  return PrinterToStderr::dprintfx(text);
}
