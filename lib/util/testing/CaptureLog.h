// Test helper: installs a default printer writing into a temporary file with
// the given debug categories, and gives back what was written. The previous
// default printer is restored when the helper goes.
//
// Threads of the code under test may log at any time, also while text() or
// clear() runs and after the helper has gone: text() reads the file through
// a descriptor of its own, so the position where the printer writes is never
// moved (a rewind under a writer would let it overwrite what is there), and
// the printer's stream is closed by the printer itself once the last thread
// that still holds it has let it go. text() and clear() are for the test's
// own thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "util/Printer.h"
#include "util/Ref.h"

class CaptureLog {
 public:
  explicit CaptureLog(DebugFlags categories)
      : old_(Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr)) {
    FILE* fp = tmpfile();
    read_fd_ = fp ? fcntl(fileno(fp), F_DUPFD_CLOEXEC, 0) : -1;
    printer_ = new CvPrinter(new OwnedFile(fp), 1);
    printer_->set_debug_flags(categories);
    Printer::setDefPrinter(printer_);
  }
  ~CaptureLog() {
    Printer::setDefPrinter(old_.get());
    old_.reset();
    if (read_fd_ >= 0) close(read_fd_);
  }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // What was written since the helper began (or since the last clear()).
  // The printer flushes after every message.
  std::string text() const {
    struct stat st {};
    if (read_fd_ < 0 || fstat(read_fd_, &st) != 0 || st.st_size <= start_) return std::string();
    std::string out(static_cast<size_t>(st.st_size - start_), '\0');
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = pread(read_fd_, &out[got], out.size() - got, start_ + static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // Forgets what was written so far: text() starts after it.
  void clear() {
    struct stat st {};
    if (read_fd_ >= 0 && fstat(read_fd_, &st) == 0) start_ = st.st_size;
  }
  Printer* printer() { return printer_; }

 private:
  // The printer's destination: closes its stream when the printer lets it go.
  class OwnedFile : public PrinterToFile {
   public:
    explicit OwnedFile(FILE* fp) : PrinterToFile(fp, "capture", 1), fp_(fp) {}
    ~OwnedFile() override {
      if (fp_) fclose(fp_);
    }

   private:
    FILE* fp_;
  };

  Ref<Printer> old_;
  int read_fd_ = -1;
  off_t start_ = 0;
  CvPrinter* printer_;
};
