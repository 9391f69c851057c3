/*
 * Turns a step's id, states and messages into RAS records for the default module. The reject and
 * vacate events go through event(), which asks isEnvEnabled(); the completed and rejected job-life
 * records go through state_change(), which asks isEnabledJL() and a nonzero trace() of the step.
 * Both return quietly on a missing module or step, and both keep ownership of the message, which
 * is freed as soon as the print call returns.
 */
#include "StepRasRecords.h"

#include <memory>

#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "fwork/RASModule.h"
#include "fwork/RASMsg.h"
#include "job/Step.h"
#include "net/LocalHost.h"

namespace {

const char* daemon_name() {
  return KmDaemon::theKmDaemon ? KmDaemon::theKmDaemon->myName() : "Corva_schedd";
}

string step_messages(Step* step) {
  string text;
  step->getMessages(text);
  return text;
}

// The event records of reject and vacate; printBRISKMsg writes them while
// RAS logging is off, as long as the RAS log is open.
void event(ScheddStep* ss, const char* id, RASMessageType_t type, const char* node, const string& message,
           const string* reason) {
  RASModule* ras = RASModule::getDefRASModule();
  if (!ras || !ras->isEnvEnabled() || !ss || !ss->step) return;
  const char* sid = ss->step->id().c_str();
  auto msg = std::make_unique<RASMsg>(RAS_INFO);
  msg->setMsgType(type);
  msg->setEventId(id);
  msg->setSubject("%s", sid);
  // Null leaves the node unset, as for a vacate; rejected() passes a C string even for an empty
  // name, so the node is then set to empty text.
  if (node) msg->setNode(node);
  msg->setReporter("%s:%s", local_host_name().c_str(), daemon_name());
  msg->setMsg("%s", message.c_str());
  if (reason) msg->setDetail("Reason for rejection: %s", reason->c_str());
  msg->setJobStepID(sid);
  ras->printBRISKMsg(msg.get());
}

// A job-life record of the step's change to new_state; the detail lines
// come from details. Only while the job-life category is on and the step
// asks for traces.
template <class Details>
void state_change(ScheddStep* ss, Step::state_code new_state, Details details) {
  RASModule* ras = RASModule::getDefRASModule();
  if (!ras || !ss || !ss->step || ss->step->trace() == 0 || !ras->isEnabledJL()) return;
  Step* step = ss->step;
  const char* sid = step->id().c_str();
  auto msg = std::make_unique<RASMsg>(RAS_INFO);
  msg->setSubject("State of step %s changed, driven by a %s.", sid, "system event");
  msg->setReporter("%s on %s", daemon_name(), local_host_name().c_str());
  // The cur name is the step's state at the time of the call, so it differs from new only when the
  // record is written before the step takes its new state.
  msg->setMsg("Step %s state changed %s(old)->%s(cur)->%s(new).", sid, Step::stateName(step->previousState()),
              Step::stateName(step->state()), Step::stateName(new_state));
  // Runs only once the checks above have passed, so a record that is switched off does not cost
  // the gathering of the step's messages.
  details(*msg);
  msg->setJobStepID(sid);
  ras->printMsg(msg.get());
}

}  // namespace

namespace step_ras {

void rejected(ScheddStep* ss, const string& node) {
  if (!ss || !ss->step) return;
  string reason = step_messages(ss->step);
  event(ss, "CV002001", RAS_ERROR, node.c_str(),
        string::format("Step %s has been rejected on node %s.\n", ss->step->id().c_str(), node.c_str()),
        &reason);
}

void vacated(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  event(ss, "CV002002", RAS_WARN, nullptr,
        string::format("Step %s has been vacated.\n", ss->step->id().c_str()), nullptr);
}

void completedRecord(ScheddStep* ss, int completion_code) {
  state_change(ss, Step::STATE_COMPLETED, [&](RASMsg& m) {
    m.setDetail(">:Step has completed.");
    m.appendDetail(">:Return code is %d.", completion_code);
  });
}

void rejectedRecord(ScheddStep* ss, const string& node) {
  state_change(ss, Step::STATE_REJECTED, [&](RASMsg& m) {
    m.setDetail(">:Step was rejected by machine %s.", node.c_str());
    string why = step_messages(ss->step);
    // Leaves only the lambda: the record is still printed, with the machine line as its whole
    // detail.
    if (why.empty()) return;
    string lines;
    // Each newline becomes the ">>:" mark, so the messages "a\nb" end up in the detail as
    // ">>:a>>:b".
    for (const char* c = why.c_str(); *c; ++c) {
      if (*c == '\n')
        lines += ">>:";
      else
        lines += *c;
    }
    m.appendDetail(">:Reason:");
    m.appendDetail(">>:REJECT_STEP: reject_count=%d.", ss->reject_count);
    m.appendDetail(">>:%s", lines.c_str());
  });
}

}  // namespace step_ras
