// RegionForwardRig: a region manager in this process with n machines of its
// region that have reported (config/tests/RegionForwardUpdate.h), for the
// forward benchmark. Each machine is the daemon's own record (RegMgrDaemon
// installs its factory), made available by a whole first report applied as
// the daemon applies one (RegMgrMachine::startdInfo); a first forward has
// carried the whole records. report() applies the later report of a round
// to every machine; forward() builds the body of one forward (228) as the
// daemon does and sends it into a memory stream.
// One rig at a time per process (the machine and group registries are the
// process's); the destructor empties both. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ForwardStartdInfoOutboundTransaction.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "config/CvMachineGroup.h"
#include "config/MachineGroupForward.h"
#include "config/tests/MachineRecordDatum.h"
#include "config/tests/RegionForwardUpdate.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

class RegionForwardRig {
 public:
  explicit RegionForwardRig(int n) : region_(region_forward::kRegion) {
    using namespace region_forward;
    Thread::initialize();
    for (int i = 0; i < n; i += kGroupSize) {
      CvMachineGroup* g = CvMachineGroup::add_machine_group(string(groupName(i).c_str()));
      TracedLock l(g->group_lock, TracedLock::WRITE, "rig", __LINE__, g->lock_label.c_str());
      g->set_region(region_);
    }
    for (int i = 0; i < n; ++i) {
      std::string name = machineName(i);
      Machine* found = Machine::get_machine(name.c_str());
      found->rel_ref("rig");  // the registry keeps its own
      auto* m = dynamic_cast<RegMgrMachine*>(found);
      if (!m) return;
      m->set_config_count(CvConfig::global_config_count);
      m->set_string(CV_VarMachineMachineGroup, string(groupName(i).c_str()));
      CvMachine sent(name.c_str());
      setWholeRecord(sent);
      if (!apply(m, datum(sent, true))) return;
      // Two later reports, taken in turn, so that every field changes
      // between two forwards.
      for (int r = 0; r < 2; ++r) {
        sent.changeBits()->resetAllChangeBits();
        setChangingFields(sent, r + 1);
        reports_[r].push_back(datum(sent, false));
      }
      machines_.push_back(m);
    }
    std::string whole;
    ready_ = static_cast<int>(machines_.size()) == n &&
             ForwardStartdInfoOutboundTransaction::bufferMachineGroups(whole, nullptr, region_);
  }
  ~RegionForwardRig() {
    Machine::clearRegistry();
    CvMachineGroup::initialize();
  }
  RegionForwardRig(const RegionForwardRig&) = delete;
  RegionForwardRig& operator=(const RegionForwardRig&) = delete;

  // Every machine made, reported and forwarded once.
  bool ready() const { return ready_; }

  // Every machine's later report of round (1, 2, ...); false when one
  // failed.
  bool report(int round) {
    const std::vector<std::string>& now = reports_[(round + 1) % 2];
    bool ok = true;
    for (size_t i = 0; i < machines_.size(); ++i) ok &= apply(machines_[i], now[i]);
    return ok;
  }

  // One forward: its body, and the size of the record sent.
  bool forward(std::string& body, size_t& wire) {
    body.clear();
    if (!ForwardStartdInfoOutboundTransaction::bufferMachineGroups(body, nullptr, region_)) return false;
    auto* out = new BufferFileDesc;
    CvStream stream(out);
    if (!MachineGroupForward::send(stream, body)) return false;
    wire = out->bytes().size();
    return true;
  }

 private:
  // The datum of a report about m: the machine-group instance, then the
  // record, in full or its changed fields only.
  static std::string datum(CvMachine& m, bool full) {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    if (!put_machine_group_instance(s, 2) || !put_machine_record(s, m, full) || !s.endofrecord(1)) return {};
    return out->bytes();
  }
  static bool apply(RegMgrMachine* m, const std::string& datum) {
    CvStream s(new BufferFileDesc(datum));
    s.decode();
    return m->startdInfo(s) != 0;
  }

  RegMgrDaemon daemon_;
  string region_;
  std::vector<RegMgrMachine*> machines_;
  std::vector<std::string> reports_[2];
  bool ready_ = false;
};
