// StartdMachine is the execution daemon's record of its own machine: the
// CvMachine that the daemon installs as the framework's machine factory, so
// the local machine (CvNetProcess::ownMachine) is one. It keeps the measured
// values current (reset, evaluateLoad, memoryRealVirtual, from the kernel's
// files through StartdProcFs), and encodes, for the machine-status
// transaction StartdInfoTransaction 20, the daemon state followed by exactly
// the fields whose change bits are set.
//
// Locking: the record lock of the machine (recordLock(), traced "lock for
// machine %s") guards the record; lock()/unlock() take it exclusive. reset,
// evaluateLoad and memoryRealVirtual take it themselves; encode, the change
// bit operations and the setters take none (callers hold it). The process
// wide sampler is used only under it.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include "config/CvMachine.h"
#include "StartdProcFs.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class StartdMachine : public CvMachine {
 public:
  explicit StartdMachine(const char* machine_name = "");
  ~StartdMachine() override;

  // The registry's factory (Machine::setFactory).
  static Machine* createStartdMachine(const char* machine_name);

  // The changed-fields form under the three machine-status route-flag words
  // (0x43000014, 0x4B000014, 0x4C000014); the full machine otherwise.
  // 1 when everything routed, else 0.
  int encode(CvStream& s) override;
  // Every field of a decoded record but the run policy
  // (CV_VarMachineRunpolicy): the daemon keeps its own, which the starter
  // table counts on under the record lock, and a machine decoded into this
  // record (one carried in a job step) never replaces it. A policy received
  // is logged and dropped; the rest of the record is taken (1).
  int do_insert(CV_Specification id, Element* value) override;

  // Marks the whole record for the next report.
  void setChangeBits();
  // Marks the whole record for the next report, the run policy's and its
  // classes' bits included (setChangeBits above); clears the machine's, the
  // run policy's and every adapter's change bits.
  void resetChangeBits();
  void setChangebit(CV_Specification s) { CvMachine::setChangeBit(s); }
  // Gives back the changes of a record that was never delivered: every bit
  // of lost set again (the adapters whole when the adapter list is among
  // them) and the refresh flags that record carried raised again, so the
  // next record carries them. REQUIRES: the record lock.
  void restoreChangeBits(const ChangeBits& lost, bool refresh_adapters, bool refresh_machine);
  // Logs "Displaying changebits for StartdMachine: <name>", the names of
  // the set fields, then every adapter's change bits (D_FULLDEBUG).
  // REQUIRES: the record lock.
  void displayChangebits();

  // KB in, MB stored (halves up); 0 for 0 or less.
  void set_free_real_memory(long kb) override;
  // The average of the new and the stored delay (when one is stored).
  void set_hierarchical_level_delay(double d) override;

  // "None", "Idle", "Running" or "Busy" from the starter slots and the
  // starters in use.
  static string stateName(int max_starters, int in_use);
  // Stores the state (with the time it was entered, now) under the lock.
  void initState(const string& state);
  // Under the lock, the time the daemon entered its current state.
  void timeStamp(int t);

  // Static values and a first set of dynamic ones (once, at start).
  void reset();
  // The per-pass evaluation: memory on the first pass and while "Idle",
  // then disk, idle time and load average; after the first pass, while
  // event-driven updates are on (Startd::eventDrivenUpdates), START is
  // evaluated again (reevaluateStart). REQUIRES: the record lock is not
  // held.
  void evaluateLoad(const string& execute_dir);
  // Memory and paging (before each report).
  void memoryRealVirtual();

  // free_fs_blocks of path less 512 (blocks of 1 KB).
  static int64_t calcDisk(const string& path);
  // The user idle time in seconds (keyboard, mouse, terminals, X events);
  // without a readable utmp file the console counts as idle (2147483647),
  // said in the log once per stretch of failures.
  int userIdleTime();

  void lock(const char* caller) ACQUIRE(recordLock());
  void unlock(const char* caller) RELEASE(recordLock());

  // The sampler the record reads (the process-wide one unless a test gives
  // its own; the record does not own it).
  void setSampler(StartdProcFs* s) { sampler_ = s; }
  StartdProcFs& sampler() { return sampler_ ? *sampler_ : StartdProcFs::instance(); }

  string kbd_device;
  string mouse_device;
  int first_time = 1;
  int last_x_event = 0;
  int user_idle = 0;
  int last_idle_update = 0;
  int prev_start = 1;
  int64_t total_nonpinned_memory = 0;

  // --- Run classes drained by the operator (StartdMachineClasses.cpp) ---
  // The node's run classes are those of the current run policy
  // (CvMachine::getCurrentRunpolicy); a class the administrator drained
  // admits no new step (reason 4) until it is resumed. Running steps of the
  // class go on.
  //
  // The base's behaviour (the policy held before is attached to p), then
  // the merge of that one into p (StartdRunpolicyMerge::merge: its counts,
  // drains and running classes taken over, then detached), then "%s: The
  // max_starters  are (%d) and the starters in use are (%d)."
  // (D_TRANSACTION). The whole change is done within the caller's hold of
  // the record lock, so no step is ever counted off a policy that does not
  // hold its count. REQUIRES: the record lock.
  void setCurrentRunpolicy(CvRunpolicy* p) override;
  // Sets (drain) or clears (resume) RunclassDrain on the named classes
  // that the run policy knows (unknown names are skipped), or on every
  // class when the first name is "allclasses"; then renews the
  // configuration time stamps and forces an early machine record, which
  // carries the run policy. An empty list only logs. Takes the record lock;
  // REQUIRES: it is not held.
  void drain_class(Vector<string> class_list);
  void resume_class(Vector<string> class_list);
  // Whether the run policy's class has RunclassDrain. Takes the record lock.
  bool classDrained(const string& class_name);
  // Stamps the time of the last X event (now). Takes the record lock.
  void recordXEvent();
  // ------------------------------------------------------------------------

  // --- SMT of the machine (StartdMachineSmt.cpp) ---
  // Stores the SMT state that the physical-core manager finds now
  // (StartdLinuxPCoreManager::findSmtState); answers 0.
  // REQUIRES: the record lock.
  int buildSmtOrigState(SmtStateType* state);
  // Switches SMT off (disableSMT) or on to state (enableSMT: SMT_ENABLED or
  // SMT_SMT2) through the physical-core manager. On success the record's
  // SMT state becomes the new one (change bit CV_VarSmtState), "%s: Disable
  // SMT successfully." or "%s: Enable SMT successfully." is logged and the
  // answer is 0. On failure "%s: Failed to disable SMT." or "%s: Failed to
  // enable SMT." is logged, the state held before is switched back once when
  // it had SMT the other way, and the answer is -1. A machine whose core
  // manager is not the daemon's own switches nothing and answers -1, and
  // its boot state is SMT_NOT_SUPPORT. Takes the record lock around the
  // state; the switch runs outside it, under the manager's switch lock.
  // REQUIRES: the record lock is not held.
  int disableSMT();
  int enableSMT(SmtStateType state);
  // ------------------------------------------------------------------------

  // --- START between records (StartdMachineStart.cpp) ---
  // START for the machine alone: when its value differs from prev_start,
  // "START expression evaluation changes from %s to %s" and an early
  // record (Startd::forceUpdate); one that cannot be evaluated logs "Can't
  // evaluate START expression, forcing an update", forces one too and
  // keeps prev_start. Runs on the context timer's pass only, the one
  // reader and writer of prev_start. REQUIRES: the record lock is not held
  // (the run policy takes it to read the values).
  void reevaluateStart(time_t now);
  // ------------------------------------------------------------------------

 private:
  void memoryLocked();
  class StartdLinuxPCoreManager* smtManager();
  int routeAdapterList(CvStream& s);
  StartdProcFs* sampler_ = nullptr;
  // The last utmp read failed and said so (REQUIRES: the record's lock, as
  // for userIdleTime).
  bool utmp_failure_logged_ = false;
  // Run classes drained by the operator.
  void changeClassDrain(Vector<string>& class_list, bool drain);
};
