// StarterLogPrinter is the execution daemon's printer of the starter log L
// (the cluster's STARTER_LOG): each starter writes its messages to
// L.<pid> (L.<pid>.old after a rotation of its own), and when the starter
// is gone the daemon appends those files to L and removes them (merge).
// L is opened as the daemon's own log is: STARTER_DEBUG its categories,
// MAX_STARTER_LOG its size in bytes (0: no limit; past it L is renamed to
// L.old and begun again), TRUNC_STARTER_LOG_ON_OPEN (1: emptied when the
// daemon first opens it).
//
// configure() runs at every configuration read (Startd::init_log): L is
// opened again only when its name changed or it is not open (a refused
// rotation closes it); a new size limit is the open file's. A re-read of
// the same name never empties L. L is the daemon's private log
// (PrinterToFile::open_private): a symbolic link at L is refused, at the
// open and at every rotation, and L is never writable by others. A log
// that cannot be opened is logged; merges then leave the starters' files
// where they are.
//
// Thread-safety: any thread. The printer handles are guarded by an
// internal mutex held to copy them and, at a re-read of the same log, to
// hand the file its new limit (the file's own lock is taken under it,
// never the other way round); a merge copies under the file's lock (no
// two merges, nor a merge and a rotation, interleave). The waits between
// a merge's tries give the thread control up.
#pragma once

#include <mutex>

#include "util/Printer.h"
#include "util/Ref.h"
#include "util/String.h"

class CvCluster;

class StarterLogPrinter {
 public:
  StarterLogPrinter() = default;
  StarterLogPrinter(const StarterLogPrinter&) = delete;
  StarterLogPrinter& operator=(const StarterLogPrinter&) = delete;

  // (Re)opens L as cluster says (null or no STARTER_LOG: no starter log).
  void configure(const CvCluster* cluster);
  // Appends L.<pid>.old (one try), then L.<pid> (up to ten tries, 100 ms
  // apart: a starter that just ended may not have written it yet) to L and
  // removes each file merged. Nothing without a starter log or for a pid
  // not above 0.
  void merge(int pid);
  // L, or empty.
  string path();

 private:
  // Up to tries attempts at appending the file at name to L.
  void merge_file(const Ref<Printer>& printer, const string& log, const string& name, int tries);

  std::mutex lock_;
  Ref<Printer> printer_;     // writes into file_
  Ref<PrinterToFile> file_;  // L; null when it could not be opened
  string path_;
};
