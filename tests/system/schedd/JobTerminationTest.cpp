// The end of a job's last step at a running scheduling daemon: the step's
// usage is charged to fair share when the central manager runs it, the job
// ends on a thread of its own, a job bound to a recurring reservation with
// occurrences left comes back idle and is announced again, and in simulator
// mode a started step is removed once its simulated run is over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "job/Rusage.h"
#include "job/StepVars.h"
#include "reservation/RecurringSchedule.h"
#include "reservation/Reservation.h"
#include "spool/ReservationQueue.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "util/testing/Eventually.h"

namespace schedd_test {
namespace {

class JobTermination : public StartOrder {
 protected:
  // Submits a one-step job of nobody's; the step is shaped by f first.
  // Answers its id and sets its number.
  std::string submit_one(int& number, const std::function<void(Step*)>& f = nullptr) {
    return submit_built(
        [this](const std::string& host, int n) {
          return submit_job(host, n, "nobody", account_uid("nobody"), {dir.file("prog")});
        },
        [&f](Job* j) {
          Job::cursor_t cur = nullptr;
          if (f) f(j->getFirstJobStep(cur));
        },
        &number);
  }
  // The machine's final report: completed, with the step's usage of
  // cpu_seconds of user time.
  int report_end(const std::string& sid, const std::string& machine, int cpu_seconds) {
    Status st;
    st.state(Status::STATE_COMPLETED);
    Rusage step_usage;
    step_usage._ru.ru_utime_sec = cpu_seconds;
    return report_final(sid, machine, st, &step_usage);
  }
  // Runs the job's step to its end on the first machine. Only the first
  // ready report of the daemon's life is answered with the request for
  // the number of networks (99).
  void run_to_end(const std::string& job, int cpu_seconds = 0) {
    std::string sid = job + ".0";
    ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
    ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
    Job::cursor_t c = nullptr;
    long dispatch = static_cast<long>(jobs[job]->getFirstJobStep(c)->dispatchTime());
    int ready = report(sid, kMachines[0], Status::STATE_READY, dispatch);
    EXPECT_TRUE(ready == 99 || ready == 1) << ready;
    ASSERT_TRUE(state_becomes(sid, Step::STATE_STARTING));
    EXPECT_EQ(report(sid, kMachines[0], Status::STATE_RUNNING, 0), 1);
    ASSERT_TRUE(state_becomes(sid, Step::STATE_RUNNING));
    EXPECT_EQ(report_end(sid, kMachines[0], cpu_seconds), 1);
  }
  bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  void peers() {
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  }
};

class FairShareCharge : public JobTermination {
 protected:
  void SetUp() override {
    cm.setFairShareInterval(300);
    JobTermination::SetUp();
  }
  // The central manager's interval comes with the answer to the machine
  // record, which the daemon sends every SCHEDD_INTERVAL.
  std::string extraConfiguration() override { return "SCHEDD_INTERVAL = 1\n"; }
};

TEST_F(FairShareCharge, ACompletedStepChargesItsOwnersUsageToTheCentralManager) {
  ASSERT_TRUE(log_has("Turn on Fair Share Scheduling on this Schedd."));
  peers();
  int number = -1;
  // With accounting on the final report's usage is the step's.
  std::string job = submit_one(number, [](Step* s) { s->acctFlags(Step::ACCTING_ON); });
  run_to_end(job, 3);
  EXPECT_TRUE(eventually([&] { return cm.usedShares("USER_nobody") >= 3.0; }, 15000))
      << cm.usedShares("USER_nobody") << "\n"
      << read_file(log());
  EXPECT_TRUE(log_has("successfully started to complete job termination for job " + job + "."));
  EXPECT_TRUE(eventually([&] { return state_of(job + ".0") == -1; }, 15000)) << "the job leaves the daemon";
}

TEST_F(JobTermination, WithoutFairShareAtTheCentralManagerNothingIsCharged) {
  peers();
  int number = -1;
  std::string job = submit_one(number);
  run_to_end(job, 3);
  ASSERT_TRUE(eventually([&] { return state_of(job + ".0") == -1; }, 15000)) << "the job leaves the daemon";
  EXPECT_TRUE(log_has("successfully started to complete job termination for job " + job + "."));
  EXPECT_EQ(cm_count(SendFairShareDataCmd), 0);
}

// Two reservations in the spool when the daemon starts: one that recurs
// hourly for ever, one whose recurrence ended a minute ago.
class RecurringJob : public JobTermination {
 protected:
  void beforeStart() override {
    mkdir(dir.file("spool").c_str(), 0755);
    ReservationQueue q(dir.file("spool").c_str(), 0x42, 0660, nullptr);
    q.setNextIDKey("CvObject.Reservation.next");
    time_t now = time(nullptr);
    Reservation hourly(string("res.hourly"));
    hourly.recurring(RecurringSchedule(now - 60, 3600), -1);
    Reservation ended(string("res.ended"));
    ended.recurring(RecurringSchedule(now - 7200, 3600), now - 60);
    ASSERT_EQ(q.store(hourly), 0);
    ASSERT_EQ(q.store(ended), 0);
  }
  std::string submit_bound(int& number, const char* reservation) {
    return submit_one(number, [&](Step* s) {
      s->_reservation_id = string(reservation);
      s->_recurring = 1;
    });
  }
};

TEST_F(RecurringJob, AJobWithOccurrencesLeftComesBackIdleAndIsAnnouncedAgainOtherwiseItEnds) {
  peers();
  int kept_number = -1, ended_number = -1;
  std::string kept = submit_bound(kept_number, "res.hourly");
  std::string ended = submit_bound(ended_number, "res.ended");
  std::string kept_jcf = dir.file("spool") + "/" + string::format("job%06d.jcf", kept_number).c_str();

  run_to_end(kept);
  ASSERT_TRUE(
      cm.waitFor([](const std::vector<int>& g) { return std::count(g.begin(), g.end(), 171) >= 1; }, 15000))
      << read_file(log());
  EXPECT_TRUE(eventually([&] { return state_of(kept + ".0") == Step::STATE_IDLE; }, 15000));
  EXPECT_TRUE(
      log_has("reservation res.hourly is a recurring reservation with remaining occurrences. Do not "
              "remove job step " +
              kept + ".0."));
  EXPECT_TRUE(exists(kept_jcf)) << "a job that runs again keeps its files";

  run_to_end(ended);
  EXPECT_TRUE(
      log_has("reservation res.ended is a recurring reservation, but it is about to expire. remove job "
              "step " +
              ended + ".0."));
  EXPECT_TRUE(eventually([&] { return state_of(ended + ".0") == -1; }, 15000)) << "the job leaves the daemon";
  EXPECT_EQ(cm_count(RecurringJobArrivedCmd), 1);
  EXPECT_EQ(state_of(kept + ".0"), Step::STATE_IDLE);
}

// The daemon runs in simulator mode: a started step runs for its soft
// wall-clock limit, then is removed.
class Simulator : public JobTermination {
 protected:
  void SetUp() override {
    setenv("CV_SIMULATOR", "1", 1);
    JobTermination::SetUp();
    unsetenv("CV_SIMULATOR");
  }
  void TearDown() override {
    unsetenv("CV_SIMULATOR");
    JobTermination::TearDown();
  }
};

TEST_F(Simulator, AStartedStepIsRemovedOnceItsSimulatedRunIsOverAndLeavesTheQueue) {
  peers();
  int number = -1;
  std::string job = submit_one(number, [](Step* s) { s->getStepVars().writeWallClockLimit().set(2, 1); });
  std::string sid = job + ".0";
  ASSERT_EQ(start_order(job, 0, {kMachines[0]}), 1);
  EXPECT_TRUE(
      log_has("JOB_START: Running in simulator mode; queueing step " + sid + " to time delay queue."));
  EXPECT_TRUE(log_has("Running in simulator mode; removing step " + sid + ".", 30000)) << read_file(log());
  EXPECT_TRUE(eventually([&] { return state_of(sid) == -1; }, 15000)) << "the step leaves the queue";
  for (const Delivered& d : startd.got()) EXPECT_NE(d.command, 0) << "no start order goes out";
}

}  // namespace
}  // namespace schedd_test
