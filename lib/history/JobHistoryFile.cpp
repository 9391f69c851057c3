/*
 * Turns an ended step into one durable record. append() opens the file, installs a
 * HistoryFileTransaction, routes the step's Job through historyStream, syncs, and only then marks
 * the step as written. The stream and historyFd are two descriptors on one open file: record bytes
 * go through the stream, while size, sync and truncation go through historyFd. A failed write
 * switches A_ON off, cuts the file back, and is logged and mailed once the lock is free.
 * readRecord() is the way back and works on a stream of the caller's.
 */
#include "history/JobHistoryFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/LocalHost.h"
#include "history/HistoryFileTransaction.h"
#include "job/Job.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr DebugFlags kUsageCategories = 0x8000000000ULL | 0x20000000ULL;

// Microseconds are padded with zeros to six digits, so 5 seconds and 1200 microseconds read as
// 5.001200.
void usage_lines(const char* head, const Rusage& starter, const Rusage& step) {
  dprintfx(kUsageCategories,
           "%s\n starter stime = %6d.%6.6d, utime = %6d.%6.6d\n step stime = %6d.%6.6d, utime = %6d.%6.6d\n", head,
           static_cast<int>(starter._ru.ru_stime_sec), static_cast<int>(starter._ru.ru_stime_usec),
           static_cast<int>(starter._ru.ru_utime_sec), static_cast<int>(starter._ru.ru_utime_usec),
           static_cast<int>(step._ru.ru_stime_sec), static_cast<int>(step._ru.ru_stime_usec),
           static_cast<int>(step._ru.ru_utime_sec), static_cast<int>(step._ru.ru_utime_usec));
}
}  // namespace

JobHistoryFile::JobHistoryFile(const string& path, std::atomic<int>& acct_flags)
    : HistoryFile(path, acct_flags) {
  TracedLock g(lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "Job History File Lock");
  // While this constructor runs, the virtual call resolves to JobHistoryFile::open, so the stream
  // is set up along with the descriptor.
  open();
}

JobHistoryFile::~JobHistoryFile() {
  TracedLock g(lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "Job History File Lock");
  // The base destructor could no longer reach this class's close(), so the stream has to be
  // deleted from here.
  close();
}

void JobHistoryFile::open() {
  HistoryFile::open();
  if (!historyFd) return;
  // The stream owns a descriptor of its own on the same open file.
  int fd = dup(historyFd->fd());
  if (fd < 0) return;
  historyStream = new CvStream(new FileDesc(fd));
  historyStream->encode();
}

void JobHistoryFile::close() {
  delete historyStream;
  // The destructor calls close() again after cutBack() may have done so; the null pointer makes
  // that second delete harmless.
  historyStream = nullptr;
  HistoryFile::close();
}

int JobHistoryFile::append(Context* item) {
  const char* fn = "virtual int JobHistoryFile::append(Context*)";
  auto* step = dynamic_cast<Step*>(item);
  Job* job = step ? step->job() : nullptr;
  // Covers a null item, an item that is not a Step and a step outside a job. It returns before the
  // lock is taken and leaves the accounting flag as it is.
  if (!job) {
    dprintfx(D_ALWAYS, "%s: %s has no job; nothing is written to the history file.\n", fn,
             step ? step->id().c_str() : "no step");
    return 0;
  }
  display_step_usage(step);
  TracedLock g(lock, TracedLock::WRITE, fn, __LINE__, "History File Lock");
  open();
  auto* tx = new HistoryFileTransaction(step->id());
  // This reference keeps the transaction alive while it is installed; it is given back only after
  // the previous one is restored.
  int refs = tx->get_ref(fn);
  dprintfx(D_FULLDEBUG, "%s: Transaction[%p] reference count incremented to %d\n", fn, static_cast<void*>(tx), refs);
  // The previous transaction must be put back below, or later routing on this thread would still
  // drop steps by this step's id.
  TransAction* previous = set_current_route_transaction(tx);
  int err = 0;
  bool failed = false;
  int written = 0;
  // A size of -1 means unknown: cutBack() then truncates nothing and logs EBADF.
  off_t start = -1;
  if (!historyFd) {
    err = ENOENT;
    failed = true;
    accountingOff(A_ON);
  } else if (!historyStream) {
    dprintfx(D_ALWAYS, "%s: Failed to update job history file for job %s. historyStream = NULL.\n", fn,
             job->id().c_str());
  } else {
    struct stat st;
    // The size must be taken before routing starts. If the file has 5000 bytes and the record
    // fails after 4096 more, it is cut back to 5000.
    if (fstat(historyFd->fd(), &st) == 0) start = st.st_size;
    historyStream->routeFlag(kRouteWord);
    Element* e = job;
    // Cleared so that a failure below does not report an error left by some earlier call.
    errno = 0;
    // Both calls must succeed, since the tail of a record can still sit in the stream's buffer
    // until the record is ended.
    if (historyStream->route(e) && historyStream->endofrecord(1)) {
      written = 1;
    } else {
      err = errno;
      failed = true;
      accountingOff(A_ON);
    }
  }
  if (historyFd) {
    int sync_err = syncFile();
    // A sync error counts only for a record that was written; after a failed route, err keeps the
    // first cause.
    if (sync_err && written) {
      // A record that cannot be made durable is no record.
      err = sync_err;
      failed = true;
      written = 0;
      accountingOff(A_ON);
    }
    // The record stream writes each full block as it goes: a record that
    // failed part way (a full disk) is cut off again, or every later reader
    // would stop at its remains.
    if (failed) cutBack(start);
  }
  // Set after the sync, so the flag implies a record on disk. The record itself therefore carries
  // the flag as it was before.
  if (written) step->historyWritten(1);
  set_current_route_transaction(previous);
  // Kept for the log line, because rel_ref may delete the transaction.
  void* tx_address = tx;
  refs = tx->rel_ref(fn);
  dprintfx(D_FULLDEBUG, "%s: Transaction[%p] reference count decremented to %d\n", fn, tx_address, refs);
  // Logging and mailing run without the lock, so a slow mail does not hold up other users of the
  // file.
  g.release();
  if (failed) {
    dprintfx(D_ALWAYS, "Writing %s[%s] to history file FAILED, errno = %d.\n", job->id().c_str(),
             job->name().c_str(), err);
    const char* prog = dprintf_command();
    string host = local_host_name();
    Vector<string> body(0, 4);
    body.insert(dprintfToBuf(D_CATALOG, 21, 62, "%s: Error appending job %s to the history file, errno = %d.\n", prog,
                             job->name().c_str(), err));
    body.insert(dprintfToBuf(D_CATALOG, 21, 63, "%s: Accounting has been disabled on machine: %s.\n", prog,
                             host.c_str()));
    body.insert(dprintfToBuf(D_CATALOG, 21, 64, "%s: Re-enable with: cvrctl -h %s reconfig or cvrctl -h %s recycle.\n",
                             prog, host.c_str(), host.c_str()));
    mailAdministrators(dprintfToBuf(D_CATALOG, 21, 61, "%s: Problem with history file.", prog), body);
  }
  return written;
}

void JobHistoryFile::cutBack(off_t size) {
  const char* fn = "void JobHistoryFile::cutBack(off_t)";
  if (!historyFd) return;
  // An unknown size gives EBADF and a failed truncation its errno. A successful truncation is
  // synced too, so that the shortened length is itself durable; 0 means both steps worked.
  int err = size < 0 ? EBADF : ftruncate(historyFd->fd(), size) == 0 ? syncFile() : errno;
  if (err) {
    dprintfx(D_ALWAYS, "%s: Cannot remove a partly written record from history file %s. errno = %d\n", fn,
             history_file.c_str(), err);
    return;
  }
  // What the failed stream still buffers must never reach the file.
  close();
}

void JobHistoryFile::display_step_usage(Step* step) {
  if (!step || !dprintf_flag_is_set(kUsageCategories)) return;
  dprintfx(kUsageCategories, "Job Step Id: %s\n", step->id().c_str());
  ContextList<MachineUsage>& usages = step->machineUsages();
  ContextList<MachineUsage>::cursor_t c = nullptr;
  for (MachineUsage* mu = usages.next(c); mu; mu = usages.next(c)) {
    dprintfx(kUsageCategories, "Machine %s\n", mu->machine_name.c_str());
    for (int i = 0; i < mu->dispatchUsageCount(); ++i) {
      DispatchUsage* du = mu->dispatchUsage(i);
      if (!du) continue;
      string head = string::format("Dispatch %d -", du->eventCount());
      usage_lines(head.c_str(), du->starter_usage, du->step_usage);
      for (int k = 0; k < du->eventCount(); ++k) {
        EventUsage* ev = du->event(k);
        if (!ev) continue;
        string event_head = string::format("Event %s -", ev->event_name.c_str());
        usage_lines(event_head.c_str(), ev->starter_usage, ev->step_usage);
      }
    }
  }
}

Job* JobHistoryFile::readRecord(CvStream& s) {
  s.decode();
  s.routeFlag(kRouteWord);
  // The machines a step ran on are the writing daemon's; a reader that does
  // not know them makes them rather than stopping at the record.
  s.makesUnlocated(true);
  Element* e = nullptr;
  if (!s.route(e)) {
    // A route that fails part way may already have made the element, which nobody else would
    // release.
    if (e) release_element(e);
    return nullptr;
  }
  auto* job = dynamic_cast<Job*>(e);
  // An element that is not a Job is released and answered as null, which a reading loop takes as
  // the end.
  if (!job) {
    if (e) release_element(e);
    return nullptr;
  }
  // Moves past whatever is left of this record, so that the next call starts at a record boundary.
  s.skiprecord();
  return job;
}
