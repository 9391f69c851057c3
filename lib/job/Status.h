// Status is how far one machine is with a step: its state
// (Status::state_code, an enumeration of its own, not Step::state_code), the
// state before the last change, the messages the machine reported with their
// level, the master task's wait status, the start time, the step's and the
// starter's usage there, and the usage of the current dispatch.
//
// Reference counted: the step's machine set holds one reference on each
// status; a status holds one reference on its dispatch usage. The status
// file binding is the execution side's and is neither owned nor routed.
// Wire: the full form (fields 39001-39009) and a fast path (fixed order, for
// peers from CV_VERSION_STATUS_FAST_PATH on).
// Not thread-safe: the step guards it.
#pragma once

#include <ctime>

#include "job/DispatchUsage.h"
#include "job/Rusage.h"
#include "sdo/Context.h"
#include "util/Ref.h"
#include "util/SimpleVector.h"

class Process;
class StatusFile;

constexpr int CV_StatusType = 51;

constexpr CV_Specification CV_VarStatusState = 39001;
constexpr CV_Specification CV_VarStatusOldState = 39002;
constexpr CV_Specification CV_VarStatusMessageLevel = 39003;
constexpr CV_Specification CV_VarStatusMessages = 39004;
constexpr CV_Specification CV_VarStatusExitStatus = 39005;
constexpr CV_Specification CV_VarStatusStartTime = 39006;
constexpr CV_Specification CV_VarStatusStarterUsage = 39007;
constexpr CV_Specification CV_VarStatusStepUsage = 39008;
constexpr CV_Specification CV_VarStatusDispatchUsage = 39009;
constexpr CV_Specification CV_VarStatusPower = 39010;
constexpr CV_Specification CV_VarStatusGIPS = 39011;
constexpr CV_Specification CV_VarStatusGBS = 39012;
constexpr CV_Specification CV_VarStatusCPI = 39013;

class Status : public Context {
 public:
  enum state_code {
    STATE_IDLE = 0,
    STATE_PENDING = 1,
    STATE_READY = 2,
    STATE_SOME_RUNNING = 3,
    STATE_RUNNING = 4,
    STATE_SUSPENDED = 5,
    STATE_COMPLETE_PENDING = 6,
    STATE_REJECT_PENDING = 7,
    STATE_REMOVE_PENDING = 8,
    UNUSED_STATE_0 = 9,
    STATE_VACATE_PENDING = 10,
    STATE_COMPLETED = 11,
    STATE_REJECTED = 12,
    STATE_REMOVED = 13,
    STATE_MACHINE_DOWN = 14,
    STATE_VACATED = 15,
    STATE_CANCELED = 16,
    STATE_UNINITIALIZED = 17,
    STATE_PREEMPTED = 18,
    STATE_PREEMPT_PENDING = 19,
    STATE_RESUME_PENDING = 20,
    STATE_MIGRATE_PENDING = 21,
    STATE_MIGRATE_RUNNING = 22,
    STATE_MIGRATE_PAUSED = 23,
    STATE_MIGRATE_TERMINATING = 24
  };
  enum msg_level_code { MSG_NONE = 0, MSG_INFO = 1, MSG_ERROR = 2 };

  Status();
  ~Status() override;
  // Copies what a status says (state, previous state, messages, exit status,
  // start time, usages); the dispatch usage is shared (one more reference).
  Status& operator=(const Status& other);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_StatusType); }
  const char* type_name() const override { return "Status"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;
  // The fast-path form's word after the usages: a dispatch usage follows,
  // energy figures follow.
  static constexpr int kFastUsage = 1;
  static constexpr int kFastEnergy = 2;

  // The state name without its "STATE_" prefix ("IDLE", "SOME_RUNNING").
  static const char* stateName(state_code s);
  const char* stateName() const { return stateName(state()); }
  state_code state() const { return static_cast<state_code>(_state); }
  // Keeps the current state as the old one and sets s.
  void state(state_code s);
  state_code oldState() const { return static_cast<state_code>(_old_state); }
  // False while the machine may still run the step (pending, ready, some
  // running, running, suspended, preempted, preempt or resume pending).
  int isTerminated() const;

  // Appends a message line at the given level; the status keeps the highest
  // level it was given.
  void setMessage(const string& text, msg_level_code level);
  Vector<string>& messages() { return _messages; }
  msg_level_code messageLevel() const { return static_cast<msg_level_code>(_message_level); }
  void clearMessages();

  // Takes s's state, messages, exit status, start time, usages and energy
  // figures.
  void update(const Status& s);
  void exitStatus(int status) { _exit_status = status; }
  int exitStatus() const { return _exit_status; }
  time_t startTime() const { return _start_time; }
  void startTime(time_t t) { _start_time = t; }
  // Adds an ended child's usage into the step's usage.
  void accumRusage(const Rusage& child);
  // Adds the usage of an ended child process (Process::usage); a null
  // process adds nothing.
  void accumRusage(const Process* child);
  // Takes the calling process's own usage as the starter's.
  void setStarterRusage();
  Rusage& starterUsage() { return _starter_usage; }
  Rusage& stepUsage() { return _step_usage; }

  // Makes du the current dispatch usage (a reference is taken on du before
  // the old one is released; null clears it).
  void dispatchUsage(DispatchUsage* du);
  DispatchUsage* dispatchUsage() { return _dispatch_usage.get(); }
  // Records a vacate accounting event, stamped now, with the current
  // dispatch's totals; nothing without a current dispatch.
  void addVacateEvent();

  void statusFile(StatusFile* f) { _status_file = f; }
  StatusFile* statusFile() { return _status_file; }

  int _state = STATE_IDLE;
  int _old_state = STATE_IDLE;
  int _message_level = MSG_NONE;
  Vector<string> _messages{0, 5};
  int _exit_status = 0;
  time_t _start_time = 0;
  // What the machine measured of an energy-aware step that had it to
  // itself: the energy the step used there (µJ; the "power" of the status),
  // and on a first run giga-instructions and gigabytes per second and
  // cycles per instruction. 0 when not measured. They travel in the full
  // form, and in the fast-path form only when one of them is not 0: the
  // word that says whether a dispatch usage follows then also has bit 2
  // set, and the four follow it (after the usage). That form holds from
  // CV_VERSION_ENERGY on: an older reader takes any bit of the word for a
  // dispatch usage, so a stream whose peer speaks an older version (its
  // common version) gets no figures and reads as it always has; a stream
  // that does not know its peer's version (0 or below) gets them.
  double _power = 0;
  double _gips = 0;
  double _gbs = 0;
  double _cpi = 0;

 private:
  // The four energy figures in the fast-path form.
  int routeEnergyFigures(CvStream& s);
  Rusage _starter_usage;
  Rusage _step_usage;
  Ref<DispatchUsage> _dispatch_usage;
  StatusFile* _status_file = nullptr;
};
