#include "resmgr/JobKeySetManager.h"

#include <set>

#include "fwork/Machine.h"
#include "util/Debug.h"

namespace {
void make_plain(ContextList<JobKeySet>& l) {
  l.notOwner();
  l.donotLocate();
}
}  // namespace

JobKeySetManager::JobKeySetManager() : _lock(1, 0, Semaphore::SEM_DEFAULT) {
  make_plain(_job_key_sets);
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
  if (!_file.rewind(false)) return 0;
  CvStream& s = *_file.stream();
  dprintfx(D_FULLDEBUG, "Loading Job Key Sets.\n");
  int version = 0;
  if (!s.route(version)) {
    dprintfx(D_ALWAYS, "JobKeySetManager::doLoadJobKeySets() ERROR routing version\n");
    dprintfx(D_ALWAYS, "JobKeySetManager::doLoadJobKeySets() ERROR routing registrations\n");
    return 0;
  }
  if (!list.routeFastPath(s)) {
    dprintfx(D_ALWAYS, "JobKeySetManager::doLoadJobKeySets() ERROR routing registrations\n");
    return 0;
  }
  // The lists of the file are plain whatever was stored.
  make_plain(list);
  return 1;
}

int JobKeySetManager::doSaveJobKeySets(ContextList<JobKeySet>& list) {
  if (!_file.rewind(true)) return 0;
  CvStream& s = *_file.stream();
  dprintfx(D_FULLDEBUG, "Saving Job Key Sets.\n");
  int version = CV_PROTOCOL_VERSION;
  int ok = s.route(version);
  if (!ok) {
    dprintfx(D_ALWAYS, "JobKeySetManager::doSaveJobKeySets() ERROR routing version\n");
    dprintfx(D_ALWAYS, "JobKeySetManager::doSaveJobKeySets() ERROR routing registrations\n");
  } else if (!(ok = list.routeFastPath(s))) {
    dprintfx(D_ALWAYS, "JobKeySetManager::doSaveJobKeySets() ERROR routing registrations\n");
  }
  if (!_file.finishWrite()) ok = 0;
  return ok;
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
  make_plain(temp);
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
  make_plain(current);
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
