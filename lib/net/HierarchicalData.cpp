#include "net/HierarchicalData.h"

#include <cstdlib>

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Debug.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarHierarchicalDataFailedMachines, "CV_VarHierarchicalDataFailedMachines"},
    {CV_VarHierarchicalDataFailedCodes, "CV_VarHierarchicalDataFailedCodes"},
    {CV_VarHierarchicalJobCmdStepId, "CV_VarHierarchicalJobCmdStepId"},
    {CV_VarHierarchicalJobCmdCommand, "CV_VarHierarchicalJobCmdCommand"},
    {CV_VarHierarchicalJobCmdDispatchTime, "CV_VarHierarchicalJobCmdDispatchTime"},
    {CV_VarHierarchicalJobCmdFailNodes, "CV_VarHierarchicalJobCmdFailNodes"},
    {CV_VarHierarchicalJobCmdAdapterPreemptable, "CV_VarHierarchicalJobCmdAdapterPreemptable"},
    {CV_VarHierarchicalSignalData, "CV_VarHierarchicalSignalData"},
    {CV_VarHierarchicalSignalFlag, "CV_VarHierarchicalSignalFlag"},
    {CV_VarHierMasterPortStepId, "CV_VarHierMasterPortStepId"},
    {CV_VarHierMasterPortPort, "CV_VarHierMasterPortPort"},
    {CV_VarHierMasterPortMaster, "CV_VarHierMasterPortMaster"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

struct TypeNames {
  TypeNames() {
    register_type_name(HierJobCmd::CV_HierJobCmdType, "HierJobCmd");
    register_type_name(CV_HierMasterPortType, "HierMasterPort");
    register_type_name(CV_JobStartOrderType, "JobStartOrder");
  }
} g_type_names;

Context* make_job_cmd() { return HierJobCmd::_allocFcn ? HierJobCmd::_allocFcn() : new HierJobCmd; }
ContextRegistrar g_job_cmd(HierJobCmd::CV_HierJobCmdType, make_job_cmd);
Context* make_master_port() {
  return HierMasterPort::_allocFcn ? HierMasterPort::_allocFcn() : new HierMasterPort;
}
ContextRegistrar g_master_port(CV_HierMasterPortType, make_master_port);
}  // namespace

HierJobCmd* (*HierJobCmd::_allocFcn)() = nullptr;
HierMasterPort* (*HierMasterPort::_allocFcn)() = nullptr;

int HierarchicalData::get_ref(const char*) {
  int n = ++ref_count_;
  dprintfx(D_REFCOUNT, "+REF(HierarchicalData): %s: count incremented to %d, for %p.\n",
           "virtual int HierarchicalData::get_ref(const char*)", n, static_cast<void*>(this));
  return n;
}

int HierarchicalData::rel_ref(const char*) {
  void* self = this;
  int n = --ref_count_;
  if (n < 0) abort();
  if (n == 0) delete this;
  dprintfx(D_REFCOUNT, "-REF(HierarchicalData): %s: count decremented to %d, for %p.\n",
           "virtual int HierarchicalData::rel_ref(const char*)", n, self);
  return n;
}

void HierarchicalData::deliver(Semaphore* sem, int& status, HierarchicalCommunique&) {
  if (sem) sem->v();
}

void HierarchicalData::addErrorMachine(const char* machine, int code) {
  std::lock_guard<std::mutex> g(failures_lock_);
  for (int i = 0; i < failed_.size(); ++i)
    if (failed_[i] == machine) return;
  failed_.insert(string(machine));
  codes_.insert(code);
}

int HierarchicalData::failMachinesCount() const {
  std::lock_guard<std::mutex> g(failures_lock_);
  return failed_.size();
}

const char* HierarchicalData::failMachine(int i) const {
  std::lock_guard<std::mutex> g(failures_lock_);
  return (i >= 0 && i < failed_.size()) ? const_cast<Vector<string>&>(failed_)[i].c_str() : "";
}

int HierarchicalData::failCode(int i) const {
  std::lock_guard<std::mutex> g(failures_lock_);
  return (i >= 0 && i < codes_.size()) ? const_cast<Vector<int>&>(codes_)[i] : 0;
}

int HierarchicalData::getErrorMachine(int i, string& name, int& code) const {
  std::lock_guard<std::mutex> g(failures_lock_);
  if (i < 0 || i >= failed_.size()) return 0;
  name = const_cast<Vector<string>&>(failed_)[i];
  code = i < codes_.size() ? const_cast<Vector<int>&>(codes_)[i] : 0;
  return 1;
}

const char* HierarchicalData::hicErrorString(int code) {
  // The most telling bit names the failure.
  static const struct {
    int bit;
    const char* text;
  } kTexts[] = {
      {HIC_STEP_ALREADY_RUNNING, "HIC_STEP_ALREADY_RUNNING"},
      {HIC_UNABLE_TO_START_STEP, "HIC_UNABLE_TO_START_STEP"},
      {HIC_DELIVERY_TIMEOUT, "HIC_DELIVERY_TIMEOUT"},
      {HIC_NOT_SEND, "HIC_NOT_SEND"},
      {HIC_STEP_TERMINATED, "HIC_STEP_TERMINATED"},
      {HIC_STEP_NOT_FOUND, "HIC_STEP_NOT_FOUND"},
      {HIC_COMM_ERROR, "HIC_COMM_ERROR"},
      {HIC_OK, "HIC_OK"},
  };
  for (const auto& t : kTexts)
    if (code & t.bit) return t.text;
  return "UNKNOWN_ERROR";
}

void HierarchicalData::clearFailures() {
  std::lock_guard<std::mutex> g(failures_lock_);
  failed_.clear();
  codes_.clear();
}

int HierarchicalData::encode(CvStream& s) {
  Vector<string> failed(0, 5);
  Vector<int> codes(0, 5);
  {
    std::lock_guard<std::mutex> g(failures_lock_);
    failed = failed_;
    codes = codes_;
  }
  if (failed.size() == 0) return 1;
  return put_strings(s, failedMachinesId(), failed) && put_ints(s, failedCodesId(), codes);
}

int HierarchicalData::do_insert(CV_Specification id, Element* value) {
  std::lock_guard<std::mutex> g(failures_lock_);
  if (id == failedMachinesId())
    take_strings(value, failed_);
  else if (id == failedCodesId())
    take_ints(value, codes_);
  return 1;
}

void HierJobCmd::deliver(Semaphore* sem, int&, HierarchicalCommunique&) {
  if (sem) sem->v();
}

int HierJobCmd::encode(CvStream& s) {
  if (!HierarchicalData::encode(s)) return 0;
  int ok = put_string(s, CV_VarHierarchicalJobCmdStepId, step_id_) &&
           put_int(s, CV_VarHierarchicalJobCmdCommand, command_) &&
           put_int64(s, CV_VarHierarchicalJobCmdDispatchTime, dispatch_time_);
  if (ok && fail_nodes_.size() > 0) ok = put_strings(s, CV_VarHierarchicalJobCmdFailNodes, fail_nodes_);
  if (ok && command_ == 95) ok = put_int(s, CV_VarHierarchicalJobCmdAdapterPreemptable, adapter_preemptable_);
  return ok && put_int(s, CV_VarHierarchicalSignalData, signal_data_) &&
         put_int(s, CV_VarHierarchicalSignalFlag, signal_flag_);
}

int HierJobCmd::decode(CV_Specification id, CvStream& s) { return HierarchicalData::decode(id, s); }

int HierJobCmd::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarHierarchicalJobCmdStepId: take_string(value, step_id_); break;
    case CV_VarHierarchicalJobCmdCommand: take_int(value, command_); break;
    case CV_VarHierarchicalJobCmdDispatchTime: take_long(value, dispatch_time_); break;
    case CV_VarHierarchicalJobCmdFailNodes: take_strings(value, fail_nodes_); break;
    case CV_VarHierarchicalJobCmdAdapterPreemptable: take_int(value, adapter_preemptable_); break;
    case CV_VarHierarchicalSignalData: take_int(value, signal_data_); break;
    case CV_VarHierarchicalSignalFlag: take_int(value, signal_flag_); break;
    default: return HierarchicalData::do_insert(id, value);
  }
  return 1;
}

void HierMasterPort::deliver(Semaphore* sem, int&, HierarchicalCommunique&) {
  if (sem) sem->v();
}

int HierMasterPort::encode(CvStream& s) {
  return HierarchicalData::encode(s) && put_string(s, CV_VarHierMasterPortStepId, step_id_) &&
         put_int(s, CV_VarHierMasterPortPort, master_port_) && put_string(s, CV_VarHierMasterPortMaster, master_host_);
}

int HierMasterPort::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarHierMasterPortStepId: take_string(value, step_id_); break;
    case CV_VarHierMasterPortPort: take_int(value, master_port_); break;
    case CV_VarHierMasterPortMaster: take_string(value, master_host_); break;
    default: return HierarchicalData::do_insert(id, value);
  }
  return 1;
}
