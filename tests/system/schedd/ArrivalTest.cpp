// A job's arrival at a running scheduling daemon, the ways it may end: a
// submitter older than the job command file record, a submitter whose
// delegated credentials did not come (a batch job goes on user hold and its
// owner is mailed, an interactive one is not run and its program is told),
// a step whose wall-clock limit exceeds its class's, and cluster input files
// that cannot be copied.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fwork/CommandDriver.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace schedd_test {
namespace {

// The listener of an interactive job's program: records the step id and
// state of every step notice the daemon sends it (APIEventCmd).
class ApiListener : public TestPeer<ApiListener> {
 public:
  ~ApiListener() override { stop(); }
  struct Got {
    std::string step;
    int state;
  };
  int start(int port) {
    initialize(0, nullptr);
    commandTable->initCmd(APIEventCmd, "APIEvent", CommandDriver<EventIn>::run);
    return openStreamListener(port, "127.0.0.1") > 0 ? port : -1;
  }
  bool waitFor(const std::function<bool(const Got&)>& pred, int ms = 15000) { return got_.waitForAny(pred, ms); }

 private:
  class EventIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string job, sid;
      Element* e = nullptr;
      if (!stream->route(job) || !stream->route(sid) || !Element::route_decode(*stream, e) || !e) {
        status = 0;
        return;
      }
      auto* s = dynamic_cast<Step*>(e);
      Got got{sid.c_str(), s ? static_cast<int>(s->state()) : -1};
      release_element(e);
      stream->skiprecord();
      if (send_ack(1) <= 0) status = 0;
      if (ApiListener* p = self()) p->got_.add(got);
    }
  };
  Recorder<Got> got_;
};

class Arrival : public StartOrder {
 protected:
  std::string extraConfiguration() override {
    mkdir(dir.file("mail").c_str(), 0700);
    return "CORVA_ADMIN = root\nMAIL =\nMAIL_SPOOL = " + dir.file("mail") +
           "\n[class short]\nwall_clock_limit = 1800\nwall_clock_soft_limit = 1200\n";
  }
  // A job of nobody's numbered on c.
  Job* batch_job(ScheddClient& c) {
    std::string host;
    int number = -1;
    EXPECT_TRUE(c.jobId(host, number));
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    held.push_back(j);
    return j;
  }
  std::string spooled(Job* j, const char* suffix) {
    char name[64];
    snprintf(name, sizeof name, "/job%06d.%s", j->number(), suffix);
    return read_file(dir.file("spool") + name);
  }
};

// A submitter older than version 100 sends no job command file record: the
// daemon reads none, and takes the job.
TEST_F(Arrival, AnOlderSubmitterSendsNoJobCommandFileAndTheJobIsTaken) {
  ScheddClient c(schedd_port, "old.submit.test", 99);
  ASSERT_TRUE(c.ok());
  Job* j = batch_job(c);
  c.send_jcf_flag = false;
  ASSERT_EQ(c.submit(j, {dir.file("prog")}, ""), 1);
  EXPECT_EQ(state_of(std::string(j->id().c_str()) + ".0"), Step::STATE_IDLE);
  EXPECT_FALSE(spooled(j, "ickpt.0").empty());
  EXPECT_EQ(read_file(log()).find("Cannot receive JCF flag"), std::string::npos);
  EXPECT_EQ(read_file(log()).find("Receiving users JCF"), std::string::npos);

  // A current one sends it.
  ScheddClient now(schedd_port);
  ASSERT_TRUE(now.ok());
  Job* k = batch_job(now);
  ASSERT_EQ(now.submit(k, {dir.file("prog")}, dir.file("job.cmd")), 1);
  EXPECT_EQ(spooled(k, "jcf"), read_file(dir.file("job.cmd")));
}

// Delegated credentials that do not arrive hold a batch job and mail its
// owner; the administrators hear of the first
// such job only. A job whose exchange went well is not held.
TEST_F(Arrival, ABatchJobWithoutItsDelegatedCredentialsGoesOnUserHoldAndItsOwnerIsMailed) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ScheddClient c(schedd_port);
    ASSERT_TRUE(c.ok());
    Job* j = batch_job(c);
    c.exported_creds = -1;
    ASSERT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1) << "the job itself is taken";
    ids.push_back(j->id().c_str());
    ASSERT_TRUE(log_has("Error occured obtaining delegated DCE credentials for job " + ids.back() +
                        "[systest]. Job will be placed on User Hold."));
  }
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  Job* fine = batch_job(c);
  ASSERT_EQ(c.submit(fine, {dir.file("prog")}, dir.file("job.cmd")), 1);

  // The hold is announced before its flags are set: wait for them.
  for (const std::string& id : ids)
    EXPECT_TRUE(eventually(
        [&] {
          bool held = false;
          with_listed_step(schedd_port, id + ".0", [&](Step* s) { held = s->flagIsSet(Step::FLAG_USER_HOLD); });
          return held;
        },
        15000))
        << id;
  for (const std::string& id : ids)
    EXPECT_TRUE(with_listed_step(schedd_port, id + ".0", [](Step* s) {
      EXPECT_TRUE(s->flagIsSet(Step::FLAG_USER_HOLD));
      EXPECT_EQ(s->getStepVars().hold(), StepVars::USER_HOLD);
      EXPECT_GT(s->userHoldTime(), 0);
    }));
  EXPECT_TRUE(with_listed_step(schedd_port, std::string(fine->id().c_str()) + ".0",
                               [](Step* s) { EXPECT_FALSE(s->flagIsSet(Step::FLAG_USER_HOLD)); }));

  // The first job's mail goes to the administrator and the owner (a spool
  // file each), the second's to the owner alone.
  ASSERT_TRUE(eventually([&] { return mails().size() == 3; }, 15000)) << mails().size();
  int to_both = 0, to_owner = 0;
  for (const std::string& m : mails()) {
    if (m.rfind("To: root, nobody\n", 0) == 0) ++to_both;
    if (m.rfind("To: nobody\n", 0) == 0) ++to_owner;
    EXPECT_NE(m.find("Corva_schedd: Error occured obtaining delegated DCE credentials for job "),
              std::string::npos)
        << m;
  }
  EXPECT_EQ(to_both, 2);
  EXPECT_EQ(to_owner, 1);
  EXPECT_NE(mails()[0].find("Subject: \n"), std::string::npos) << mails()[0];

  // The hold is in the spool: a restarted daemon keeps it.
  ASSERT_GE(stop_with(SIGTERM), 0);
  start();
  EXPECT_TRUE(with_listed_step(schedd_port, ids[0] + ".0",
                               [](Step* s) { EXPECT_TRUE(s->flagIsSet(Step::FLAG_USER_HOLD)); }));
}

// The hold is stored before the conversation ends: a daemon killed as soon
// as the submitter is done restarts the job held, never free to run.
TEST_F(Arrival, ACredentialHoldSurvivesADaemonKilledRightAfterTheSubmit) {
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  Job* j = batch_job(c);
  c.exported_creds = -1;
  ASSERT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1);
  std::string sid = std::string(j->id().c_str()) + ".0";
  // The connection's next command is answered once the arrival has ended.
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  ASSERT_EQ(stop_with(SIGKILL), 128 + SIGKILL);
  start();
  EXPECT_TRUE(with_listed_step(schedd_port, sid, [](Step* s) {
    EXPECT_TRUE(s->flagIsSet(Step::FLAG_USER_HOLD));
    EXPECT_EQ(s->getStepVars().hold(), StepVars::USER_HOLD);
  }));
}

// An interactive job without its delegated credentials is not run: its
// step ends "Not Run" and the program's listener hears of it.
TEST_F(Arrival, AnInteractiveJobWithoutItsDelegatedCredentialsIsNotRunAndItsProgramIsTold) {
  ApiListener listener;
  int port = listener.start(free_port());
  ASSERT_GT(port, 0);
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  Job* j = interactive_job(host, number, "nobody", account_uid("nobody"), "127.0.0.1", port);
  held.push_back(j);
  c.exported_creds = -1;
  EXPECT_EQ(c.submitInteractive(j), 1);
  std::string sid = std::string(j->id().c_str()) + ".0";
  EXPECT_TRUE(listener.waitFor([&](const ApiListener::Got& g) { return g.step == sid && g.state == Step::STATE_NOTRUN; }));
  EXPECT_TRUE(log_has("Error occured obtaining delegated DCE credentials for job " + std::string(j->id().c_str()) +
                      "[systest]. Job is not run."));
  listener.stop();
}

// A step whose wall-clock limit exceeds its class's is refused with the
// reason (answer 2); the daemon keeps nothing of it.
TEST_F(Arrival, AStepOverItsClassWallClockLimitIsRefusedWithTheReason) {
  ScheddClient c(schedd_port);
  ASSERT_TRUE(c.ok());
  Job* j = batch_job(c);
  Job::cursor_t cur = nullptr;
  Step* s = j->getFirstJobStep(cur);
  s->getStepVars().job_class = "short";
  s->getStepVars().writeWallClockLimit().set(3600, 600);
  std::string message;
  EXPECT_EQ(c.submit(j, {dir.file("prog")}, dir.file("job.cmd"), &message), 2);
  std::string sid = std::string(j->id().c_str()) + ".0";
  EXPECT_EQ(message, "The hard wall clock limit, 01:00:00 (3600 seconds), for step " + sid +
                         ", exceeds the hard wall clock limit, 00:30:00 (1800 seconds), for class short. ");
  EXPECT_EQ(state_of(sid), -1);
  EXPECT_TRUE(spooled(j, "ickpt.0").empty());

  // Within the class's limits the job is taken.
  ScheddClient again(schedd_port);
  ASSERT_TRUE(again.ok());
  Job* k = batch_job(again);
  cur = nullptr;
  s = k->getFirstJobStep(cur);
  s->getStepVars().job_class = "short";
  s->getStepVars().writeWallClockLimit().set(1800, 1200);
  EXPECT_EQ(again.submit(k, {dir.file("prog")}, dir.file("job.cmd")), 1);
}

// The job's cluster input files are copied as its owner before the daemon
// takes the files: a copy that fails refuses the job with the reason
// (answer 2) and leaves nothing of it.
TEST_F(Arrival, ClusterInputFilesAreCopiedAsTheOwnerOrTheJobIsRefusedWithTheReason) {
  int nobody = account_uid("nobody");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  mkdir(dir.file("copies").c_str(), 0755);
  ASSERT_EQ(chown(dir.file("copies").c_str(), static_cast<uid_t>(nobody), static_cast<gid_t>(-1)), 0);
  write_file(dir.file("input.dat"), "input data\n");
  ASSERT_EQ(chmod(dir.file("input.dat").c_str(), 0644), 0);
  write_file(dir.file("secret.dat"), "root only\n");
  ASSERT_EQ(chmod(dir.file("secret.dat").c_str(), 0600), 0);
  // Sources that would block the copy for ever, or read through a link.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink(dir.file("input.dat").c_str(), dir.file("link.dat").c_str()), 0);
  const struct {
    const char* name;
    std::string from, to;
    int answer;
    std::string told;  // the start of the reason
  } cases[] = {
      {"a source that is not there", "/nonexistent/in.dat", dir.file("copies/a"), 2,
       "Cannot read the cluster input file /nonexistent/in.dat of job "},
      {"a source only root may read", dir.file("secret.dat"), dir.file("copies/b"), 2,
       "Cannot read the cluster input file " + dir.file("secret.dat") + " of job "},
      {"a copy where the owner may not write", dir.file("input.dat"), dir.file("spool/c"), 2,
       "Cannot create " + dir.file("spool/c") + ", the copy of the cluster input file "},
      {"a FIFO", dir.file("fifo"), dir.file("copies/e"), 2,
       "The cluster input file " + dir.file("fifo") + " of job "},
      {"a device that never ends", "/dev/zero", dir.file("copies/f"), 2,
       "The cluster input file /dev/zero of job "},
      {"a symbolic link", dir.file("link.dat"), dir.file("copies/g"), 2,
       "Cannot read the cluster input file " + dir.file("link.dat") + " of job "},
      {"a copy that can be made", dir.file("input.dat"), dir.file("copies/d"), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScheddClient client(schedd_port);
    ASSERT_TRUE(client.ok());
    Job* j = batch_job(client);
    Vector<string> names;
    names.insert(string(c.from.c_str()));
    names.insert(string(c.to.c_str()));
    j->clusterInput(names);
    std::string message;
    EXPECT_EQ(client.submit(j, {dir.file("prog")}, dir.file("job.cmd"), &message), c.answer);
    EXPECT_EQ(message.rfind(c.told, 0), 0u) << message;
    std::string sid = std::string(j->id().c_str()) + ".0";
    if (c.answer == 2) {
      EXPECT_EQ(state_of(sid), -1);
      EXPECT_TRUE(spooled(j, "ickpt.0").empty());
      EXPECT_TRUE(spooled(j, "jcf").empty());
      continue;
    }
    EXPECT_EQ(state_of(sid), Step::STATE_IDLE);
    EXPECT_EQ(read_file(c.to), "input data\n");
    struct stat st;
    ASSERT_EQ(stat(c.to.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(nobody));
  }
}

}  // namespace
}  // namespace schedd_test
