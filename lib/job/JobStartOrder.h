// JobStartOrder is the payload of the hierarchical message that starts a
// step on its machines: the step id, the oldest protocol version among the
// machines it goes to, and either the job itself (older peers) or the job
// already encoded into a buffer for peers that read it (from
// CV_VERSION_JOB_BUFFER on).
// Delivery failures come back in the base's failure report, which this
// payload routes as its failed-machine fields (111003, 111008) because 111001
// and 111002 are the job and the step id here.
//
// Ownership: reference counted like every HierarchicalData; the order holds
// one reference on its job (setJob) and owns its buffer. The daemons derive
// their own orders and install them through JobStartOrder::_allocFcn.
// Not thread-safe: one thread fills an order before it is sent.
#pragma once

#include <vector>

#include "net/HierarchicalData.h"
#include "job/Job.h"
#include "util/Ref.h"

constexpr CV_Specification CV_VarJobStartOrderJob = 111001;
constexpr CV_Specification CV_VarJobStartOrderStepId = 111002;
constexpr CV_Specification CV_VarJobStartOrderFailedMachine = 111003;
constexpr CV_Specification CV_VarJobStartOrderJobMap = 111004;
constexpr CV_Specification CV_VarJobStartOrderCredMap = 111005;
constexpr CV_Specification CV_VarOldestCvVersion = 111006;
constexpr CV_Specification CV_VarJobStartOrderJobBuffer = 111007;
constexpr CV_Specification CV_VarJobStartOrderFailedCodes = 111008;

class JobStartOrder : public HierarchicalData {
 public:
  // The daemons' allocation hook; the factory calls it with 0.
  static JobStartOrder* (*_allocFcn)(int);

  explicit JobStartOrder(int flag = 0) : _flag(flag) {}
  ~JobStartOrder() override;

  CV_Type sub_type() const override { return CV_JobStartOrderType; }
  const char* type_name() const override { return "JobStartOrder"; }
  Element* fetch(const char* name) override { return Context::fetch(name); }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;

  // Releases the waiting party; status and the communique are left alone.
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override;
  int enableRoute(Element*) override { return 1; }
  int get_oldest_cv_version() override { return _oldest_cv_version; }
  void set_oldest_cv_version(int v) { _oldest_cv_version = v; }

  // Replaces the order's job: the old one is released, the new one (when
  // not null) referenced. The same job again changes nothing.
  void setJob(Job* job);
  Job* getJob() const { return _job.get(); }
  const string& getStepId() const { return _step_id; }
  void setStepId(const string& id) { _step_id = id; }
  std::vector<char>& get_job_buffer() { return _job_buffer; }
  int flag() const { return _flag; }

 protected:
  CV_Specification failedMachinesId() const override { return CV_VarJobStartOrderFailedMachine; }
  CV_Specification failedCodesId() const override { return CV_VarJobStartOrderFailedCodes; }

 private:
  int _flag;
  Ref<Job> _job;
  string _step_id;
  int _oldest_cv_version = 0;
  std::vector<char> _job_buffer;
};
