// DeleteJobRmEvent tells the registered schedulers that a job left the
// scheduling daemon: it carries the job's resource-manager id
// ("<job id>@<host>").
//
// Reference counted as every Context. Not thread-safe. Decoding answers 0 for
// truncated or corrupt input.
#pragma once

#include "api/common/RmEvent.h"

constexpr CV_Specification CV_VarDeleteJobRmEventJobId = 166001;

class DeleteJobRmEvent : public RmEvent {
 public:
  DeleteJobRmEvent() : RmEvent(CVR_JOB_DELETE_EVENT) {}
  static Context* createNew() { return new DeleteJobRmEvent; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceManagerDeleteJobEventType); }
  const char* type_name() const override { return "DeleteJobRmEvent"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  const string& jobId() const { return job_id_; }
  void jobId(const string& id) { job_id_ = id; }

 protected:
  int routeFastPathData(CvStream& s) override;

 private:
  string job_id_;
};
