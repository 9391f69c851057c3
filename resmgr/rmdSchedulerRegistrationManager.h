// rmdSchedulerRegistrationManager is the resource manager's registration
// manager: the framework's SchedulerRegistrationManager whose changes are
// made on the spool file "scheduler_registrations" first. Every change
// re-reads the file under its lock, applies itself to what the file holds,
// and saves; when the file cannot be opened, locked, read whole or written,
// the change is made neither in the file nor in memory and the operation
// answers failure.
//
// Locking: callers hold the "scheduler_registrations" lock for write.
// Ownership: as the base class.
#pragma once

#include "api/common/SchedulerRegistrationManager.h"
#include "SpoolRecordFile.h"

class rmdSchedulerRegistrationManager : public SchedulerRegistrationManager {
 public:
  rmdSchedulerRegistrationManager() = default;
  ~rmdSchedulerRegistrationManager() override;

  // 1 when added and saved, 0 when nothing changed.
  int addSchedulerRegistration(SchedulerRegistration* reg) override;
  bool removeSchedulerRegistration(const string& id) override;
  // Persistent change failed because of the file (not because the id was
  // unknown): set by the last add or remove.
  bool lastChangeFailed() const { return failed_; }

  void loadSchedulerRegistrations();
  void spoolDirectory(const string& dir) { _spool_directory = dir; }
  const string& spoolDirectory() const { return _spool_directory; }

 private:
  bool openFile();
  void closeFile() { _file.close(); }
  int doLoadSchedulerRegistrations(ContextList<SchedulerRegistration>& list);
  int doSaveSchedulerRegistrations(ContextList<SchedulerRegistration>& list);
  void printSchedulerRegistrations(ContextList<SchedulerRegistration>& list);
  // Opens the file and reads it into memory; false (file closed) when it
  // cannot be had whole.
  bool reread(const char* caller);
  string path() const { return _spool_directory + "/" + _filename; }

  string _spool_directory{"/tmp/spool"};
  string _filename{"scheduler_registrations"};
  SpoolRecordFile _file{"rmdSchedulerRegistrationManager"};
  bool failed_ = false;
};
