// Accounting updates at a running scheduling daemon (AcctUpdateCmd 60 and
// HierarchicalAcctCmd 160), sent from the loopback addresses of a placed
// step's machines: a machine's usage lands in its status in the step, as
// the daemon's job query shows; updates for an unknown step, from a machine
// that is not the step's, or from an address that is not the machine's it
// names are refused and leave nothing behind.
#include "job/DispatchUsage.h"
#include "job/MachineAttrSet.h"
#include "tests/system/schedd/MachineClient.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

// A status carrying a dispatch usage of the given user seconds; one
// reference for the caller.
Status* usage_status(int seconds) {
  auto* st = new Status;
  st->get_ref("test");
  st->state(Status::STATE_RUNNING);
  auto* du = new DispatchUsage;
  du->get_ref("test");
  du->step_usage._ru.ru_utime_sec = seconds;
  st->dispatchUsage(du);
  du->rel_ref("test");
  return st;
}

class AcctUpdates : public StartOrder {
 protected:
  // Places step 0 of a new job on the first two machines; answers its id.
  std::string placed() {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    std::string job = submit_three_steps();
    EXPECT_EQ(start_order(job, 0, {kMachines[0], kMachines[1]}), 1);
    EXPECT_TRUE(state_becomes(job + ".0", Step::STATE_PENDING));
    return job + ".0";
  }
  // AcctUpdateCmd from address `from` claiming host `claimed`: the daemon's
  // answer, -99 when none came.
  int acct(const std::string& from, const std::string& claimed, const std::string& sid, int seconds) {
    MachineClient c(schedd_port, from, claimed);
    if (!c.ok()) return -99;
    Status* st = usage_status(seconds);
    CvStream& s = c.stream();
    s.encode();
    s.routeFlag(0x4200003c);
    int cmd = AcctUpdateCmd;
    string id(sid.c_str());
    bool sent = s.route(cmd) && s.route(id) && st->routeFastPath(s) && s.endofrecord(1);
    st->rel_ref("test");
    int answer = -99;
    return sent && c.readInt(answer) ? answer : -99;
  }
  // HierarchicalAcctCmd from the machine `from` with the given machines'
  // usages.
  int hier(const std::string& from, const std::string& sid,
           const std::vector<std::pair<std::string, int>>& usages) {
    MachineClient c(schedd_port, from, from);
    if (!c.ok()) return -99;
    MachineAttrSet<Status> list;
    for (const auto& [name, seconds] : usages) {
      Machine* m = Machine::get_machine(name.c_str());
      Status* st = usage_status(seconds);
      list.add(*dynamic_cast<CvMachine*>(m), st);
      st->rel_ref("test");
      m->rel_ref("test");
    }
    CvStream& s = c.stream();
    s.encode();
    s.routeFlag(0x420000a0);
    int cmd = HierarchicalAcctCmd;
    string id(sid.c_str());
    bool sent = s.route(cmd) && s.route(id) && list.routeFastPath(s) && s.endofrecord(1);
    int answer = -99;
    return sent && c.readInt(answer) ? answer : -99;
  }
  // The user seconds of the usage the daemon holds for the machine, -1
  // when it shows none.
  int64_t usage_of(const std::string& sid, const std::string& machine) {
    int64_t seconds = -1;
    with_step(sid, [&](Step* s) {
      Status* st = s->machineStatus(machine.c_str());
      if (st && st->dispatchUsage()) seconds = st->dispatchUsage()->step_usage._ru.ru_utime_sec;
    });
    return seconds;
  }
};

TEST_F(AcctUpdates, TheStepsMachinesUsageIsStoredAndOthersAreRefused) {
  std::string sid = placed();
  EXPECT_EQ(acct(kMachines[0], kMachines[0], sid, 7), 1);
  // The answer goes before the usage is stored.
  EXPECT_TRUE(eventually([&] { return usage_of(sid, kMachines[0]) == 7; }));
  EXPECT_EQ(usage_of(sid, kMachines[1]), 0);

  struct Refused {
    const char* what;
    std::string from, claimed, sid;
  };
  const Refused refused[] = {
      {"a step the daemon does not have", kMachines[0], kMachines[0], sid.substr(0, sid.size() - 1) + "7"},
      {"a machine that is not the step's", kMachines[2], kMachines[2], sid},
      {"another address naming a machine of the step", kMachines[2], kMachines[1], sid},
  };
  for (const Refused& r : refused) EXPECT_EQ(acct(r.from, r.claimed, r.sid, 9), -1) << r.what;
  EXPECT_TRUE(log_has("ACCT_UPDATE: Accounting update for step " + sid + " refused: " + kMachines[2]));
  EXPECT_TRUE(log_has("ACCT_UPDATE: Accounting update for step " + sid + " refused: " + kMachines[1]));
  EXPECT_EQ(usage_of(sid, kMachines[0]), 7);
  EXPECT_EQ(usage_of(sid, kMachines[1]), 0) << "no refused update was stored";
}

TEST_F(AcctUpdates, AHierarchicalUpdateStoresTheUsagesOfTheStepsListedMachines) {
  std::string sid = placed();
  EXPECT_EQ(hier(kMachines[0], sid, {{kMachines[0], 3}, {kMachines[2], 4}, {kMachines[1], 5}}), 1);
  // The answer goes before the usages are stored, all under the step's lock.
  EXPECT_TRUE(eventually([&] { return usage_of(sid, kMachines[1]) == 5; }));
  EXPECT_EQ(usage_of(sid, kMachines[0]), 3);
  EXPECT_TRUE(log_has("H_ACCT_UPDATE: " + sid + " Cannot find status object for machine " + kMachines[2]));
  EXPECT_EQ(hier(kMachines[2], sid, {{kMachines[0], 8}}), -1) << "from a machine that is not the step's";
  EXPECT_EQ(usage_of(sid, kMachines[0]), 3);
}

}  // namespace
