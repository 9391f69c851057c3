// KmJobStructure and KmJob are the scheduling daemon's jobs: the framework's
// Job with the fields only this daemon keeps and stores in its spool (its
// flag bits for the job and the move-spool bookkeeping). The daemon installs
// KmJob::createKmJob as Job::_allocFcn, so every job it decodes or reads from
// the spool is a KmJob.
//
// Wire: schedd_flags (22022) and movespool_step_count (22024) follow Job's
// fields only on a stream to the spool (route-flag word 0x26000000); peers
// never see them. Decoding takes them whatever the stream.
// Ownership: reference counted as every Job. Not thread-safe: the daemon's
// job lock guards changes.
#pragma once

#include <cstdint>

#include "job/Job.h"

class KmJobStructure : public Job {
 public:
  KmJobStructure() = default;
  ~KmJobStructure() override = default;

  int encode(CvStream& s) override;
  // A new element for 22022 and 22024, else Job's.
  Element* fetch(CV_Specification id) override;
  using Job::fetch;
  int do_insert(CV_Specification id, Element* value) override;

  uint64_t schedd_flags = 0;
  int movespool_step_count = 0;
  int movespool_port = 0;
  string movespool_host;
};

class KmJob : public KmJobStructure {
 public:
  // A new KmJob (count 0, owned by whoever takes the first reference).
  static Job* createKmJob();

  // 1 when any step asks for mail beyond errors (notification neither
  // NOTIFY_ERROR nor NOTIFY_NEVER), else 0.
  int jobNotification();

  // Copies each cluster input file of the job to the copy it reads (pairs
  // whose two names are the same need none), as the job's owner in a child
  // process of its own: the daemon's threads keep their identity, and the
  // owner's permissions decide what may be read and written. No user proxy
  // runs here, so proxy must be null. 0 when there was nothing to copy or
  // every copy was made; otherwise nonzero with message saying what failed
  // (the copies made before stay). Sets bit 2 of schedd_flags (copies
  // exist) before it starts. Waits for the child without the thread
  // control, at most a bounded time (then stops it and answers nonzero).
  // A source that is not a regular file (a link, FIFO, device) is refused.
  int copyLocalClusterInputFiles(void* proxy, string& message);
};
