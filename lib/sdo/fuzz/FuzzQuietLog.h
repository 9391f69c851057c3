// The framework's log lines of a fuzz target, formatted as a daemon formats
// them (hostile texts go through every format) and written to /dev/null, so
// that the fuzzer's own output stays readable and fast. Sanitizer reports
// still reach standard error. Call once, before the first input; the printer
// stays the default for the life of the process.
#pragma once

#include "util/Debug.h"
#include "util/Printer.h"

inline void fuzz_quiet_log() {
  auto* p = new Printer(new PrinterToFile("/dev/null", "a"), 0);
  p->set_debug_flags(D_FULLDEBUG | D_TRANSACTION | D_COMMAND_TRACE | D_NETWORK);
  Printer::setDefPrinter(p);
}
