#include "resmgr/rmdSchedulerRegistrationManager.h"

#include "fwork/Machine.h"
#include "util/Debug.h"

namespace {
void make_plain(ContextList<SchedulerRegistration>& l) {
  l.notOwner();
  l.donotLocate();
}
}  // namespace

rmdSchedulerRegistrationManager::~rmdSchedulerRegistrationManager() {
  _file.close();
}

bool rmdSchedulerRegistrationManager::openFile() {
  if (_file.isOpen()) return true;
  bool is_new = false;
  if (!_file.open(path(), &is_new)) return false;
  if (is_new) {
    dprintfx(D_ALWAYS,
             "Scheduler registration file is new and will be initialized to contain no registrations.\n");
    destroySchedulerRegistrations();
    doSaveSchedulerRegistrations(registrations_);
  }
  return true;
}

int rmdSchedulerRegistrationManager::doLoadSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  if (!_file.rewind(false)) return 0;
  CvStream& s = *_file.stream();
  dprintfx(D_FULLDEBUG, "Loading scheduler registrations.\n");
  int version = 0;
  if (!s.route(version)) {
    dprintfx(D_ALWAYS,
             "rmdSchedulerRegistrationManager::doLoadSchedulerRegistrations() ERROR routing version\n");
    dprintfx(D_ALWAYS,
             "rmdSchedulerRegistrationManager::doLoadSchedulerRegistrations() ERROR routing registrations\n");
    return 0;
  }
  if (!list.routeFastPath(s)) {
    dprintfx(D_ALWAYS,
             "rmdSchedulerRegistrationManager::doLoadSchedulerRegistrations() ERROR routing registrations\n");
    return 0;
  }
  make_plain(list);
  return 1;
}

int rmdSchedulerRegistrationManager::doSaveSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  if (!_file.rewind(true)) return 0;
  CvStream& s = *_file.stream();
  dprintfx(D_FULLDEBUG, "Saving scheduler registrations.\n");
  int version = CV_PROTOCOL_VERSION;
  int ok = s.route(version);
  if (!ok) {
    dprintfx(D_ALWAYS,
             "rmdSchedulerRegistrationManager::doSaveSchedulerRegistrations() ERROR routing version\n");
    dprintfx(D_ALWAYS,
             "rmdSchedulerRegistrationManager::doSaveSchedulerRegistrations() ERROR routing registrations\n");
  } else if (!(ok = list.routeFastPath(s))) {
    dprintfx(D_ALWAYS,
             "rmdSchedulerRegistrationManager::doSaveSchedulerRegistrations() ERROR routing registrations\n");
  }
  if (!_file.finishWrite()) ok = 0;
  return ok;
}

void rmdSchedulerRegistrationManager::printSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = list.next(c); r; r = list.next(c))
    dprintfx(D_FULLDEBUG, "Scheduler <id=\"%s\", hostname=\"%s\", port=%d>\n", r->scheduler_id().c_str(),
             r->scheduler_hostname().c_str(), r->scheduler_port());
}

bool rmdSchedulerRegistrationManager::reread(const char* caller) {
  if (!openFile()) {
    dprintfx(D_ALWAYS, "%s() ERROR - Stream is not available.\n", caller);
    return false;
  }
  ContextList<SchedulerRegistration> temp;
  make_plain(temp);
  if (!doLoadSchedulerRegistrations(temp)) {
    // Saving now could lose registrations the file holds.
    temp.clearList();
    closeFile();
    return false;
  }
  replaceSchedulerRegistrations(temp);
  return true;
}

void rmdSchedulerRegistrationManager::loadSchedulerRegistrations() {
  if (!openFile()) {
    dprintfx(D_ALWAYS, "loadSchedulerRegistration() ERROR - Stream is not available.\n");
    return;
  }
  ContextList<SchedulerRegistration> temp;
  make_plain(temp);
  if (doLoadSchedulerRegistrations(temp)) replaceSchedulerRegistrations(temp);
  printSchedulerRegistrations(registrations_);
  closeFile();
  temp.clearList();
}

int rmdSchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* reg) {
  failed_ = true;
  if (!reg || !reread("addSchedulerRegistration")) return 0;
  SchedulerRegistrationManager::addSchedulerRegistration(reg);
  if (!doSaveSchedulerRegistrations(registrations_)) {
    // Not durable: memory follows the file, which still lacks it.
    SchedulerRegistrationManager::removeSchedulerRegistration(reg->scheduler_id());
    closeFile();
    return 0;
  }
  closeFile();
  failed_ = false;
  return 1;
}

bool rmdSchedulerRegistrationManager::removeSchedulerRegistration(const string& id) {
  failed_ = true;
  if (!reread("removeSchedulerRegistration")) return false;
  failed_ = false;
  bool removed = SchedulerRegistrationManager::removeSchedulerRegistration(id);
  if (removed && !doSaveSchedulerRegistrations(registrations_)) {
    failed_ = true;
    removed = false;
  }
  closeFile();
  return removed;
}
