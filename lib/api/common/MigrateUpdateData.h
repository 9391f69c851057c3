// MigrateUpdateData is the status of a step's migration as its parties
// report it (MigrateUpdateCmd): the execution daemons of the source machines
// say they are ready or done, the master of the launcher host relays the
// checkpoint/restart program's messages and reports the pause and the end.
// It names the step, the event, the times, the overall result, one result
// per source and destination pair, the destinations, a message, and which
// kind of daemon sent it.
//
// processData applies an update to a step by its event; the receiving
// daemons override the four process operations.
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "sdo/Context.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Step;

constexpr CV_Specification CV_VarMigrateUpdateStepId = 156001;
constexpr CV_Specification CV_VarMigrateUpdateEvent = 156002;
constexpr CV_Specification CV_VarMigrateUpdateStartTime = 156003;
constexpr CV_Specification CV_VarMigrateUpdateEndTime = 156004;
constexpr CV_Specification CV_VarMigrateUpdateMigrateStatus = 156005;
constexpr CV_Specification CV_VarMigrateUpdateReturnCode = 156006;
constexpr CV_Specification CV_VarMigrateUpdateToList = 156007;
constexpr CV_Specification CV_VarMigrateUpdateMessage = 156008;
constexpr CV_Specification CV_VarMigrateUpdateWallClockUsed = 156009;
constexpr CV_Specification CV_VarMigrateUpdateHalcyonJobId = 156010;
constexpr CV_Specification CV_VarMigrateUpdateSendingProcess = 156011;

class MigrateUpdateData : public Context {
 public:
  enum event_code { MIGRATE_READY = 0, MIGRATE_PAUSED = 1, MIGRATE_MESSAGE = 2, MIGRATE_END = 3 };
  enum migrate_ret_code { MIGRATE_OK = 0, MIGRATE_FAILED = 1, MIGRATE_FAILED_VACATE_JOB = 2 };
  enum update_origin {
    UPDATE_FROM_CM = 0,
    UPDATE_FROM_STARTD = 1,
    UPDATE_FROM_SCHEDD = 2,
    UPDATE_FROM_MASTER = 3
  };

  MigrateUpdateData() = default;

  CV_Type sub_type() const override { return CV_MigrateUpdateType; }
  const char* type_name() const override { return "MigrateUpdateData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // The receiver's handling of each event; the caller holds the step's lock.
  // The defaults change nothing and answer 0.
  virtual int processMigrateEnd(Step* step);
  virtual int processMigrateMessage(Step* step);
  virtual int processMigrateReady(Step* step);
  virtual int processMigratePaused(Step* step);

  // Calls the operation named after the update's event and answers its
  // result; 0 for any other event.
  int processData(Step* step);

  void stepId(const string& id) { StepId = id; }
  void event(event_code e) { Event = e; }
  void migrateReturnCode(migrate_ret_code rc) { ReturnCode = rc; }
  void sendingProcess(update_origin o) { SendingProcess = o; }
  // Appends text to the message.
  void migrateMsg(const string& text) { Message += text; }

  string StepId;
  int Event = MIGRATE_READY;
  int StartTime = 0;
  int EndTime = 0;
  Vector<int> MigrateStatus{0, 5};  // per source and destination pair; 0 moved
  int ReturnCode = MIGRATE_OK;
  Vector<string> ToList{0, 5};
  string Message;
  int WallClockUsed = 0;
  string HalcyonJobId;  // the step's job id in the checkpoint/restart product
  int SendingProcess = UPDATE_FROM_SCHEDD;
};
