// Draining and resuming a running scheduling daemon: the administrator's
// drain and resume orders, and the drain and resume that a failing and a
// recovered spool bring about, with the mails to the administrators in the
// cluster's mail spool. The spool failure is injected through the spool's
// test hook (CORVA_TEST_SPOOL_FAIL names a file; while it exists the spool
// fails), not through a broken disk.
#include <dirent.h>

#include <mutex>
#include <vector>

#include "config/CvMachine.h"
#include "config/ScheddState.h"
#include "fwork/tests/MungeFixture.h"
#include "sdo/BufferFileDesc.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "tests/system/common/TestPeer.h"

namespace {

// The service states carried by the machine records the central manager
// received, in order.
std::mutex g_states_lock;
std::vector<int> g_states;

// The central manager's side of a machine record (ScheddInfoTransaction
// 19): decodes the record and answers a fair-share interval of 0.
class StateRecordIn : public InboundTransAction {
 public:
  void do_command() override {
    std::string bytes;
    status = read_record_block(*stream, bytes);
    if (!status) return;
    CvStream data(new BufferFileDesc(bytes));
    data.decode();
    CvMachine record;
    record.get_ref("test");
    Element* e = &record;
    if (data.route(e)) {
      std::lock_guard<std::mutex> g(g_states_lock);
      g_states.push_back(record.get_schedd_state());
    }
    int interval = 0;
    stream->encode();
    status = stream->route(interval) && stream->endofrecord(1);
  }
};

class ScheddDrain : public ScheddProgram {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    cm.overrides.add(ScheddInfoTransaction, "ScheddInfo", CommandDriver<StateRecordIn>::run);
    ScheddProgram::SetUp();
    {
      std::lock_guard<std::mutex> g(g_states_lock);
      g_states.clear();
    }
    mkdir(dir.file("mail").c_str(), 0700);
    configure(1, dir.file("spool"));
    std::string cfg = read_file(dir.file("cluster.cfg"));
    write_file(dir.file("cluster.cfg"),
               cfg + "CORVA_ADMIN = root\nMAIL =\nMAIL_SPOOL = " + dir.file("mail") + "\n");
  }
  void startDaemon(bool with_fault_hook) {
    if (with_fault_hook) setenv("CORVA_TEST_SPOOL_FAIL", flag().c_str(), 1);
    start();
    unsetenv("CORVA_TEST_SPOOL_FAIL");
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
    // The banner comes before the listener opens.
    ASSERT_TRUE(eventually([&] { return ScheddClient(schedd_port).ok(); }));
  }
  std::string flag() const { return dir.file("spool-fails"); }
  // GetJobidCmd on a connection of its own.
  bool jobId(std::string& host, int& number) {
    ScheddClient c(schedd_port);
    return c.ok() && c.jobId(host, number);
  }
  // Sends a command that carries nothing and is answered with nothing.
  bool order(int command) {
    ScheddClient c(schedd_port);
    return c.ok() && c.command(command) && c.stream().endofrecord(1);
  }
  bool recordCarried(int state) {
    return eventually(
        [&] {
          std::lock_guard<std::mutex> g(g_states_lock);
          return !g_states.empty() && g_states.back() == state;
        },
        15000);
  }
  std::string mail() const {
    std::string all;
    if (DIR* d = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') all += read_file(dir.file("mail") + "/" + e->d_name);
      closedir(d);
    }
    return all;
  }
  int mailCount() const {
    int n = 0;
    if (DIR* d = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }

  MungeDaemon munge;
};

TEST_F(ScheddDrain, AnAdministratorsDrainStopsNumberingUntilTheResume) {
  startDaemon(false);
  std::string host;
  int number = -1;
  ASSERT_TRUE(jobId(host, number));
  EXPECT_GT(number, 0);
  EXPECT_NE(host, "Drained");

  // A peer without a credential may not drain the daemon.
  PeerIdentity::setMungeSocket("/nonexistent/munge.socket");
  order(DrainCmd);
  PeerIdentity::setMungeSocket(nullptr);
  EXPECT_TRUE(log_has("DrainInboundTransaction: refused from an unauthenticated peer"));
  ASSERT_TRUE(jobId(host, number));
  EXPECT_GT(number, 0);

  ASSERT_TRUE(order(DrainCmd));
  ASSERT_TRUE(log_has("DRAIN_COMMAND: Schedd is draining."));
  EXPECT_TRUE(log_has("DRAIN_COMMAND: scheddDrainedBeforeSpoolError : true"));
  ASSERT_TRUE(jobId(host, number));
  EXPECT_EQ(host, "Drained");
  EXPECT_EQ(number, -1);
  EXPECT_TRUE(recordCarried(scheddDrained));

  ASSERT_TRUE(order(ResumeCmd));
  ASSERT_TRUE(log_has("RESUME_COMMAND: Schedd is resuming.."));
  ASSERT_TRUE(jobId(host, number));
  EXPECT_GT(number, 0);
  EXPECT_NE(host, "Drained");
  EXPECT_TRUE(recordCarried(scheddRunning));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// A drained or flushed daemon takes no new jobs: no number, and a job
// numbered before the order is refused with the reason. The refused job
// used nothing up: after the resume its number is taken.
TEST_F(ScheddDrain, ADrainedOrFlushedDaemonRefusesNewJobsUntilTheResume) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon's spool and the submitter's identity need root";
  writeJobFiles();
  startDaemon(false);
  const struct {
    int order;
    const char* log;    // the order's own line
    const char* state;  // as the daemon words it
    int record;         // as its machine record carries it
  } cases[] = {
      {DrainCmd, "DRAIN_COMMAND: Schedd is draining.", "drained", scheddDrained},
      {FlushCmd, "FLUSH_COMMAND: Schedd is flushing.", "flushed", scheddFlushed},
  };
  for (const auto& c : cases) {
    ScheddClient client(schedd_port);
    ASSERT_TRUE(client.ok()) << c.state;
    std::string host, none;
    int number = -1, refused = 0;
    ASSERT_TRUE(client.jobId(host, number)) << c.state;
    ASSERT_GT(number, 0) << c.state;
    ASSERT_TRUE(order(c.order)) << c.state;
    ASSERT_TRUE(log_has(c.log)) << c.state;
    ASSERT_TRUE(jobId(none, refused)) << c.state;
    EXPECT_EQ(none, "Drained") << c.state;
    EXPECT_EQ(refused, -1) << c.state;
    EXPECT_TRUE(log_has(std::string("GET_JOBID: Schedd is ") + c.state + ". No jobid returned.")) << c.state;
    EXPECT_TRUE(recordCarried(c.record)) << c.state;

    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    std::string told;
    EXPECT_EQ(client.submit(j, {dir.file("prog")}, dir.file("job.cmd"), &told), 2) << c.state;
    EXPECT_EQ(told, std::string("the scheduling daemon is ") + c.state +
                        " and takes no new jobs until it is resumed")
        << c.state;
    EXPECT_TRUE(
        log_has(string::format("JOB_ARRIVED: Job %s.%d is refused: this Corva_schedd is %s and takes no "
                               "new jobs.",
                               host.c_str(), number, c.state)
                    .c_str()))
        << c.state;

    ASSERT_TRUE(order(ResumeCmd)) << c.state;
    EXPECT_TRUE(recordCarried(scheddRunning)) << c.state;
    ScheddClient again(schedd_port);
    ASSERT_TRUE(again.ok()) << c.state;
    EXPECT_EQ(again.submit(j, {dir.file("prog")}, dir.file("job.cmd")), 1) << c.state;
    j->rel_ref("submit_job");
  }
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(ScheddDrain, ASpoolFailureDrainsAndMailsAndItsRecoveryResumesAndMailsAgain) {
  startDaemon(true);
  write_file(flag(), "");
  std::string host;
  int number = 0;
  ASSERT_TRUE(jobId(host, number));
  EXPECT_EQ(number, -1);
  ASSERT_TRUE(log_has("DrainSchedd: This Corva_schedd will be drained now."));
  ASSERT_TRUE(log_has("DRAIN_COMMAND: scheddDrainedBeforeSpoolError : false"));
  ASSERT_TRUE(jobId(host, number));
  EXPECT_EQ(host, "Drained");
  EXPECT_TRUE(recordCarried(scheddDrained));
  ASSERT_TRUE(eventually([&] { return mailCount() == 1; }, 15000));
  std::string m = mail();
  EXPECT_NE(m.find("Corvane Problem"), std::string::npos) << m;
  EXPECT_NE(m.find("Cannot access the Corvane spool file system, " + dir.file("spool")), std::string::npos) << m;

  // A second failure while drained mails nobody.
  ASSERT_TRUE(jobId(host, number));
  EXPECT_EQ(mailCount(), 1);

  unlink(flag().c_str());
  ASSERT_TRUE(log_has("ResumeSchedd: the spool file system has been recovered now."));
  ASSERT_TRUE(log_has("RESUME_COMMAND: Schedd is resuming.."));
  ASSERT_TRUE(eventually([&] { return mailCount() == 2; }, 15000));
  EXPECT_NE(mail().find("can be accessed again. This Corva_schedd daemon will be resumed."), std::string::npos)
      << mail();
  ASSERT_TRUE(jobId(host, number));
  EXPECT_GT(number, 0);
  EXPECT_TRUE(recordCarried(scheddRunning));
  EXPECT_EQ(mailCount(), 2);
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

}  // namespace
