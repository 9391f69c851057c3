// HierarchicalData is the payload of a hierarchical message: a job start
// order, a job command or a parallel job's master port. It is delivered on
// every node the message reaches (deliver), and the machines the message
// could not reach come back to the originator in it (reportFailure, with the
// failed machines and their result bits).
//
// While a node delivers the payload it also passes it on, so deliver and
// reportFailure must not change routed fields (the failure report itself is
// guarded); the encoders only read.
//
// Reference counted with traced counts (the object is destroyed when the
// count drops to 0; below 0 aborts). Each daemon registers its own subclass
// of each payload kind with the object factory under the kind's type code.
#pragma once

#include <mutex>

#include "sdo/Context.h"
#include "sdo/FieldIdentifiers.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class HierarchicalCommunique;
class CvMachine;

// Fields of the failure report every payload carries.
constexpr CV_Specification CV_VarHierarchicalDataFailedMachines = 111001;
constexpr CV_Specification CV_VarHierarchicalDataFailedCodes = 111002;

class HierarchicalData : public Context {
 public:
  enum HIC_ERRORS_TYPES {
    HIC_OK = 2,
    HIC_COMM_ERROR = 4,
    HIC_STEP_NOT_FOUND = 8,
    HIC_STEP_TERMINATED = 16,
    HIC_NOT_SEND = 32,
    HIC_DELIVERY_TIMEOUT = 64,
    HIC_UNABLE_TO_START_STEP = 128,
    HIC_STEP_ALREADY_RUNNING = 256
  };

  HierarchicalData() = default;

  int get_ref(const char* label) override;
  int rel_ref(const char* label) override;

  virtual void destroy() {}
  // Called on the originator with the machines the message did not reach.
  virtual void reportFailure() {}
  virtual void reportSuccess() {}
  // Runs the payload on this node; posts sem (once) when its work here has
  // ended and leaves the outcome in status (1, HIC_OK or both: delivered;
  // any other bit is an error reported back to the originator).
  virtual void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc);
  virtual void reUseConnections(CvMachine*) {}
  virtual int enableRoute(Element*) { return 1; }
  virtual int get_oldest_cv_version() { return 0; }

  // The failure report; guarded, since a node may add its own failure while
  // the message is being passed on.
  void addErrorMachine(const char* machine, int code);
  int failMachinesCount() const;
  const char* failMachine(int i) const;
  int failCode(int i) const;
  // Failed machine i with its result bits: 1, or 0 past the end.
  int getErrorMachine(int i, string& name, int& code) const;
  // The name of the most telling bit of a result code.
  static const char* hicErrorString(int code);
  void clearFailures();

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;

 protected:
  // The field identifiers of the failure report. A payload whose own fields
  // use the default numbers moves the report to identifiers of its own.
  virtual CV_Specification failedMachinesId() const { return CV_VarHierarchicalDataFailedMachines; }
  virtual CV_Specification failedCodesId() const { return CV_VarHierarchicalDataFailedCodes; }

 private:
  mutable std::mutex failures_lock_;
  Vector<string> failed_{0, 5};
  Vector<int> codes_{0, 5};
};

// A job command sent down the tree to the execution daemons of a step.
class HierJobCmd : public HierarchicalData {
 public:
  // The daemons' allocation hook for received commands (null: a plain one).
  static HierJobCmd* (*_allocFcn)();

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_HierJobCmdType); }
  const char* type_name() const override { return "HierJobCmd"; }
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override;
  int enableRoute(Element*) override { return 1; }
  Element* fetch(const char* name) override { return Context::fetch(name); }
  using Context::fetch;

  const string& stepId() const { return step_id_; }
  void stepId(const string& id) { step_id_ = id; }
  int command() const { return command_; }
  void command(int c) { command_ = c; }
  long dispatchTime() const { return dispatch_time_; }
  void dispatchTime(long t) { dispatch_time_ = t; }
  int signalData() const { return signal_data_; }
  void signalData(int s) { signal_data_ = s; }
  int signalFlag() const { return signal_flag_; }
  void signalFlag(int f) { signal_flag_ = f; }
  Vector<string>& failNodes() { return fail_nodes_; }
  int adapterPreempable() const { return adapter_preemptable_; }
  void adapterPreempable(int f) { adapter_preemptable_ = f; }

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;

  static constexpr int CV_HierJobCmdType = 150;

 private:
  string step_id_;
  int command_ = 0;
  long dispatch_time_ = 0;
  Vector<string> fail_nodes_{0, 5};
  int adapter_preemptable_ = 0;
  int signal_data_ = 0;
  int signal_flag_ = 0;
};

// A parallel job's master port, sent to every machine of the step.
class HierMasterPort : public HierarchicalData {
 public:
  // The daemons' allocation hook for received orders (null: a plain one).
  static HierMasterPort* (*_allocFcn)();

  CV_Type sub_type() const override { return CV_HierMasterPortType; }
  const char* type_name() const override { return "HierMasterPort"; }
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override;
  Element* fetch(const char* name) override { return Context::fetch(name); }
  using Context::fetch;

  const string& getStepId() const { return step_id_; }
  void setStepId(const string& id) { step_id_ = id; }
  int masterPort() const { return master_port_; }
  void masterPort(int p) { master_port_ = p; }
  const string& masterHost() const { return master_host_; }
  void masterHost(const string& h) { master_host_ = h; }

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;

 private:
  string step_id_;
  int master_port_ = 0;
  string master_host_;
};

constexpr CV_Specification CV_VarHierarchicalJobCmdStepId = 112001;
constexpr CV_Specification CV_VarHierarchicalJobCmdCommand = 112002;
constexpr CV_Specification CV_VarHierarchicalJobCmdDispatchTime = 112003;
constexpr CV_Specification CV_VarHierarchicalJobCmdFailNodes = 112004;
constexpr CV_Specification CV_VarHierarchicalJobCmdAdapterPreemptable = 112005;
constexpr CV_Specification CV_VarHierarchicalSignalData = 112006;
constexpr CV_Specification CV_VarHierarchicalSignalFlag = 112007;
constexpr CV_Specification CV_VarHierMasterPortStepId = 113001;
constexpr CV_Specification CV_VarHierMasterPortPort = 113002;
constexpr CV_Specification CV_VarHierMasterPortMaster = 113003;
