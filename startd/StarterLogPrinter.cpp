/*
 * Folds the log each starter process wrote into one shared file and keeps that file's printer in
 * step with the configuration. configure() opens a new file without the mutex, then swaps printer,
 * file and path in together under it. merge() copies printer and path under the same mutex and
 * works on the copies once it is released, so a merge that overlaps a swap finishes on the printer
 * it began with.
 */
#include "StarterLogPrinter.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/CvCluster.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void StarterLogPrinter::configure(const CvCluster* cluster) {
  DaemonLog log;
  if (cluster) {
    log._file_name = cluster->copy_string(CV_VarStarterLog);
    log._debug_flags = cluster->copy_string(CV_VarStarterDebug);
    log._max = cluster->get_int(CV_VarMaxStarterLog);
    log._truncate = cluster->get_int(CV_VarTruncStarterLogOnOpen);
  }
  if (log._max < 0) log._max = 0;
  DebugFlags flags = parse_debug_flags(log._debug_flags.c_str());
  // Declared ahead of the lock guards, so the replaced handles are let go after the mutex is
  // released, on the early return too.
  Ref<Printer> old;
  Ref<PrinterToFile> old_file;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (log._file_name.empty()) {
      old = std::move(printer_);
      old_file = std::move(file_);
      path_ = string();
      return;
    }
    if (printer_ && path_ == log._file_name && file_->is_open()) {
      // The same file keeps its one destination, a new limit included: a
      // second one on the file would write, after the first one's rotation,
      // into what is then L.old, and its own rotation would unlink it.
      file_->set_max_size(log._max);
      printer_->set_debug_flags(flags);
      return;
    }
    // Emptied only when the daemon first opens this log, not at a re-read.
    if (path_ == log._file_name) log._truncate = 0;
  }
  Ref<PrinterToFile> file(PrinterToFile::open_private(log._file_name.c_str(), log._truncate != 0, log._max),
                          nullptr);
  Ref<Printer> fresh;
  if (file) {
    fresh = Ref<Printer>(new CvPrinter(file.get(), 1), nullptr);
    fresh->set_debug_flags(flags);
  } else {
    dprintfx(D_ALWAYS, "Cannot open starter log %s, errno = %d.\n", log._file_name.c_str(), errno);
  }
  std::lock_guard<std::mutex> g(lock_);
  old = std::move(printer_);
  old_file = std::move(file_);
  printer_ = std::move(fresh);
  file_ = std::move(file);
  // Set even when the open failed: printer_ is null then, so the next configure() with this name
  // tries the open again.
  path_ = log._file_name;
}

string StarterLogPrinter::path() {
  std::lock_guard<std::mutex> g(lock_);
  return path_;
}

void StarterLogPrinter::merge(int pid) {
  if (pid <= 0) return;
  Ref<Printer> printer;
  string log;
  {
    std::lock_guard<std::mutex> g(lock_);
    printer = printer_;
    log = path_;
  }
  if (!printer) return;
  string base = string::format("%s.%d", log.c_str(), pid);
  // The rotated file holds the older messages, so it goes first: for pid 4711, L.4711.old and then
  // L.4711.
  merge_file(printer, log, base + ".old", 1);
  merge_file(printer, log, base, 10);
}

void StarterLogPrinter::merge_file(const Ref<Printer>& printer, const string& log, const string& name,
                                   int tries) {
  for (int tried = 1; tried <= tries; ++tried) {
    // No wait before the first try, so ten tries sleep nine times, about 900 ms at most.
    if (tried > 1) {
      Thread::BlockingSection waiting;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (access(name.c_str(), F_OK) != 0) {
      dprintfx(D_FULLDEBUG, "Log file %s does not exist, cannot merge with %s. Retry count = %d\n",
               name.c_str(), log.c_str(), tried);
      continue;
    }
    dprintfx(D_FULLDEBUG, "Initiating merge of starter log %s with %s.\n", name.c_str(), log.c_str());
    // Removed only after a complete copy; a failed copy keeps the file and is not tried again, as
    // only a missing file is.
    if (printer->dcopy(name.c_str()) == 0)
      unlink(name.c_str());
    else
      dprintfx(D_ALWAYS, "Cannot merge starter log %s, errno = %d.\n", name.c_str(), errno);
    return;
  }
}
