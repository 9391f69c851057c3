// The scheduling daemon with the peers of a started step: a central manager
// and a resource manager (ScheddProgram's), and execution daemons on three
// loopback addresses that record every payload the hierarchical messages
// deliver. StartOrder submits jobs, places steps with the central manager's
// start order and reads the daemon's step states back.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <map>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/CommandDriver.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/HierarchicalMessageIn.h"
#include "job/JobStartOrder.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "fwork/tests/MungeFixture.h"
#include "sdo/BufferFileDesc.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "tests/system/common/TestPeer.h"


namespace schedd_test {


inline const std::vector<std::string> kMachines = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

// What one execution-daemon peer was delivered.
struct Delivered {
  std::string node;
  std::string step_id;
  int command = 0;        // 0: a start order
  int oldest = 0;         // start orders: the oldest version
  bool whole_job = false; // the Job object rather than a buffer
  int steps = -1;         // steps of the job received (-1: none could be read)
};

// The execution daemons of the step: one process listening on the three
// machines' addresses, recording every payload delivered on each.
class StartdPeers : public TestPeer<StartdPeers> {
 public:
  // Handlers in place of the peers' own, added before start().
  CommandOverrides overrides;

  int start(int port, const std::vector<std::string>& addresses) {
    initialize(0, nullptr);
    commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessageCmd",
                          CommandDriver<HierarchicalMessageIn>::run);
    overrides.apply(*commandTable);
    JobStartOrder::_allocFcn = [](int flag) -> JobStartOrder* { return new Order(flag); };
    HierJobCmd::_allocFcn = []() -> HierJobCmd* { return new Cmd; };
    for (const std::string& a : addresses)
      if (openStreamListener(port, a.c_str()) <= 0) return -1;
    return port;
  }
  ~StartdPeers() override {
    stop();
    JobStartOrder::_allocFcn = nullptr;
    HierJobCmd::_allocFcn = nullptr;
  }
  std::vector<Delivered> got() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  // Waits until n payloads matching pred arrived, at most ms.
  template <class Pred>
  bool waitFor(size_t n, Pred pred, int ms = 15000) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
      return static_cast<size_t>(std::count_if(got_.begin(), got_.end(), pred)) >= n;
    });
  }

 private:
  static void note(Delivered d) {
    if (StartdPeers* p = self()) {
      std::lock_guard<std::mutex> g(p->lock_);
      p->got_.push_back(std::move(d));
      p->cv_.notify_all();
    }
  }
  static std::string node_of(HierarchicalCommunique& hc) {
    auto& d = const_cast<Vector<string>&>(hc.destinations());
    return d.size() > 0 ? d[0].c_str() : "";
  }
  static int step_count(Job* j) {
    Job::cursor_t c = nullptr;
    int n = 0;
    for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c)) ++n;
    return n;
  }
  class Order : public JobStartOrder {
   public:
    explicit Order(int flag) : JobStartOrder(flag) {}
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override {
      Delivered d;
      d.node = node_of(hc);
      d.step_id = getStepId().c_str();
      d.oldest = get_oldest_cv_version();
      d.whole_job = getJob() != nullptr;
      if (getJob()) {
        d.steps = step_count(getJob());
      } else if (!get_job_buffer().empty()) {
        CvStream s(new BufferFileDesc(std::string(get_job_buffer().begin(), get_job_buffer().end())));
        s.decode();
        s.routeFlag(0xa40000e3u);
        s.setCommonVersion(d.oldest);
        Element* e = nullptr;
        if (Element::route_decode(s, e))
          if (auto* j = dynamic_cast<Job*>(e)) d.steps = step_count(j);
        if (e) release_element(e);
      }
      note(d);
      status = HierarchicalData::HIC_OK;
      sem->v();
    }
  };
  class Cmd : public HierJobCmd {
   public:
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override {
      Delivered d;
      d.node = node_of(hc);
      d.step_id = stepId().c_str();
      d.command = command();
      note(d);
      status = HierarchicalData::HIC_OK;
      sem->v();
    }
  };
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Delivered> got_;
};

inline int g_startd_port = 0;
inline int g_schedd_port = 0;
inline int resolve(const char* name, int receiver, string& host, int& port) {
  if (receiver == CV_XactSchedd) {
    host = "127.0.0.1";
    port = g_schedd_port;
  } else {
    host = name;
    port = g_startd_port;
  }
  return 1;
}

class StartOrder : public ScheddProgram {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the peers' identities need root";
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    ScheddProgram::SetUp();
    // The machines travel with their versions inside the step: what an
    // earlier test taught this process must not reach the daemon.
    for (const std::string& m : kMachines) {
      Machine* mach = Machine::get_machine(m.c_str());
      mach->setVersion(-1);
      mach->rel_ref("test");
    }
    startd_port = free_port();
    g_startd_port = startd_port;
    HierarchicalCommunique::setResolver(resolve);
    configure(60, dir.file("spool"));
    std::string cfg = read_file(dir.file("cluster.cfg"));
    cfg = "STARTD_STREAM_PORT = " + std::to_string(startd_port) + "\n" + cfg;
    cfg += "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE D_NETWORK D_HIERARCHICAL\n";
    cfg += extraConfiguration();
    for (const std::string& m : kMachines) cfg += "[machine " + m + "]\n";
    write_file(dir.file("cluster.cfg"), cfg);
    g_schedd_port = schedd_port;
    writeJobFiles();
    beforeStart();
    start();
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
    ASSERT_TRUE(cm.waitFor([](const std::vector<int>& g) { return !g.empty(); }, 15000));
  }
  void portsMoved() override { g_schedd_port = schedd_port; }
  // Lines a test adds to the cluster's configuration before the daemon starts.
  virtual std::string extraConfiguration() { return ""; }
  // What a test prepares (the spool, say) once the configuration is written,
  // before the daemon starts.
  virtual void beforeStart() {}
  void TearDown() override {
    for (Job* j : held) j->rel_ref("test");
    ScheddProgram::TearDown();
    HierarchicalCommunique::setResolver(nullptr);
  }
  // Peers for the given machines (the others do not answer).
  void peers_on(const std::vector<std::string>& addresses) {
    ASSERT_EQ(startd.start(startd_port, addresses), startd_port);
  }
  void versions(const std::vector<int>& v) {
    std::vector<std::pair<std::string, int>> list;
    for (size_t i = 0; i < v.size(); ++i) list.emplace_back(kMachines[i], v[i]);
    rm.answerVersionQueries(schedd_port, list);
  }
  // A job of three idle steps running the spooled program, as the submit
  // side builds it; the caller holds the one reference.
  Job* three_step_job(const std::string& host, int number) {
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    add_steps(j, host, number, 3);
    return j;
  }
  // Submits the job build makes for a new job number (the caller of build
  // gets the one reference), after shape has changed it; the test keeps the
  // job (held, jobs). Answers its id and sets number when given.
  std::string submit_built(const std::function<Job*(const std::string& host, int number)>& build,
                           const std::function<void(Job*)>& shape = nullptr, int* number = nullptr) {
    ScheddClient c(schedd_port);
    EXPECT_TRUE(c.ok());
    std::string host;
    int n = -1;
    EXPECT_TRUE(c.jobId(host, n));
    if (number) *number = n;
    Job* j = build(host, n);
    if (shape) shape(j);
    held.push_back(j);
    EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
    jobs[j->id().c_str()] = j;
    return j->id().c_str();
  }
  // Submits a job of three steps; answers its id.
  std::string submit_three_steps(int acct_flags = 0) {
    return submit_built([this](const std::string& host, int number) { return three_step_job(host, number); },
                        [acct_flags](Job* j) {
                          Job::cursor_t cur = nullptr;
                          for (Step* s = j->getFirstJobStep(cur); acct_flags && s; s = j->getNextJobStep(cur))
                            s->acctFlags(acct_flags);
                        });
  }
  // The central manager's start order for step k of the job, placed on the
  // given machines; answers the daemon's answer (or -99 when none came).
  int start_order(const std::string& job, int k, const std::vector<std::string>& on, const char* from = "127.0.0.1",
                  const std::string& sid_override = "") {
    Job* j = jobs[job];
    Job::cursor_t c = nullptr;
    Step* s = j->getFirstJobStep(c);
    for (int i = 0; i < k && s; ++i) s = j->getNextJobStep(c);
    s->dispatchTime(time(nullptr));
    s->machines().clear();
    for (const std::string& m : on) {
      Machine* mach = Machine::get_machine(m.c_str());
      auto* cm_machine = dynamic_cast<CvMachine*>(mach);
      s->machines().add(*cm_machine);
      mach->rel_ref("test");
    }
    ScheddClient cm_client(schedd_port, from);
    if (!cm_client.ok()) return -99;
    string sid = sid_override.empty() ? s->id() : string(sid_override.c_str());
    Element* e = s;
    if (!cm_client.command(JobStartCmd) || !cm_client.stream().route(sid) || !cm_client.stream().route(e) ||
        !cm_client.stream().endofrecord(1))
      return -99;
    int answer = -99;
    if (!cm_client.readInt(answer)) return -99;
    return answer;
  }
  // Runs f on the step of that id in the daemon's job query; false when the
  // query failed or did not list the step.
  // Starts step 0 of job on the first machine and reports it ready, then
  // running; answers the step's id. The daemon answers a report before it
  // applies it: each report waits for the state the one before brings, as
  // an execution daemon's next report on its queue would.
  std::string run_first_step(const std::string& job) {
    std::string sid = job + ".0";
    EXPECT_EQ(start_order(job, 0, {kMachines[0]}), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_PENDING));
    Job::cursor_t c = nullptr;
    long dispatch = static_cast<long>(jobs[job]->getFirstJobStep(c)->dispatchTime());
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch), 99);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
    EXPECT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
    return sid;
  }
  bool with_step(const std::string& sid, const std::function<void(Step*)>& f) {
    return with_listed_step(schedd_port, sid, f);
  }
  // The daemon's state of a step, from its job query (-1 when not listed).
  int state_of(const std::string& sid) {
    int state = -1;
    with_step(sid, [&](Step* s) { state = s->state(); });
    return state;
  }
  bool state_becomes(const std::string& sid, int state) {
    for (int i = 0; i < 300; ++i) {
      if (state_of(sid) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int cm_count(int command) { return cm.count(command); }
  // A JobStatusCmd as the execution daemon on `machine` sends it; answers
  // the daemon's answer (-99 none). A final report carries the step's and
  // the starter's usage when with_usages is set (accounting on); an answer
  // 99 is followed by `networks`.
  int report(const std::string& sid, const std::string& machine, Status::state_code state, long dispatch = 0,
             bool with_usages = false, int networks = 4) {
    ScheddClient c(schedd_port, machine.c_str());
    if (!c.ok()) return -99;
    return report_on(c, sid, state, dispatch, with_usages, networks);
  }
  // The machine's final report: st (a completed status) with the step's
  // usage (empty when none is given) and an empty starter usage; the
  // daemon's answer (-99 when none came).
  int report_final(const std::string& sid, const std::string& machine, Status& st, Rusage* usage = nullptr) {
    ScheddClient c(schedd_port, machine.c_str());
    if (!c.ok()) return -99;
    string id(sid.c_str());
    long dispatch = 0;
    Rusage none, starter_usage;
    Rusage& step_usage = usage ? *usage : none;
    if (!c.command(JobStatusCmd) || !c.stream().route(id) || !c.stream().route32(dispatch) ||
        !st.routeFastPath(c.stream()) || !step_usage.routeFastPath(c.stream()) ||
        !starter_usage.routeFastPath(c.stream()) || !c.stream().endofrecord(1))
      return -99;
    int answer = -99;
    if (!c.readInt(answer)) return -99;
    return answer;
  }
  // The text of every mail in the cluster's mail spool directory "mail".
  std::vector<std::string> mails() {
    std::vector<std::string> all;
    if (DIR* m = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(m))
        if (e->d_name[0] != '.') all.push_back(read_file(dir.file("mail") + "/" + e->d_name));
      closedir(m);
    }
    return all;
  }
  // The same on a connection that may carry several reports.
  int report_on(ScheddClient& c, const std::string& sid, Status::state_code state, long dispatch = 0,
                bool with_usages = false, int networks = 4) {
    Status st;
    st.state(state);
    string id(sid.c_str());
    if (!c.command(JobStatusCmd) || !c.stream().route(id) || !c.stream().route32(dispatch) ||
        !st.routeFastPath(c.stream()))
      return -99;
    Rusage step_usage, starter_usage;
    if (with_usages && st.isTerminated() &&
        (!step_usage.routeFastPath(c.stream()) || !starter_usage.routeFastPath(c.stream())))
      return -99;
    if (!c.stream().endofrecord(1)) return -99;
    int answer = -99;
    if (!c.readInt(answer)) return -99;
    if (answer == 99) {
      c.stream().encode();
      if (!c.stream().route(networks) || !c.stream().endofrecord(1)) return -98;
    }
    return answer;
  }

  MungeDaemon munge;
  StartdPeers startd;
  int startd_port = 0;
  std::vector<Job*> held;
  std::map<std::string, Job*> jobs;
};

}  // namespace schedd_test
