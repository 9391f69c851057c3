// The execution daemon's periodic evaluation and its reports upstream: the
// context timer's pass, the machine record, the energy requests of the
// first passes, the job counters and the region manager it reports to.
#include <climits>
#include <ctime>

#include "config/CvCluster.h"
#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "RegMgrtimeoutOutboundTransaction.h"
#include "SendContextOutboundTransaction.h"
#include "Startd.h"
#include "StartdEnergy.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "thread/IntervalTimer.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// The energy coefficients are asked for on at most this many passes.
constexpr int kEnergyPasses = 10;
}  // namespace

// One pass of the context timer. Load and steps are evaluated on each pass, before the record is
// built, but the record goes out only when Polls is 0. With PollsPerUpdate at 3, the passes see 0,
// 1, 2, 0, so every third one reports.
void Startd::updateContext() {
  if (shutting_down || !local_machine_) return;
  evaluate_situation();
  if (Polls == 0) update_collector();
  if (++Polls >= PollsPerUpdate) Polls = 0;
  StartdEnergy& energy = StartdEnergy::instance();
  if (!energy.undecided() || energy.refused() || energy_passes_ >= kEnergyPasses) return;
  // Counted before the request is queued, so a pass that finds no manager uses up one of the
  // attempts too.
  ++energy_passes_;
  const char* fn = __PRETTY_FUNCTION__;
  // The region manager is chosen when one is bound, and also when no resource manager is named.
  // The constructor argument goes with the destination, 2 for the region manager and 1 for the
  // resource manager, as in update_collector.
  if (regional_manager_.bound() || managerQueues().resourceManager().empty()) {
    Ref<GetEnergyCoefficientsOutboundTransaction> t(new GetEnergyCoefficientsOutboundTransaction(2), fn);
    if (!queueRegionalManager(t.get()))
      dprintfx(D_FULLDEBUG, "%s: no manager to ask for the energy coefficients.\n", fn);
  } else {
    Ref<GetEnergyCoefficientsOutboundTransaction> t(new GetEnergyCoefficientsOutboundTransaction(1), fn);
    if (!queueResourceManager(t.get()))
      dprintfx(D_FULLDEBUG, "%s: no manager to ask for the energy coefficients.\n", fn);
  }
}

void Startd::evaluate_situation() {
  if (!local_machine_) return;
  local_machine_->evaluateLoad(executeDirectory());
  Starters.evaluate_situation(time(nullptr));
  dprintfx(D_FULLDEBUG, "Exiting evaluate_situation\n");
}

void Startd::update_collector() {
  const char* fn = __PRETTY_FUNCTION__;
  StartdMachine* m = local_machine_;
  if (!m) return;
  m->memoryRealVirtual();
  // Read once, so that the record's constructor argument and the queue chosen below agree even if
  // the binding changes in between.
  const bool regional = regional_manager_.bound();
  Ref<SendContextOutboundTransaction> t(new SendContextOutboundTransaction(regional ? 2 : 1, m), fn);
  if (!t->buffered()) {
    // Nothing was cleared: the next record carries these changes.
    dprintfx(D_ALWAYS, "SEND_CONTEXT: The machine context is not sent; the next one carries its changes.\n");
    return;
  }
  if (regional) {
    string name = regional_manager_.name();
    // Installed before queueing, because the order may be sent from then on. The name is captured
    // by value: the outcome can arrive after this method has returned, and it must concern the
    // manager the record was meant for.
    t->setOutcome([this, name](bool sent) {
      if (sent)
        regional_manager_.reached();
      else
        regmgrRecovery(name, regional_manager_.silence());
    });
    if (queueRegionalManager(t.get())) return;
    // Unbound meanwhile: the record's changes go back to the machine when
    // it is dropped here, and the next pass reports to the resource manager.
    dprintfx(D_ALWAYS, "SEND_CONTEXT: No region manager to send the machine context to.\n");
    return;
  }
  if (!queueResourceManager(t.get()))
    dprintfx(D_ALWAYS, "SEND_CONTEXT: No resource manager to send the machine context to.\n");
}

// Polls is zeroed before the wake-up, so the pass it starts sends the record instead of only
// evaluating. With no timer yet, the zero still makes the next pass report.
void Startd::forceUpdate() {
  Startd* d = theStartd;
  if (!d) return;
  d->Polls = 0;
  IntervalTimer* t = d->context_timer_;
  if (!d->shutting_down && t) t->wakeup();
}

// Leaves Polls alone, unlike forceUpdate: the early pass evaluates, and reports only if its turn
// has come.
void Startd::updatecontext() {
  Startd* d = theStartd;
  IntervalTimer* t = d ? d->context_timer_.load() : nullptr;
  if (t && !d->shutting_down) t->wakeup();
}

// The event is recorded even when event-driven updates are switched off; the setting governs only
// the early pass.
void Startd::xEvent() {
  if (StartdMachine* m = local_machine_) m->recordXEvent();
  IntervalTimer* t = context_timer_;
  if (!shutting_down && t && eventDrivenUpdates()) t->wakeup();
}

bool Startd::eventDrivenUpdates() {
  const CvCluster* c = CvConfig::this_cluster;
  return !c || c->get_int(CV_VarEventDrivenMachineUpdates) != 0;
}

// States without a case of their own change no counter.
void Startd::incrJobCount(int state) {
  TracedLock g(count_lock, TracedLock::WRITE, "Startd::incrJobCount", __LINE__, "count_lock in Startd::incrJobCount");
  switch (state) {
    case Status::STATE_PENDING:
      ++totalJobsReceived;
      break;
    case Status::STATE_SUSPENDED:
      ++totalJobsSuspended;
      break;
    case Status::STATE_COMPLETED:
      ++totalJobsCompleted;
      break;
    case Status::STATE_REJECTED:
      ++totalJobsRejected;
      break;
    case Status::STATE_REMOVED:
      ++totalJobsRemoved;
      break;
    case Status::STATE_VACATED:
      ++totalJobsVacated;
      break;
    default:
      break;
  }
}

// The counts are copied under one hold of the lock, so they belong together. Callers can tell them
// apart only by position, so the order must stay.
std::vector<int> Startd::jobCounts() {
  TracedLock g(count_lock, TracedLock::READ, "Startd::jobCounts", __LINE__, "count_lock in Startd::jobCounts");
  return {totalJobsReceived, totalJobsSuspended, totalJobsCompleted,
          totalJobsRejected, totalJobsRemoved,   totalJobsVacated};
}

void Startd::init_regional_manager() {
  if (!local_machine_) return;
  regional_manager_.bind(CvConfig::this_cluster, local_machine_->getMyRegion(), myName());
}

void Startd::regmgrChange(string new_regional_manager) { regional_manager_.change(new_regional_manager, myName()); }

int Startd::queueRegionalManager(OutboundTransAction* t) { return regional_manager_.queue(t); }

// The silence allowed to a manager, in seconds. Settings that are absent or below 1 fall back to
// 300 and 6, which gives 1800. The product is formed in 64 bits and capped, so large settings
// cannot turn negative.
int Startd::managerTimeoutThreshold() {
  const CvCluster* c = CvConfig::this_cluster;
  int heartbeat = c ? c->get_int(CV_VarCentralManagerHeartbeatInterval) : 0;
  int count = c ? c->get_int(CV_VarCentralManagerTimeout) : 0;
  if (heartbeat < 1) heartbeat = 300;
  if (count < 1) count = 6;
  long long seconds = static_cast<long long>(heartbeat) * count;
  return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}

int Startd::cmRecovery(string cm, int timeout) {
  return cmTimeoutToMaster(cm, timeout, managerTimeoutThreshold());
}

// Reports a silent region manager to the master once the silence exceeds the threshold: at 1800
// seconds, 1800 is still accepted and 1801 is reported. Nothing is remembered here, so each later
// call above the threshold queues another report. The return value is timeout on every path.
int Startd::regmgrRecovery(string regmgr, int timeout) {
  if (timeout <= managerTimeoutThreshold()) return timeout;
  dprintfx(D_ALWAYS, "regmgrRecovery: Region Manager \"%s\" timed out after %d seconds.\n", regmgr.c_str(), timeout);
  if (!local_machine_) {
    dprintfx(D_ALWAYS, "regmgrRecovery: Unable to queue RegMgrTimeout to %s.\n", local_host_name().c_str());
    return timeout;
  }
  Ref<RegMgrtimeoutOutboundTransaction> t(new RegMgrtimeoutOutboundTransaction(regmgr), __PRETTY_FUNCTION__);
  if (!queueStreamMaster(t.get()))
    dprintfx(D_ALWAYS, "regmgrRecovery: Unable to queue RegMgrTimeout to %s.\n", local_host_name().c_str());
  return timeout;
}
