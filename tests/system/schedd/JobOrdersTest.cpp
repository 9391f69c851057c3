// Orders that cancel, delete and change queued jobs at a running scheduling
// daemon: the terminate and signal request, the central manager's terminate
// order and the job deletion answer by who asks (owner, another user, an
// administrator, the central manager, the resource manager); the central
// manager's priority, eligibility and not-runnable orders change what the
// job query lists and reach the resource manager; orders from another peer
// and orders cut short change nothing.
#include <glob.h>

#include <set>

#include "api/common/TerminateType.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "util/testing/TestAccount.h"

namespace {
using namespace schedd_test;

constexpr int kNone = -99;  // no answer came

std::string admin_name() { return "cvrja" + std::to_string(getpid()); }
std::string other_name() { return "cvrjo" + std::to_string(getpid()); }

class JobOrders : public StartOrder {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the accounts and the daemon's spool need root";
    ASSERT_TRUE(make_test_account(admin_name()));
    ASSERT_TRUE(make_test_account(other_name()));
    StartOrder::SetUp();
  }
  void TearDown() override {
    StartOrder::TearDown();
    remove_test_account(admin_name());
    remove_test_account(other_name());
  }
  std::string extraConfiguration() override { return "CORVA_ADMIN = " + admin_name() + "\n"; }

  // Runs send on a connection of its own: as root claiming the host from,
  // or as the account named (a user on the submit host).
  int as(const std::string& who, const char* from, const std::function<int(ScheddClient&)>& send) {
    auto run = [&] {
      ScheddClient c(schedd_port, from);
      return c.ok() ? send(c) : kNone;
    };
    if (who == "root") return run();
    return on_thread_as<int>(account_uid(who.c_str()), account_gid(who.c_str()), kNone, run);
  }
  static int answer(ScheddClient& c) {
    int a = kNone;
    return c.readInt(a) ? a : kNone;
  }
  // JobControlSigCmd: the first n answers (fewer when no more came).
  std::vector<int> control(const std::string& who, const std::string& id, int type, const std::string& verify,
                           size_t n) {
    std::vector<int> got;
    as(who, "submit.test", [&](ScheddClient& c) {
      string sid(id.c_str()), user(who.c_str()), v(verify.c_str());
      int sig = 0, given = 0;
      if (!c.command(JobControlSigCmd) || !c.stream().route(sid) || !c.stream().route(user) ||
          !c.stream().route(type) || !c.stream().route(v) || !c.stream().route(sig) || !c.stream().route(given) ||
          !c.stream().endofrecord(1))
        return kNone;
      for (int a = 0; got.size() < n && (a = answer(c)) != kNone;) got.push_back(a);
      return 0;
    });
    return got;
  }
  int terminate(const char* from, const std::string& sid, int type) {
    return as("root", from, [&](ScheddClient& c) {
      string id(sid.c_str()), user("root");
      if (!c.command(JobTerminateCmd) || !c.stream().route(id) || !c.stream().route(user) ||
          !c.stream().route(type) || !c.stream().endofrecord(1))
        return kNone;
      return answer(c);
    });
  }
  int remove_job(const std::string& who, const char* from, const std::string& job, const std::string& user) {
    return as(who, from, [&](ScheddClient& c) {
      string id(job.c_str()), u(user.c_str());
      if (!c.command(DeleteJobCmd) || !c.stream().route(id) || !c.stream().route(u) || !c.stream().endofrecord(1))
        return kNone;
      return answer(c);
    });
  }
  // A central-manager order of a step id and an int (JobPrioCmd,
  // JobEligibleCmd) from the host given; with_value false cuts it short.
  int manager_order(int command, const char* from, const std::string& sid, int value, bool with_value = true,
                    bool answered = true) {
    return as("root", from, [&](ScheddClient& c) {
      string id(sid.c_str());
      if (!c.command(command) || !c.stream().route(id) || (with_value && !c.stream().route(value)) ||
          !c.stream().endofrecord(1))
        return kNone;
      return answered ? answer(c) : 0;
    });
  }
  int not_run(const char* from, const std::string& sid, const std::string& messages) {
    return as("root", from, [&](ScheddClient& c) {
      string id(sid.c_str()), m(messages.c_str());
      if (!c.command(JobNotRunCmd) || !c.stream().route(id) || !c.stream().route(m) || !c.stream().endofrecord(1))
        return kNone;
      return answer(c);
    });
  }
  bool job_listed(const std::string& job) {
    return with_step(job + ".0", [](Step*) {});
  }
  // The job files in the spool.
  std::set<std::string> spool_files() {
    std::set<std::string> names;
    glob_t g;
    if (glob(dir.file("spool/job*").c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) names.insert(g.gl_pathv[i]);
    globfree(&g);
    return names;
  }
  // Submits a job of three idle steps; its spool files go to files.
  std::string submit(std::set<std::string>& files) {
    std::set<std::string> before = spool_files();
    std::string job = submit_three_steps();
    files.clear();
    for (const std::string& f : spool_files())
      if (!before.count(f)) files.insert(f);
    EXPECT_FALSE(files.empty());
    return job;
  }
  bool all_present(const std::set<std::string>& files) {
    std::set<std::string> now = spool_files();
    for (const std::string& f : files)
      if (!now.count(f)) return false;
    return true;
  }
  bool none_present(const std::set<std::string>& files) {
    std::set<std::string> now = spool_files();
    for (const std::string& f : files)
      if (now.count(f)) return false;
    return true;
  }
};

TEST_F(JobOrders, CancelAndDeleteAnswerByWhoAsks) {
  std::set<std::string> files;
  std::string job = submit(files);
  const std::string owner = "nobody";
  // The terminate and signal request, one step each.
  struct Control {
    const char* what;
    std::string who;
    std::string id;
    std::string verify;
    std::vector<int> answered;
    int after;  // the step's state (-1: not listed any more is fine too)
  } controls[] = {
      {"another user naming himself", other_name(), job + ".0", other_name(), {-3}, Step::STATE_IDLE},
      {"another user as administrator", other_name(), job + ".0", "", {-3}, Step::STATE_IDLE},
      {"the owner", owner, job + ".0", owner, {1}, Step::STATE_REMOVED},
      {"an administrator", admin_name(), job + ".1", "", {1}, Step::STATE_REMOVED},
      {"a step not held", owner, job + ".7", owner, {-2}, -1},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(control(c.who, c.id, TERMINATE_BY_REMOVE, c.verify, c.answered.size()), c.answered);
    if (c.after >= 0) {
      EXPECT_TRUE(state_becomes(c.id, c.after)) << state_of(c.id);
    }
  }
  // The central manager's terminate order.
  EXPECT_EQ(terminate("submit.test", job + ".2", TERMINATE_BY_REMOVE), kNone);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(state_of(job + ".2"), Step::STATE_IDLE);
  int removed = cm_count(JobRemovedCmd);
  EXPECT_EQ(terminate("127.0.0.1", job + ".8", TERMINATE_BY_REMOVE), 1);
  EXPECT_TRUE(cm.waitFor([&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 8) > removed; },
                         15000));
  EXPECT_EQ(terminate("127.0.0.1", job + ".2", TERMINATE_BY_REMOVE), 1);
  // Its last step ended: the job leaves, and its files with it.
  EXPECT_TRUE(eventually([&] { return !job_listed(job) && none_present(files); }, 30000));

  // The deletion of a whole job.
  std::string second = submit(files);
  struct Delete {
    const char* what;
    std::string who;
    const char* from;
    std::string job;
    std::string user;
    int answered;
    bool deleted;
  } deletes[] = {
      {"the owner", owner, "submit.test", second, owner, kNone, false},
      {"another user naming the owner", other_name(), "submit.test", second, owner, kNone, false},
      {"the resource manager for another user", "root", "127.0.0.1", second, other_name(), 2, false},
      {"the resource manager naming nobody", "root", "127.0.0.1", second, "", 2, false},
      {"an unknown job", admin_name(), "submit.test", job, "", 1, false},
      {"an administrator", admin_name(), "submit.test", second, "", 0, true},
  };
  for (const Delete& d : deletes) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(remove_job(d.who, d.from, d.job, d.user), d.answered);
    EXPECT_EQ(job_listed(second), !d.deleted);
    EXPECT_EQ(d.deleted ? none_present(files) : all_present(files), true);
  }
  EXPECT_TRUE(log_has("DELETE: User " + other_name() + " can not delete job " + second));

  // A job with a running step is not deleted: not even by an administrator.
  std::string third = submit(files);
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  ASSERT_EQ(start_order(third, 0, {kMachines[0]}), 1);
  ASSERT_TRUE(state_becomes(third + ".0", Step::STATE_PENDING));
  EXPECT_EQ(remove_job(admin_name(), "submit.test", third, ""), 3);
  EXPECT_TRUE(log_has("Job " + third + " not deleted because step " + third + ".0 in PENDING state"));
  EXPECT_TRUE(job_listed(third));
  EXPECT_EQ(state_of(third + ".1"), Step::STATE_IDLE);
  EXPECT_TRUE(all_present(files));
}

TEST_F(JobOrders, TheCentralManagersOrdersChangeWhatTheQueryLists) {
  std::set<std::string> files;
  std::string job = submit(files);
  std::string sid = job + ".0";
  auto priority = [&] {
    int p = -1;
    with_step(sid, [&](Step* s) { p = s->priority(); });
    return p;
  };
  // Priority: only from the central manager; a step not held is reported
  // removed; an order cut short gets no answer.
  EXPECT_EQ(manager_order(JobPrioCmd, "submit.test", sid, 42), kNone);
  EXPECT_TRUE(log_has("Filter prevented transaction from executing."));
  EXPECT_EQ(manager_order(JobPrioCmd, "127.0.0.1", sid, 0, false), kNone);
  EXPECT_TRUE(log_has("PRIO: Step " + sid + " cannot receive priority from CM."));
  EXPECT_EQ(priority(), 0);
  EXPECT_EQ(manager_order(JobPrioCmd, "127.0.0.1", sid, 42), 1);
  EXPECT_EQ(priority(), 42);
  int removed = cm_count(JobRemovedCmd);
  EXPECT_EQ(manager_order(JobPrioCmd, "127.0.0.1", job + ".9", 42), 1);
  EXPECT_TRUE(cm.waitFor([&](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 8) > removed; },
                         15000));

  // Eligibility: kept and passed to the resource manager.
  EXPECT_EQ(manager_order(JobEligibleCmd, "127.0.0.1", sid, 1900000000, true, false), 0);
  EXPECT_TRUE(rm.waitFor([](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 235) > 0; }, 15000));
  EXPECT_TRUE(eventually(
      [&] {
        time_t t = 0;
        with_step(sid, [&](Step* s) { t = s->eligibilityTime(); });
        return t == 1900000000;
      },
      15000));

  // A dependency that will never hold: from another peer nothing, from the
  // central manager the step ends not run with completion code 1002.
  std::string other = job + ".1";
  EXPECT_EQ(not_run("submit.test", other, "dependency is false"), kNone);
  EXPECT_EQ(not_run("127.0.0.1", other, ""), 1);
  EXPECT_TRUE(state_becomes(other, Step::STATE_NOTRUN));
  int code = 0;
  with_step(other, [&](Step* s) { code = s->completionCode(); });
  EXPECT_EQ(code, 1002);
  EXPECT_EQ(state_of(sid), Step::STATE_IDLE);
}

}  // namespace
