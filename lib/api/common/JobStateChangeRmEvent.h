// JobStateChangeRmEvent tells the registered schedulers that a job step
// changed state: the step's resource-manager id, its new state (as the
// programming interface numbers states), state flags (bit 0: the step came
// back from a machine that rejected it, named in rejectingMachine), the
// completion date and code, and, for an ended step, its usage block of 18
// values.
//
// Reference counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input (a usage block of another length included).
#pragma once

#include <cstdint>
#include <ctime>

#include "api/common/RmEvent.h"

constexpr CV_Specification CV_VarJobStateChangeRmEventStepId = 167001;
constexpr CV_Specification CV_VarJobStateChangeRmEventState = 167002;
constexpr CV_Specification CV_VarJobStateChangeRmEventStateFlags = 167003;
constexpr CV_Specification CV_VarJobStateChangeRmEventCompletionDate = 167004;
constexpr CV_Specification CV_VarJobStateChangeRmEventCompletionCode = 167005;
constexpr CV_Specification CV_VarJobStateChangeRmEventRejectingMachine = 167006;
constexpr CV_Specification CV_VarJobStateChangeRmEventUsage = 167007;

// A step state (Step::state_code) as the programming interface numbers
// states: the two numberings agree.
inline int state_to_cvr_step_state(int step_state) { return step_state; }

class JobStateChangeRmEvent : public RmEvent {
 public:
  static constexpr int kUsageWords = 18;
  // Bit of stateFlags: the step was rejected by rejectingMachine.
  static constexpr unsigned kRejectedFlag = 0x1;

  JobStateChangeRmEvent() : RmEvent(CVR_JOB_STEP_STATE_CHANGE_EVENT) {}
  static Context* createNew() { return new JobStateChangeRmEvent; }

  CV_Type sub_type() const override {
    return static_cast<CV_Type>(CV_ResourceManagerJobStateChangeEventType);
  }
  const char* type_name() const override { return "JobStateChangeRmEvent"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Sets the usage block from kUsageWords values.
  void usage(const int64_t* words);
  // The usage block, or null when the event carries none.
  const int64_t* usage() const { return has_usage_ ? usage_ : nullptr; }

  string stepId;
  int state = 0;
  unsigned stateFlags = 0;
  time_t completionDate = 0;
  int completionCode = 0;
  string rejectingMachine;

 protected:
  int routeFastPathData(CvStream& s) override;

 private:
  bool has_usage_ = false;
  int64_t usage_[kUsageWords] = {};
};
