// Job is one submitted job as every program sees it: its number, the host of
// the scheduling daemon that owns it, its id and resource-manager id, its
// name, submitting host and queue date, its type (batch or interactive), the
// scheduler that places it, its steps, its owner's credential and the
// credential it was submitted with, and its multicluster record.
//
// Ownership: reference counted under the job's reference lock, traced
// ("+REF(JOB)" / "-REF(JOB)" under D_REFCOUNT); the last rel_ref deletes the
// job with its step list (each step is released). The job holds one
// reference on each credential and on the multicluster record. The daemons
// derive their own job classes and make them through Job::_allocFcn.
// Wire: the full form (fields 22001-22019, the steps as one object list);
// routeFastPath writes the same form.
// Not thread-safe beyond the reference count and the making of the job's
// lock: the daemon's job lock (jobLock()) guards changes.
#pragma once

#include <atomic>
#include <ctime>

#include "job/Credential.h"
#include "job/StepList.h"
#include "sdo/Context.h"
#include "thread/Semaphore.h"
#include "util/Ref.h"

constexpr CV_Specification CV_VarJobNumber = 22001;
constexpr CV_Specification CV_VarJobScheddHost = 22002;
constexpr CV_Specification CV_VarJobId = 22003;
constexpr CV_Specification CV_VarJobSteps = 22004;
constexpr CV_Specification CV_VarJobCredential = 22005;
constexpr CV_Specification CV_VarJobSubmittingCredential = 22006;
constexpr CV_Specification CV_VarJobName = 22007;
constexpr CV_Specification CV_VarJobSubmitHost = 22008;
constexpr CV_Specification CV_VarJobQueueDate = 22009;
constexpr CV_Specification CV_VarJobStepType = 22010;
constexpr CV_Specification CV_VarJobSchedulerId = 22011;
constexpr CV_Specification CV_VarJobApiPort = 22012;
constexpr CV_Specification CV_VarJobQueueKey = 22013;
constexpr CV_Specification CV_VarJobCompletionDate = 22014;
constexpr CV_Specification CV_VarJobExecutables = 22015;
constexpr CV_Specification CV_VarJobClusterInput = 22016;
constexpr CV_Specification CV_VarJobClusterInfo = 22019;
// Routed by the scheduling daemon's job class (spool only), not by Job.
constexpr CV_Specification CV_VarJobScheddFlags = 22022;
constexpr CV_Specification CV_VarJobMoveSpoolStepCount = 22024;

class Job : public Context {
 public:
  enum step_type { BATCH = 0, INTERACTIVE = 1 };
  typedef JobStep::cursor_t cursor_t;

  static Job* (*_allocFcn)();
  static Job* createNew();

  Job();
  ~Job() override;

  CV_Type sub_type() const override { return CV_JobType; }
  const char* type_name() const override { return "Job"; }
  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* name) override { return Context::fetch(name); }
  int do_insert(CV_Specification id, Element* value) override;
  int verify_content() override { return 1; }
  int routeFastPath(CvStream& s) override;
  int get_ref(const char* label) override;
  int rel_ref(const char* label) override;

  // Steps whose variables ask for coscheduling, in step order.
  virtual Step* getFirstCoscheduleStep(cursor_t& cursor);
  virtual Step* getNextCoscheduleStep(cursor_t& cursor);
  // Asks the calling thread's route transaction (JobStep.h).
  virtual int enableRoute();
  virtual Element* key() { return Element::allocate_string(_id); }
  virtual int matches(Element* key);

  Step* getFirstJobStep(cursor_t& cursor) { return _steps.getFirstJobStep(cursor); }
  Step* getNextJobStep(cursor_t& cursor) { return _steps.getNextJobStep(cursor); }
  StepList& steps() { return _steps; }
  // Appends a step (the job's list takes a reference).
  void addStep(Step* s) { _steps.append(s); }

  // Take a reference on c, then release the previous credential.
  void credential(Credential* c);
  void submittingCredential(Credential* c);
  Credential* credential() const { return _credential.get(); }
  Credential* submittingCredential() const { return _submitting_credential.get(); }

  // "<job id>@<schedd host>"; an empty job id first becomes
  // "<schedd host>.<job number>".
  const string& resmgrjobid();
  // True when the first step is a scale-across step; later steps are not
  // looked at.
  bool containScaleAcrossStep();

  // The multicluster record (any context; the job holds one reference).
  void clusterInfo(Context* info);
  Context* clusterInfo() const { return _cluster_info.get(); }

  // The job's lock, made on first use: most jobs are never locked by a
  // second thread, so a job carries none until someone asks. Safe to call
  // from any thread; every caller gets the same lock, which lives as long
  // as the job.
  Semaphore& jobLock() {
    Semaphore* l = _job_lock.load(std::memory_order_acquire);
    return l ? *l : makeJobLock();
  }

  int number() const { return _number; }
  void number(int n) { _number = n; }
  const string& scheddHost() const { return _schedd_host; }
  void scheddHost(const string& h) { _schedd_host = h; }
  const string& id() const { return _id; }
  void id(const string& i) { _id = i; }
  const string& name() const { return _name; }
  void name(const string& n) { _name = n; }
  const string& submitHost() const { return _submit_host; }
  void submitHost(const string& h) { _submit_host = h; }
  time_t queueDate() const { return _queue_date; }
  void queueDate(time_t t) { _queue_date = t; }
  step_type stepType() const { return static_cast<step_type>(_step_type); }
  void stepType(step_type t) { _step_type = t; }
  // The scheduler id of jobs the cluster's own central manager schedules.
  static constexpr const char* kBuiltInSchedulerId = "_Corvaen_scheduler_ID_";
  const string& schedulerId() const { return _scheduler_id; }
  void schedulerId(const string& s) { _scheduler_id = s; }
  int apiPort() const { return _api_port; }
  void apiPort(int p) { _api_port = p; }
  int queueKey() const { return _queue_key; }
  void queueKey(int k) { _queue_key = k; }
  // The executables the submit side sends with the job, in the order of the
  // tasks' executable indexes (TaskVars::executableIndex).
  const Vector<string>& executables() const { return _executables; }
  void executables(const Vector<string>& e) { _executables = e; }
  time_t completionDate() const { return _completion_date; }
  void completionDate(time_t t) { _completion_date = t; }
  // The job's cluster input files, two names each: the file where the job
  // was submitted, then the copy the job reads. Routed only when not empty.
  const Vector<string>& clusterInput() const { return _cluster_input; }
  void clusterInput(const Vector<string>& names) { _cluster_input = names; }

  int _number = 0;
  Vector<string> _executables;
  string _schedd_host;
  string _id;
  string _name;
  string _submit_host;
  time_t _queue_date = 0;
  int _step_type = BATCH;
  string _scheduler_id;
  int _api_port = 0;
  int _queue_key = 0;
  time_t _completion_date = 0;
  Vector<string> _cluster_input;

 private:
  string _resmgr_id;
  StepList _steps;
  Ref<Credential> _credential;
  Ref<Credential> _submitting_credential;
  Ref<Context> _cluster_info;
  Semaphore& makeJobLock();
  std::atomic<Semaphore*> _job_lock{nullptr};
};
