// JobIdChangedRmEvent tells the registered schedulers that a job moved to
// another scheduling daemon: its old and new resource-manager job ids, the
// new job manager's host and the old and new step id lists.
//
// Reference counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"
#include "util/SimpleVector.h"

constexpr CV_Specification CV_VarJobIdChangedRmEventOldJobId = 169001;
constexpr CV_Specification CV_VarJobIdChangedRmEventNewJobId = 169002;
constexpr CV_Specification CV_VarJobIdChangedRmEventNewJobMgr = 169003;
constexpr CV_Specification CV_VarJobIdChangedRmEventOldStepList = 169004;
constexpr CV_Specification CV_VarJobIdChangedRmEventNewStepList = 169005;

class JobIdChangedRmEvent : public RmEvent {
 public:
  JobIdChangedRmEvent() : RmEvent(CVR_JOB_ID_CHANGE_EVENT) {}
  static Context* createNew() { return new JobIdChangedRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerJobIdChangeEventType); }
  const char* type_name() const override { return "JobIdChangedRmEvent"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  string oldJobId;
  string newJobId;
  string newJobMgr;
  Vector<string> oldStepList{0, 5};
  Vector<string> newStepList{0, 5};

 protected:
  int routeFastPathData(CvStream& s) override;
};
