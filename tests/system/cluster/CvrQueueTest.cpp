// cvrqueue as users run it: against the one-machine cluster (an empty queue;
// a job seen waiting, then running on the machine, then gone), against a
// resource manager fed by job events, against a resource manager nobody
// serves, and with command lines it refuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/common/AddJobRmEvent.h"
#include "net/LocalHost.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

const char* const kNoStatus = "cvrq: There is currently no job status to report.\n";
const char* const kUsage =
    "Usage: cvrq [ -? ] [ -H ] [ -v ] [ -W ] [ -l ] [ -m ] [ -w ] [ -j joblist | joblist ] [ -u userlist ] [ "
    "-h "
    "hostlist ] [ -f category_list ] [ -r category_list ] [ -S <total | user | group | class> ]";

// The raw listing's state and host of the job's step 0, "" when the job is
// not listed.
std::string state_of(const std::string& raw, int job) {
  std::istringstream lines(raw);
  // A raw line: "host.job.step@scheduling host!state!first host".
  std::string line, step = "." + std::to_string(job) + ".0@";
  while (std::getline(lines, line)) {
    size_t at = line.find(step);
    if (at == std::string::npos) continue;
    size_t bang = line.find('!', at);
    if (bang != std::string::npos) return line.substr(bang + 1);
  }
  return "";
}

// The job number at the end of the job id that cvsubmit printed first.
int job_number(const std::string& printed) {
  std::string id = printed.substr(0, printed.find('\n'));
  return atoi(id.substr(id.rfind('.') + 1).c_str());
}

// Runs cvrqueue with the words on the master configuration file config:
// its exit status; standard output and error together in printed (through
// the file out).
int run_cvrqueue(const std::string& config, const std::vector<std::string>& words, const std::string& out,
                 std::string& printed) {
  CapturedRun run;
  run.program = cvrqueue_program();
  run.argv = {"cvrqueue"};
  run.argv.insert(run.argv.end(), words.begin(), words.end());
  run.out = out;
  run.set = {{"CORVA_CONFIG", config}};
  return run.run(printed);
}

class CvrQueueOnCluster : public OneMachineCluster {
 protected:
  std::string extraConfig() const override { return "SCHEDD_DEBUG = D_FULLDEBUG\n"; }
  // The raw listing of id, state and first host.
  std::string raw() {
    std::string printed;
    cvrqueue({"-r", "%id", "%st", "%h"}, printed);
    return printed;
  }
  // A job whose one step runs until the test creates the file `release`
  // (at most two minutes). Answers the job number.
  int submitHeld(const std::string& release) {
    std::string printed;
    int rc = submit("#!/bin/sh\n#CORVA job_name = " + release + "\n#CORVA output = " + release +
                        ".out\n#CORVA error = " + release + ".err\n#CORVA step\ntouch " + release +
                        ".started\ni=0\nwhile [ ! -f " + release + " ] && [ $i -lt 120 ]; do sleep 1; " +
                        "i=$((i+1)); done\n",
                    printed);
    EXPECT_EQ(rc, 0) << printed;
    return rc == 0 ? job_number(printed) : -1;
  }
  void release(const std::string& name) { write_file(dir.file("home/" + name), "go\n"); }
};

TEST_F(CvrQueueOnCluster, ShowsAJobWaitingThenRunningOnTheMachineThenGone) {
  std::string printed;
  // The resource manager starts with the master; until it serves, cvrqueue
  // reports that it cannot be reached.
  ASSERT_TRUE(eventually([&] { return cvrqueue({}, printed) == 0; }, 30000)) << printed;
  EXPECT_EQ(printed, kNoStatus);

  // The machine runs one job at a time: while the first runs, the second waits.
  int first = submitHeld("release_a");
  ASSERT_GT(first, 0);
  std::string short_host = local_host_name().c_str();
  short_host = short_host.substr(0, short_host.find('.'));
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/release_a.started")); }, 60000))
      << "the job did not start";
  bool listed = eventually([&] { return state_of(raw(), first).rfind("R!", 0) == 0; }, 20000);
  ASSERT_TRUE(listed) << "the first job is not seen running:\n" << raw();
  int second = submitHeld("release_b");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(eventually([&] { return state_of(raw(), second).rfind("I!", 0) == 0; }, 30000))
      << "the second job is not seen waiting:\n"
      << raw();

  // The standard listing of the two, with the closing totals line.
  ASSERT_EQ(cvrqueue({}, printed), 0) << printed;
  EXPECT_NE(printed.find("Id                       Owner      Submitted   ST Class        Running On \n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("\n2 job step(s) in queue, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"),
            std::string::npos)
      << printed;

  release("release_a");
  ASSERT_TRUE(eventually(
      [&] {
        std::string now = raw();
        return state_of(now, second).rfind("R!", 0) == 0 && state_of(now, first).empty();
      },
      60000))
      << "the first job is not gone or the second not seen running:\n"
      << raw();
  EXPECT_NE(state_of(raw(), second).find(short_host), std::string::npos) << raw();
  ASSERT_EQ(cvrqueue({"-u", owner_name()}, printed), 0) << printed;
  EXPECT_NE(printed.find("\n1 job step(s) in query, 0 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"),
            std::string::npos)
      << printed;

  release("release_b");
  EXPECT_TRUE(eventually([&] { return cvrqueue({}, printed) == 0 && printed == kNoStatus; }, 60000))
      << printed;
}

// cvrqueue without a cluster: a configuration whose resource manager port
// nobody listens on.
class CvrQueueAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    host = local_host_name().c_str();
    write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("cluster.cfg"),
               "CORVA_ADMIN = root\nCENTRAL_MANAGER_LIST = " + host + "\nRESOURCE_MANAGER_LIST = " + host +
                   "\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(port) +
                   "\n[machine default]\n[machine " + host + "]\n");
  }
  int run(const std::vector<std::string>& words, std::string& printed) {
    return run_cvrqueue(dir.file("Corva.cfg"), words, dir.file("out"), printed);
  }

  TempDir dir{"cvrqueue"};
  std::string host;
  int port = free_port();
};

// The catalogued message, then the reason on a line of its own.
TEST_F(CvrQueueAlone, AResourceManagerNobodyServesIsReportedWithItsHost) {
  std::string printed;
  EXPECT_EQ(run({}, printed), 1);
  EXPECT_EQ(
      printed,
      "cvrq: 2512-301 An error occurred while receiving data from the Corva_resource_mgr daemon on host " +
          host + ".\nCannot connect to the Corva_resource_mgr daemon on host " + host + ", port " +
          std::to_string(port) + ": Connection refused.\n");
  EXPECT_EQ(run({"-S", "user"}, printed), 1);
  EXPECT_NE(printed.find("cvrq: 2512-301 "), std::string::npos) << printed;
  EXPECT_NE(printed.find(".\nCannot connect to the Corva_resource_mgr daemon on host " + host),
            std::string::npos)
      << printed;
}

// The second resource manager of the list takes the connection and closes
// it at once: the message names that one, not the first, which cannot be
// reached at all.
TEST_F(CvrQueueAlone, TheResourceManagerThatFailedIsTheOneNamed) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::thread closer([listener] {
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      close(c);
    }
  });
  write_file(dir.file("cluster.cfg"),
             "CORVA_ADMIN = root\nCENTRAL_MANAGER_LIST = " + host + "\nRESOURCE_MANAGER_LIST = nosuch.invalid " +
                 host + "\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(ntohs(a.sin_port)) +
                 "\n[machine default]\n[machine " + host + "]\n");
  std::string printed;
  EXPECT_EQ(run({}, printed), 1);
  // (Without a MUNGE daemon the preamble's complaint comes first.)
  EXPECT_NE(printed.find("cvrq: 2512-301 An error occurred while receiving data from the Corva_resource_mgr daemon "
                         "on host " +
                         host + ".\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("nosuch.invalid"), std::string::npos) << printed;
  shutdown(listener, SHUT_RDWR);
  close(listener);
  closer.join();
}

TEST_F(CvrQueueAlone, RefusedCommandLinesEndWithTheirMessage) {
  struct Case {
    std::vector<std::string> words;
    int rc;
    std::string first_line;
  };
  std::vector<std::string> formats{"-f"};
  for (int i = 0; i < 40; ++i) formats.push_back("%id");
  const Case cases[] = {
      {{"-l", "-f", "%id"}, 1, "cvrq: 2512-038 The -f option and the -l option are not compatible."},
      {{"-f", "%id", "-l"}, 1, "cvrq: 2512-038 The -l option and the -f option are not compatible."},
      {{"-S", "nonsense"},
       1,
       "cvrq: 2512-417 No valid job summary type was specified. A valid job summary type is required with "
       "the -S "
       "option."},
      {{"-u", "b\xc3\xa9"},
       1,
       "cvrq: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
       "Exiting."},
      {{"12", "-j", "13"}, 1, "cvrq: 2512-273 A job list can be specified only once."},
      {{"-m", "-h", host, "-u", "root"}, 1, "cvrq: 2512-176 Internal errors detected. Exiting."},
      {{"-b"}, 1, kUsage},
      {{"-X", "word"}, 1, kUsage},
      {{"-?"}, 0, kUsage},
      {formats, 1, "cvrq: 2512-293 A duplicate category associated with -f or -r option has been specified."},
  };
  for (const Case& c : cases) {
    std::string printed, line;
    for (const std::string& w : c.words) line += w + " ";
    EXPECT_EQ(run(c.words, printed), c.rc) << line << "\n" << printed;
    EXPECT_EQ(printed.substr(0, printed.find('\n')), c.first_line) << line << "\n" << printed;
  }
  // The over-long category list ends with the -f/-r refusal, nothing written past the list.
  std::string printed;
  run(formats, printed);
  EXPECT_NE(
      printed.find("cvrq: 2512-271 An error was detected while processing the parameters of the -r or -f "
                   "option.\n"),
      std::string::npos)
      << printed;
}

// cvrqueue against a running resource manager whose job table a scheduling
// daemon's job events filled (played by this process), as the scheduling
// daemon of a cluster feeds it.
class CvrQueueOnResMgr : public ResMgrFixture {
 protected:
  CvrQueueOnResMgr() : ResMgrFixture("cvrqueueresmgr") {}
  void SetUp() override {
    ResMgrFixture::SetUp();
    if (HasFatalFailure()) return;
    write_config("root", free_port(), free_port(), "[machine 127.0.0.5]\n");
    launch();
  }
  static Job* job(int number, const char* owner, const std::vector<Step::state_code>& states) {
    Job* j = Job::createNew();
    j->id(string::format("node5.test.%d", number));
    j->number(number);
    j->scheddHost(string("node5.test"));
    j->submitHost(string("node5.test"));
    j->queueDate(1798340114 + number);
    auto* c = new Credential;
    c->userName(string(owner));
    j->credential(c);
    for (size_t i = 0; i < states.size(); ++i) {
      Step* st = Step::createNew();
      st->id(string::format("node5.test.%d.%d", number, static_cast<int>(i)));
      st->number(static_cast<int>(i));
      st->state(states[i]);
      j->addStep(st);
    }
    return j;
  }
  // Enters the job as the scheduling daemon's job event does.
  void enter(ResMgrClient& schedd, Job* j) {
    auto* a = new AddJobRmEvent;
    a->job(j);
    ASSERT_EQ(schedd.event(a), 0);
  }
  int cvrqueue(const std::vector<std::string>& words, std::string& printed) {
    return run_cvrqueue(dir.file("Corva.cfg"), words, dir.file("out"), printed);
  }
};

TEST_F(CvrQueueOnResMgr, ListsTheJobsThatTheJobEventsEntered) {
  std::string printed;
  ASSERT_EQ(cvrqueue({}, printed), 0) << printed;
  EXPECT_EQ(printed, kNoStatus);
  {
    ResMgrClient schedd(port, "127.0.0.5");
    ASSERT_TRUE(schedd.ok());
    enter(schedd, job(1, "alice", {Step::STATE_RUNNING, Step::STATE_IDLE}));
    enter(schedd, job(2, "bob", {Step::STATE_HOLD}));
  }
  // The resource manager answers an event before it enters the job.
  ASSERT_TRUE(eventually([&] {
    return cvrqueue({}, printed) == 0 && printed.find("\n3 job step(s) in queue,") != std::string::npos;
  })) << printed;
  EXPECT_EQ(printed.rfind("Id                       Owner      Submitted   ST Class        Running On \n", 0),
            0u)
      << printed;
  EXPECT_NE(
      printed.find("\n\n3 job step(s) in queue, 1 waiting, 0 pending, 1 running, 1 held, 0 preempted\n"),
      std::string::npos)
      << printed;

  ASSERT_EQ(cvrqueue({"-u", "alice"}, printed), 0) << printed;
  EXPECT_NE(printed.find("2 job step(s) in query, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("bob"), std::string::npos) << printed;

  ASSERT_EQ(cvrqueue({"-r", "%id", "%o", "%st"}, printed), 0) << printed;
  EXPECT_NE(printed.find("node5.test.1.0@node5.test!alice!R\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("node5.test.2.0@node5.test!bob!H\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("job step(s)"), std::string::npos) << "the raw listing has no totals\n" << printed;

  ASSERT_EQ(cvrqueue({"-j", "node5.test.2"}, printed), 0) << printed;
  EXPECT_NE(printed.find("1 job step(s) in query, 0 waiting, 0 pending, 0 running, 1 held, 0 preempted\n"),
            std::string::npos)
      << printed;

  ASSERT_EQ(cvrqueue({"-S", "user"}, printed), 0) << printed;
  EXPECT_NE(printed.find("alice"), std::string::npos) << printed;
  EXPECT_NE(printed.find("bob"), std::string::npos) << printed;

  ASSERT_EQ(cvrqueue({"-l"}, printed), 0) << printed;
  EXPECT_NE(printed.find("Job Step Id: node5.test.1.0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\n3 job step(s) in queue,"), std::string::npos) << printed;
}

// A job name is the owner's text: every listing that shows it prints its
// control bytes escaped, never as they are, to whoever lists the queue.
TEST_F(CvrQueueOnResMgr, AJobNameWithControlBytesIsListedEscaped) {
  {
    ResMgrClient schedd(port, "127.0.0.5");
    ASSERT_TRUE(schedd.ok());
    Job* j = job(1, "mallory", {Step::STATE_IDLE});
    j->name(string("red\x1b[31m\x1b]0;owned\x07\tend"));
    enter(schedd, j);
  }
  const std::string escaped = "red\\x1b[31m\\x1b]0;owned\\x07\\tend";
  std::string printed;
  ASSERT_TRUE(eventually([&] {
    return cvrqueue({"-l"}, printed) == 0 && printed.find("Job Name") != std::string::npos;
  })) << printed;
  EXPECT_NE(printed.find("Job Name: " + escaped + "\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find_first_of("\x1b\x07\t"), std::string::npos) << printed;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-r", "%jn", "%o"}, std::vector<std::string>{"-W", "-f", "%jn", "%o"}}) {
    ASSERT_EQ(cvrqueue(words, printed), 0) << words[0] << "\n" << printed;
    EXPECT_NE(printed.find(escaped), std::string::npos) << words[0] << "\n" << printed;
    EXPECT_EQ(printed.find_first_of("\x1b\x07\t"), std::string::npos) << words[0] << "\n" << printed;
  }
}

// The figure of bench/cvrqueue_10000.sh: the time of one standard listing
// of 10,000 one-step jobs. Disabled in the test runs; the script runs it.
TEST_F(CvrQueueOnResMgr, DISABLED_TimesOneListingOfTenThousandJobs) {
  const int kJobs = 10000;
  {
    ResMgrClient schedd(port, "127.0.0.5");
    ASSERT_TRUE(schedd.ok());
    for (int i = 1; i <= kJobs; ++i) {
      enter(schedd, job(i, i % 2 ? "alice" : "bob", {i % 3 ? Step::STATE_IDLE : Step::STATE_RUNNING}));
      if (HasFatalFailure()) return;
    }
  }
  std::string printed;
  auto start = std::chrono::steady_clock::now();
  int rc = cvrqueue({}, printed);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(rc, 0) << printed.substr(0, 2000);
  EXPECT_NE(printed.find("\n10000 job step(s) in queue,"), std::string::npos)
      << printed.substr(printed.size() - 500);
  printf("cvrqueue: one standard listing of %d jobs took %lld ms (%zu bytes printed)\n", kJobs,
         static_cast<long long>(ms), printed.size());
}

}  // namespace
