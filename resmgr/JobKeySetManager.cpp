/*
 * Keeps the job-key ranges in a memory list and in a spool file. A name already in memory is
 * answered without touching the file; another is looked up in a freshly read list and only then
 * given a new range, which is saved before it is returned. loadJobKeySets and getJobKeySet close
 * the file again on each path that opened it.
 */
#include "JobKeySetManager.h"

#include <set>

#include "net/Machine.h"
#include "util/Debug.h"

JobKeySetManager::JobKeySetManager() : _lock(1, 0, Semaphore::SEM_DEFAULT) {
  SpoolRecordFile::makePlain(_job_key_sets);
}

JobKeySetManager::~JobKeySetManager() {
  _file.close();
  _job_key_sets.clearList();
}

void JobKeySetManager::addJobKeySet(JobKeySet* set) {
  ContextList<JobKeySet>::cursor_t c = nullptr;
  _job_key_sets.insert_last(set, c);
}

void JobKeySetManager::replaceJobKeySets(ContextList<JobKeySet>& list) {
  // Sets handed out earlier lose the list's reference here, and a first request from another name
  // comes this way, so a pointer from getJobKeySet is good only while the caller still holds the
  // lock.
  destroyJobKeySets();
  _job_key_sets.transfer(list);
}

void JobKeySetManager::destroyJobKeySets() {
  _job_key_sets.clearList();
}

bool JobKeySetManager::openFile() {
  if (_file.isOpen()) return true;
  bool is_new = false;
  if (!_file.open(path(), &is_new)) return false;
  // A new file gets an empty list written at once, so that the read that follows finds one; the
  // memory list is emptied to agree with it.
  if (is_new) {
    dprintfx(D_ALWAYS, "Job Key Sets file is new and will be initialized to contain no Job Key Sets.\n");
    destroyJobKeySets();
    doSaveJobKeySets(_job_key_sets);
  }
  return true;
}

void JobKeySetManager::closeFile() {
  _file.close();
}

int JobKeySetManager::doLoadJobKeySets(ContextList<JobKeySet>& list) {
  return _file.readList(list, "Job Key Sets", "JobKeySetManager::doLoadJobKeySets()");
}

int JobKeySetManager::doSaveJobKeySets(ContextList<JobKeySet>& list) {
  return _file.writeList(list, "Job Key Sets", "JobKeySetManager::doSaveJobKeySets()");
}

void JobKeySetManager::printJobKeySets(ContextList<JobKeySet>& list) {
  ContextList<JobKeySet>::cursor_t c = nullptr;
  for (JobKeySet* k = list.next(c); k; k = list.next(c))
    dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x>\n", k->_name.c_str(),
             static_cast<unsigned>(k->_job_key_range_start));
}

void JobKeySetManager::loadJobKeySets() {
  if (!openFile()) {
    dprintfx(D_ALWAYS, "loadJobKeySets() ERROR - Stream is not available.\n");
    return;
  }
  ContextList<JobKeySet> temp;
  SpoolRecordFile::makePlain(temp);
  // A failed read leaves the memory list as it was instead of replacing it with a partial one.
  if (doLoadJobKeySets(temp)) replaceJobKeySets(temp);
  printJobKeySets(_job_key_sets);
  closeFile();
  temp.clearList();
}

JobKeySet* JobKeySetManager::getJobKeySet(const string& name) {
  ContextList<JobKeySet>::cursor_t c = nullptr;
  for (JobKeySet* k = _job_key_sets.next(c); k; k = _job_key_sets.next(c)) {
    if (k->_name == name.c_str()) {
      dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x> located.\n", k->_name.c_str(),
               static_cast<unsigned>(k->_job_key_range_start));
      return k;
    }
  }
  dprintfx(D_FULLDEBUG, "getJobKeySet(): \"%s\" requests JobKeySet for the first time.\n", name.c_str());
  if (!openFile()) {
    dprintfx(D_ALWAYS, "getJobKeySet() ERROR - Stream is not available.\n");
    return nullptr;
  }
  // The file is the reference: another resource manager sharing the spool
  // may have handed out ranges since this one last read it.
  ContextList<JobKeySet> current;
  SpoolRecordFile::makePlain(current);
  if (!doLoadJobKeySets(current)) {
    dprintfx(D_ALWAYS,
             "getJobKeySet() ERROR - the Job Key Sets file cannot be read; no range is assigned.\n");
    current.clearList();
    closeFile();
    return nullptr;
  }
  replaceJobKeySets(current);
  std::set<long> used;
  c = nullptr;
  for (JobKeySet* k = _job_key_sets.next(c); k; k = _job_key_sets.next(c)) {
    if (k->_name == name.c_str()) {
      // Assigned by another resource manager meanwhile.
      closeFile();
      dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x> located.\n", k->_name.c_str(),
               static_cast<unsigned>(k->_job_key_range_start));
      return k;
    }
    used.insert(k->_job_key_range_start);
  }
  // The lowest gap wins: with 0x10000, 0x20000 and 0x40000 taken, the loop stops at 0x30000. The
  // last usable start, 0x7FFF0000, still fits the int it is cast to below; the end, 0x80000000,
  // would not, so the search runs in long.
  long start = kRangeSize;
  while (start < kRangeEnd && used.count(start)) start += kRangeSize;
  if (start >= kRangeEnd) {
    dprintfx(D_ALWAYS, "getJobKeySet() ERROR - Ran out of free JobKeySets.\n");
    closeFile();
    return nullptr;
  }
  auto* set = new JobKeySet(name, static_cast<int>(start));
  dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x> assigned for the first time.\n",
           name.c_str(), static_cast<unsigned>(start));
  // Added first because the save writes the whole list; if that fails, the new set is taken out
  // again.
  addJobKeySet(set);
  if (!doSaveJobKeySets(_job_key_sets)) {
    // Not durable: the range is not handed out, so the file stays the truth.
    dprintfx(D_ALWAYS, "getJobKeySet() ERROR - the Job Key Sets file cannot be written.\n");
    ContextList<JobKeySet>::cursor_t d = nullptr;
    _job_key_sets.delete_elem(set, d);
    closeFile();
    return nullptr;
  }
  closeFile();
  return set;
}
