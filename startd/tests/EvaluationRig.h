// EvaluationRig sets up what one evaluation pass and one machine record of
// the execution daemon work on, without a configuration: a daemon object
// whose starter table holds n running steps of this machine (each with a
// starter pid that no process can have, so nothing is signalled), and the
// machine record of this machine. pass() is the evaluation of a context
// timer pass (the machine's load, then the starter table's evaluation of
// its steps); record() builds the whole machine record as after a
// reconfiguration and answers its size in bytes.
// Test support for the benchmarks and the unit tests; not thread-safe. The
// steps are taken out of the table and released with the rig. The rig makes
// the daemon's machine class the registry's factory; a registry that
// already holds this machine as another class leaves the rig without steps
// (steps() 0).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "job/Job.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "SendContextOutboundTransaction.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "StartdStep.h"

namespace startd_unit {

class EvaluationRig {
 public:
  explicit EvaluationRig(int n) : daemon_(1) {
    // The daemon's machines, this one among them, are its own kind.
    Machine::setFactory(&StartdMachine::createStartdMachine);
    Machine* own = Machine::get_machine(local_host_name().c_str());
    machine_ = dynamic_cast<StartdMachine*>(own);
    // The registry keeps the machine.
    if (own) own->rel_ref("EvaluationRig");
    if (!machine_) return;
    machine_->reset();
    for (int k = 1; k <= n; ++k) {
      std::string sid = std::string(local_host_name().c_str()) + ".rig" + std::to_string(k) + ".0";
      Job* j = Job::createNew();
      // The step's reference on its job, released with the step.
      j->get_ref("EvaluationRig");
      j->id(string(sid.substr(0, sid.rfind('.')).c_str()));
      auto* s = new StartdStep;
      s->id(sid.c_str());
      s->jobKey(k);
      Status st;
      st.state(Status::STATE_RUNNING);
      s->machines().add(*static_cast<CvMachine*>(machine_), &st);
      j->addStep(s);
      if (s->initialize() == 0 && daemon_.Starters.addEntry(s) == 1) {
        StepLockGuard stepHold(*s, "EvaluationRig");
        // Above the kernel's largest pid: no process has it.
        s->StarterPid = 0x3ffffff0 - k;
        s->change_state(2);  // running
        steps_.push_back(s);
      } else {
        s->unref("EvaluationRig");
      }
    }
  }
  ~EvaluationRig() {
    for (StartdStep* s : steps_) {
      {
        StepLockGuard stepHold(*s, "EvaluationRig");
        s->StarterPid = 0;
      }
      daemon_.Starters.removeEntry(s);
      s->unref("EvaluationRig");
    }
  }
  EvaluationRig(const EvaluationRig&) = delete;
  EvaluationRig& operator=(const EvaluationRig&) = delete;

  int steps() const { return static_cast<int>(steps_.size()); }
  void pass() {
    if (!machine_) return;
    machine_->evaluateLoad(execute_);
    daemon_.Starters.evaluate_situation(time(nullptr));
  }
  size_t record() {
    if (!machine_) return 0;
    {
      MachineLockGuard machineHold(*machine_, "EvaluationRig");
      machine_->setChangeBits();
    }
    SendContextOutboundTransaction t(1, machine_);
    return t.buffered() ? t.data().size() : 0;
  }
  Startd& daemon() { return daemon_; }
  StartdMachine& machine() { return *machine_; }

 private:
  Startd daemon_;
  StartdMachine* machine_ = nullptr;
  string execute_ = "/tmp";
  std::vector<StartdStep*> steps_;
};

}  // namespace startd_unit
