// RegMgrMachine is the region manager's record of one machine of its
// region: the framework's CvMachine plus what the region manager knows of the
// execution daemon on it, kept in the flags word below. RegMgrDaemon installs
// allocRegMgrMachine as the machine factory, so every machine of the
// registry is one of these.
//
// startdInfo applies an execution daemon's update (its machine-group
// instance, then its machine record) and takes the record lock ("lock for
// machine %s") itself; startd_down expects the caller to hold it. A good
// update marks the daemon available and the machine as reporting (0x200 and
// 0x1000 together); only reporting machines with changed fields take part in
// a forward to the resource manager (enableRoute, MachineGroupForward).
// Every update whose instance could be read makes a forward due
// (RegMgrDaemon::startdUpdated), also when its machine part then fails.
// Ownership: reference counted as every Machine; the registry keeps it.
#pragma once

#include <atomic>

#include "config/CvMachine.h"

class CvStream;

class RegMgrMachine : public CvMachine {
 public:
  // Bits of the flags word.
  enum : unsigned { STARTD_AVAILABLE = 0x4, REPORTED = 0x200, REPORT_APPLIED = 0x1000 };

  explicit RegMgrMachine(const char* name = "") : CvMachine(name) {}
  static Machine* allocRegMgrMachine(const char* name);

  unsigned flags() const { return flags_.load(); }

  // Applies one update read from s (decoding); nonzero when the instance and
  // the machine were both read. REQUIRES: neither the record lock nor a
  // group lock held.
  int startdInfo(CvStream& s);
  // Reads the machine-group instance in front of the machine record (the
  // framework keeps no instance objects: it is read and dropped); the
  // decoding result. REQUIRES: the record lock held.
  int receive_machine_group_instance(CvStream& s);
  // The execution daemon stopped in order (27): "Down", not running, not
  // available; no RAS record. REQUIRES: the record lock held.
  void startd_shutdown(int now);
  // Declares the execution daemon down (silence) and writes the RAS record
  // CV001001. REQUIRES: the record lock held.
  void startd_down(int now);

  // In a forward: only a machine that has changed fields and has reported.
  int enableRoute() override;

 private:
  std::atomic<unsigned> flags_{0};
};
