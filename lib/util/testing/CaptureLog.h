// Test helper: installs a default printer writing into a temporary file with
// the given debug categories, and gives back what was written. The previous
// default printer is restored when the helper goes.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

#include "util/Printer.h"
#include "util/Ref.h"

class CaptureLog {
 public:
  explicit CaptureLog(DebugFlags categories)
      : old_(Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr)), fp_(tmpfile()) {
    auto* obj = new PrinterToFile(fp_, "capture", 1);
    printer_ = new CvPrinter(obj, 1);
    printer_->set_debug_flags(categories);
    Printer::setDefPrinter(printer_);
  }
  ~CaptureLog() {
    Printer::setDefPrinter(old_.get());
    old_.reset();
    fclose(fp_);
  }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  std::string text() const {
    fflush(fp_);
    long end = ftell(fp_);
    std::string out(static_cast<size_t>(end), '\0');
    rewind(fp_);
    size_t n = fread(out.data(), 1, out.size(), fp_);
    out.resize(n);
    fseek(fp_, 0, SEEK_END);
    return out;
  }
  void clear() {
    fflush(fp_);
    if (ftruncate(fileno(fp_), 0) == 0) rewind(fp_);
  }
  Printer* printer() { return printer_; }

 private:
  Ref<Printer> old_;
  FILE* fp_;
  CvPrinter* printer_;
};
