/*
 * Keeps the scheduler registrations in memory in step with a spool file. An add or remove opens
 * and locks the file, replaces memory with what the file holds, lets the base class make the
 * change, writes the whole list back and closes the file. The lock is held from the read to the
 * write, so another process that uses the same lock cannot change the file in between. reread
 * returns with the file open on success, and its caller must close it.
 */
#include "rmdSchedulerRegistrationManager.h"

#include "net/Machine.h"
#include "util/Debug.h"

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
    // Memory is emptied first, so registrations still held there are not written into the newly
    // created file.
    destroySchedulerRegistrations();
    doSaveSchedulerRegistrations(registrations_);
  }
  return true;
}

int rmdSchedulerRegistrationManager::doLoadSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  return _file.readList(list, "scheduler registrations",
                        "rmdSchedulerRegistrationManager::doLoadSchedulerRegistrations()");
}

int rmdSchedulerRegistrationManager::doSaveSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  return _file.writeList(list, "scheduler registrations",
                         "rmdSchedulerRegistrationManager::doSaveSchedulerRegistrations()");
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
  // The file is read into a separate list, so a read that fails halfway leaves registrations_ as
  // it was.
  ContextList<SchedulerRegistration> temp;
  SpoolRecordFile::makePlain(temp);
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
  SpoolRecordFile::makePlain(temp);
  // When the load fails, memory keeps its former registrations, and those are what the next line
  // prints.
  if (doLoadSchedulerRegistrations(temp)) replaceSchedulerRegistrations(temp);
  printSchedulerRegistrations(registrations_);
  closeFile();
  temp.clearList();
}

int rmdSchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* reg) {
  // Failure is assumed from the start, so the early returns need not set it; it is cleared once
  // the save has succeeded.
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
  // From here an unknown id is an ordinary outcome: the method returns false while
  // lastChangeFailed() is false as well.
  failed_ = false;
  bool removed = SchedulerRegistrationManager::removeSchedulerRegistration(id);
  // Nothing is written when the id was not found, since the list is then still the one just read
  // from the file.
  if (removed && !doSaveSchedulerRegistrations(registrations_)) {
    failed_ = true;
    removed = false;
  }
  closeFile();
  return removed;
}
