// JobKeySetManager hands every scheduling daemon, known by its machine
// name, one job-key range (JobKeySet) and keeps the ranges in the spool file
// "keys", so that a daemon keeps its range across restarts of the resource
// manager and across resource managers sharing the spool directory.
//
// A first request re-reads the file under its lock before it chooses the
// lowest free start, so two resource managers sharing the spool never hand
// out one range twice; a file that cannot be read whole refuses new ranges
// rather than risk a start the file already gives away.
//
// Locking: callers hold lock() for write around every call (traced
// "job_key_set_manager" at start-up, "job_keys" in the reset command).
// Ownership: getJobKeySet hands out no reference (the list's keeps the set
// alive). Failures: getJobKeySet answers null when the file cannot be opened,
// locked or read, or no range is free.
#pragma once

#include "JobKeySet.h"
#include "SpoolRecordFile.h"
#include "sdo/ContextList.h"
#include "thread/Semaphore.h"

class JobKeySetManager {
 public:
  static constexpr int kRangeSize = 0x10000;
  static constexpr long kRangeEnd = 0x80000000L;

  JobKeySetManager();
  virtual ~JobKeySetManager();
  JobKeySetManager(const JobKeySetManager&) = delete;
  JobKeySetManager& operator=(const JobKeySetManager&) = delete;

  virtual JobKeySet* getJobKeySet(const string& name);
  virtual void addJobKeySet(JobKeySet* set);
  virtual void replaceJobKeySets(ContextList<JobKeySet>& list);
  virtual void destroyJobKeySets();

  // Reads the file into memory (start-up).
  void loadJobKeySets();
  void spoolDirectory(const string& dir) { _spool_directory = dir; }
  const string& spoolDirectory() const { return _spool_directory; }
  int count() { return _job_key_sets.size(); }

  Semaphore& lock() { return _lock; }

 private:
  bool openFile();
  void closeFile();
  int doLoadJobKeySets(ContextList<JobKeySet>& list);
  int doSaveJobKeySets(ContextList<JobKeySet>& list);
  void printJobKeySets(ContextList<JobKeySet>& list);
  string path() const { return _spool_directory + "/" + _filename; }

  Semaphore _lock;
  string _spool_directory{"/tmp/spool"};
  string _filename{"keys"};
  SpoolRecordFile _file{"JobKeySetManager"};
  ContextList<JobKeySet> _job_key_sets;
};
