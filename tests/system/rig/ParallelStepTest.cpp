// Parallel steps on four rig hosts, started as their users start them: the
// master task runs the parallel launcher (cvlaunch), which has every node's
// starter run the node's tasks; an MPICH step's launcher starts each rank
// through the task spawner (cvspawn) on the rank's host; a rank killed by a
// signal ends the whole step once; a task asks for the step's own ssh
// daemon on a node. The launcher and the spawner are called by absolute
// path, and the jobs copy the submitter's environment, so that both find
// the configuration and the MUNGE socket. As root, where the machine can
// make namespaces (the tests skip otherwise). Each failure comes with every
// host's logs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/JobHistoryFile.h"
#include "job/Job.h"
#include "job/Step.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/rig/RigSteps.h"
#include "thread/FileDesc.h"
#include "util/FreezerGroup.h"
#include "util/testing/Eventually.h"
#include "util/testing/PrivateFreezer.h"

namespace {

// Bounds, in milliseconds, besides RigSteps::kStartMs: the tasks' start
// once the step is ready, and a step's end.
constexpr int kRunMs = 90000;
constexpr int kEndMs = 120000;

// The head of a job command file: name, type, nodes, the submitter's
// environment, output and error files in the shared home directory.
std::string job_head(const std::string& name, const std::string& type, int nodes, int tasks_per_node) {
  std::string head = "#!/bin/sh\n#CORVA job_name = " + name + "\n#CORVA job_type = " + type +
                     "\n#CORVA node = " + std::to_string(nodes) + "\n";
  if (tasks_per_node > 0) head += "#CORVA tasks_per_node = " + std::to_string(tasks_per_node) + "\n";
  return head + "#CORVA environment = COPY_ALL\n#CORVA output = " + name + ".out\n#CORVA error = " + name +
         ".err\n";
}

// The lines of text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Runs fn on a thread of its own that entered host's network namespace
// (the thread alone: the test's thread stays where it is). A socket made
// there stays in that namespace whoever uses it. False when the namespace
// could not be entered.
bool in_host_network(const Rig& rig, const std::string& host, const std::function<void()>& fn) {
  bool entered = false;
  std::thread t([&] {
    int ns = open((rig.dir() + "/ns/" + host + ".net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    entered = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    if (entered) fn();
  });
  t.join();
  return entered;
}

// A TCP connection from the current network namespace to address:port, the
// first bytes the peer sends (at most 64, within 10 s); "" when it
// refused or sent nothing, refused set when it refused.
std::string first_bytes(const std::string& address, int port, bool* refused) {
  *refused = false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *refused = errno == ECONNREFUSED;
  } else {
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    if (poll(&p, 1, 10000) == 1) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.assign(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return got;
}

class ParallelSteps : public RigSteps {
 protected:
  // Every test's steps wait for the nodes' versions (a step placed before
  // the scheduling daemon knows them is refused and placed again only
  // minutes later).
  void SetUp() override {
    RigSteps::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(scheddKnowsVersions());
  }

  // Extra configuration lines of a test.
  virtual std::vector<std::string> extraConfig() const { return {}; }

  Rig::Options rigOptions() const override {
    Rig::Options o;
    o.hosts = 4;
    o.roles = {{"host1", "cm,rm,schedd,startd"}, {"host2", "startd"}, {"host3", "startd"}, {"host4", "startd"}};
    o.config = {"STARTD_DEBUG = D_HIERARCHICAL D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE",
                "SCHEDD_DEBUG = D_HIERARCHICAL D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE",
                "STARTER_DEBUG = D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE",
                // A node's report of a removal waits for its children no
                // longer than this (seconds).
                "HIERARCHICAL_STATUS_WAIT = 5"};
    for (const std::string& line : extraConfig()) o.config.push_back(line);
    o.wait_seconds = 90;
    return o;
  }

  std::string home(const std::string& file) const { return rig.home() + "/" + file; }

  // Waits until the scheduling daemon learned the protocol version of
  // every node but its own host's from the resource manager: a step of
  // MPICH placed on a node of unknown version is rejected at its start.
  bool scheddKnowsVersions() {
    std::string v = " to " + std::to_string(CV_PROTOCOL_VERSION) + ".";
    for (const std::string& h : hosts()) {
      if (h == kManager) continue;
      if (!eventually(
              [&] { return !lines_with(schedd_log(), {"mach " + h + " protocol version will be updated", v}).empty(); },
              kStartMs)) {
        ADD_FAILURE() << "the schedd did not learn " << h << "'s protocol version";
        return false;
      }
    }
    return true;
  }

  // The host the scheduling daemon sent the step's master task start to
  // (its first machine), "" when it did not within the bound.
  std::string masterMachine(const std::string& sid) {
    std::string head = "START_EXEC: Step " + sid + " InitiateExecOutbound sent to Startd on ";
    if (!has(kManager, "schedd", head, kStartMs)) {
      ADD_FAILURE() << "no master task start for " << sid;
      return "";
    }
    return between(schedd_log(), head, ".");
  }

  // Waits until the central manager heard of the step's end with notice
  // (10: completed, 8: removed).
  bool ended(const std::string& sid, int notice) {
    return has(kManager, "negotiator", "Notice " + std::to_string(notice) + " for step " + sid + " ", kEndMs);
  }

  // Waits until every host's starters logged what.
  bool startersHave(const std::vector<std::string>& hs, const std::string& what, int ms, std::string& missing) {
    bool all = eventually(
        [&] {
          for (const std::string& h : hs)
            if (starter_text(h).find(what) == std::string::npos) return false;
          return true;
        },
        ms);
    missing.clear();
    for (const std::string& h : hs)
      if (starter_text(h).find(what) == std::string::npos) missing += " " + h;
    return all;
  }

  // The most lines holding what in any one of host's starter logs: a
  // starter's own log, and the one the execution daemon merges it into
  // when the starter ends, each hold all of its lines.
  size_t starterLines(const std::string& host, const std::string& what) const {
    size_t most = 0;
    if (DIR* d = opendir(rig.host_file(host, "log").c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("starter.log", 0) != 0) continue;
        most = std::max(most, lines_with(read_file(rig.host_file(host, "log/" + n)), {what}).size());
      }
      closedir(d);
    }
    return most;
  }

  // Every mail file's text in host's mail spool.
  std::string mails(const std::string& host) const {
    std::string all;
    if (DIR* d = opendir(rig.host_file(host, "mail").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("mail.", 0) == 0)
          all += read_file(rig.host_file(host, "mail/" + std::string(e->d_name))) + "\n----\n";
      closedir(d);
    }
    return all;
  }

  // The messages of the step's history record (the manager host's
  // history file); "" while there is none.
  std::string historyMessages(const std::string& sid, bool* found) {
    *found = false;
    std::string out;
    for (const std::string& h : hosts())
      if (Machine* m = Machine::get_machine(h.c_str())) m->rel_ref("historyMessages");
    FileDesc* fd = FileDesc::open(rig.host_file(kManager, "spool/history").c_str(), O_RDONLY);
    if (!fd) return out;
    CvStream s(fd);
    while (Job* j = JobHistoryFile::readRecord(s)) {
      Job::cursor_t c = nullptr;
      for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) {
        if (sid != st->id().c_str()) continue;
        string m;
        st->getMessages(m);
        out = m.c_str();
        *found = true;
      }
      release_element(j);
    }
    return out;
  }
};

// ---------------------------------------------------------------- parallel

TEST_F(ParallelSteps, ALaunchersParallelStepRunsTwoTasksOnEachOfFourNodes) {
  std::string job = job_head("par", "parallel", 4, 2) +
                    "#CORVA notification = start\n"
                    "#CORVA step\n"
                    "cat \"$CORVA_HOSTFILE\" > hf.copy\n"
                    "echo \"$CORVA_HOSTFILE\" > hf.name\n"
                    // Each task says where it runs and waits for "go" (at
                    // most two minutes; a task runs in its node's own
                    // directory, so "go" is named by its path).
                    CVR_CVLAUNCH_BIN " /bin/sh -c 'echo \"$CVLAUNCH_TASK_ID $(hostname)\"; i=0; "
                    "while [ ! -e " + home("go") + " ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done' &\n"
                    "i=0\n"
                    "while [ \"$(wc -l < par.out)\" -lt 8 ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n"
                    // While they run a second launcher is refused on every
                    // node.
                    CVR_CVLAUNCH_BIN " /bin/true > again.out 2> again.err; echo \"rc $?\" >> again.err\n"
                    "touch go\n"
                    "wait\n";
  std::string sid = submitAndSpread("par.cmd", job, hosts());
  ASSERT_FALSE(sid.empty());
  std::string master = masterMachine(sid);
  ASSERT_FALSE(master.empty());

  // Every node's starter started its tasks, at the launcher's request.
  std::string missing;
  EXPECT_TRUE(startersHave(hosts(), sid + " All parallel task started, command = ", kRunMs, missing))
      << "no tasks started on" << missing;
  ASSERT_TRUE(ended(sid, 10)) << sid << " did not complete";

  // Eight tasks, each once, two on each host, each saying where it ran.
  std::vector<std::string> lines = lines_of(read_file(home("par.out")));
  EXPECT_EQ(lines.size(), 8u) << read_file(home("par.out")) << "\nerr: " << read_file(home("par.err"));
  std::set<int> ids;
  std::map<std::string, int> per_host;
  for (const std::string& line : lines) {
    std::istringstream w(line);
    int id = -1;
    std::string host;
    w >> id >> host;
    EXPECT_TRUE(ids.insert(id).second) << "task " << id << " twice";
    ++per_host[host];
  }
  EXPECT_EQ(ids, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  for (const std::string& h : hosts()) EXPECT_EQ(per_host[h], 2) << h;

  // The host file the master task saw: a line per task, two per host.
  std::vector<std::string> hf = lines_of(read_file(home("hf.copy")));
  EXPECT_EQ(hf.size(), 8u) << read_file(home("hf.copy"));
  std::map<std::string, int> hf_hosts;
  for (const std::string& h : hf) ++hf_hosts[h];
  for (const std::string& h : hosts()) EXPECT_EQ(hf_hosts[h], 2) << h;
  // And it is gone once the step ended, on every host.
  std::string name = lines_of(read_file(home("hf.name"))).empty() ? "" : lines_of(read_file(home("hf.name")))[0];
  EXPECT_NE(name.find(sid + ".machinefile"), std::string::npos) << name;
  for (const std::string& h : hosts()) {
    std::string path = rig.host_file(h, "execute/" + sid + ".machinefile");
    EXPECT_TRUE(eventually([&] { return access(path.c_str(), F_OK) != 0; }, kRunMs)) << path << " is left";
  }

  // A second launcher of the running step was refused on every node (its
  // tasks ran), one after its end finds no step.
  std::string again = read_file(home("again.err"));
  for (const std::string& h : hosts())
    EXPECT_NE(again.find("cvlaunch: " + h + ": start refused (-2)\n"), std::string::npos) << again;
  EXPECT_NE(again.find("rc 1\n"), std::string::npos) << again;
  EXPECT_EQ(read_file(home("again.out")), "");
  EXPECT_EQ(rig.exec(kManager,
                     {"/usr/bin/env", "CORVA_STEP_ID=" + sid, "CORVA_HOSTFILE=" + home("hf.copy"), CVR_CVLAUNCH_BIN,
                      "/bin/true"},
                     again, true),
            1)
      << again;
  for (const std::string& h : hosts())
    EXPECT_NE(again.find("cvlaunch: " + h + ": start refused (-8)"), std::string::npos) << again;

  // The start mail tells the step's shape.
  std::string mail;
  EXPECT_TRUE(eventually(
      [&] {
        mail = mails(master);
        return mail.find("Number of Tasks:") != std::string::npos;
      },
      kRunMs))
      << "no start mail on " << master << ": " << mail;
  EXPECT_NE(mail.find("Job Step Type: Parallel\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Number of Nodes: 4\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Number of Tasks: 8\n"), std::string::npos) << mail;
}

// ---------------------------------------------------------------- MPICH

// false: the ranks' output goes to the step's files (cvspawn); true: it
// comes back through the spawner (cvspawn.stdio) into the launcher's
// output, which the master task writes to ranks.out.
class MpichStep : public ParallelSteps, public ::testing::WithParamInterface<bool> {};

TEST_P(MpichStep, EachRankStartsThroughTheSpawnerOnItsHostAndTheStepCompletes) {
  bool relayed = GetParam();
  // Rank 1 ends with exit code 3: a normal end for the step. The master
  // task stays until the test has seen every node's report of its rank's
  // end: once it ends, its node's starter ends the step without waiting for
  // reports still on their way (in the relayed mode the launcher ends as
  // soon as it has every rank's output, which may be before a rank's end
  // is reported).
  std::string job = job_head("mpi", "mpich", 4, 0) + "#CORVA step\n" + "rm -f go\n" +
                    "cat \"$CORVA_HOSTFILE\" > hf.copy\n" +
                    CVR_CVLAUNCH_BIN " -m " + (relayed ? "-S " : "") + "-s " CVR_CVSPAWN_BIN +
                    " /bin/sh -c 'echo \"rank $CVLAUNCH_TASK_ID on $(hostname)\"; "
                    "[ \"$CVLAUNCH_TASK_ID\" != 1 ] || exit 3'" +
                    (relayed ? " > ranks.out" : "") + "\n" +
                    "i=0\n"
                    "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n";
  std::string sid = submitAndSpread("mpi.cmd", job, hosts());
  ASSERT_FALSE(sid.empty());
  std::string master = masterMachine(sid);
  ASSERT_FALSE(master.empty());
  std::vector<std::string> others;
  for (const std::string& h : hosts())
    if (h != master) others.push_back(h);

  // The master's starter told the scheduling daemon its port, which the
  // other nodes' starters got.
  EXPECT_TRUE(has(kManager, "schedd", "MPICH_READY: Received port ", kRunMs));
  std::string port = between(schedd_log(), "MPICH_READY: Received port ", " for step " + sid + ".");
  EXPECT_GT(atoi(port.c_str()), 0) << schedd_log();
  std::string missing;
  EXPECT_TRUE(startersHave(others, "@@@ SendMasterPortCmd stepid " + sid, kRunMs, missing))
      << "no master port on" << missing;

  // Every node started its rank through the spawner.
  EXPECT_TRUE(startersHave(hosts(), sid + " Mpich  parallel task started, command = ", kRunMs, missing))
      << "no rank started on" << missing;

  // The other nodes reported their ranks' ends to the master's starter.
  EXPECT_TRUE(startersHave(others, sid + " Sending SendTaskStatusCmd to master Starter.", kRunMs, missing))
      << "no task status sent from" << missing;
  auto reports = [&] { return starterLines(master, sid + " Received MPICH SEND TASK STATUS command."); };
  EXPECT_TRUE(eventually([&] { return reports() == others.size(); }, kRunMs)) << reports();
  // Exit code 3 is a normal end.
  EXPECT_TRUE(eventually(
      [&] { return starter_text(master).find(": The Task, 1, completed normally.") != std::string::npos; }, kRunMs));
  write_file(home("go"), "");
  ASSERT_TRUE(ended(sid, 10)) << sid << " did not complete";

  // Each rank's line, once, from its host.
  std::vector<std::string> hf = lines_of(read_file(home("hf.copy")));
  ASSERT_EQ(hf.size(), 4u) << read_file(home("hf.copy"));
  std::string ranks = read_file(home(relayed ? "ranks.out" : "mpi.out"));
  for (size_t i = 0; i < hf.size(); ++i)
    EXPECT_EQ(lines_with(ranks, {"rank " + std::to_string(i) + " on " + hf[i]}).size(), 1u)
        << "rank " << i << "\n"
        << ranks << "\nerr: " << read_file(home("mpi.err"));
  if (relayed) {
    EXPECT_EQ(lines_with(read_file(home("mpi.out")), {"rank "}).size(), 0u) << read_file(home("mpi.out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Output, MpichStep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Relayed" : "ToFiles"; });

TEST_F(ParallelSteps, ARankKilledBySignalNineEndsTheMpichStepOnceAndTheOwnerIsTold) {
  // Ranks 1 and 2 (on two hosts) are killed; the others end by themselves
  // after 45 seconds at the latest. The starter's task process is the
  // shell that runs the rank's shell: that one is killed (when it is a
  // shell; a shell that replaced itself by the rank's is the rank).
  std::string job = job_head("kil", "mpich", 4, 0) +
                    "#CORVA notification = always\n"
                    "#CORVA step\n"
                    "cat \"$CORVA_HOSTFILE\" > hf.copy\n"
                    "exec " CVR_CVLAUNCH_BIN " -m -s " CVR_CVSPAWN_BIN
                    " /bin/sh -c 'case $CVLAUNCH_TASK_ID in 1|2) "
                    "[ \"$(cat /proc/$PPID/comm)\" != sh ] || kill -9 $PPID; kill -9 $$;; esac; sleep 45'\n";
  std::string sid = submitAndSpread("kil.cmd", job, hosts());
  ASSERT_FALSE(sid.empty());
  std::string master = masterMachine(sid);
  ASSERT_FALSE(master.empty());
  ASSERT_TRUE(ended(sid, 8)) << sid << " was not removed";

  std::vector<std::string> hf = lines_of(read_file(home("hf.copy")));
  ASSERT_EQ(hf.size(), 4u) << read_file(home("hf.copy"));
  std::string text1 = "The Task, 1,  on node (" + hf[1] + ") is terminated with a signal 9.";
  std::string text2 = "The Task, 2,  on node (" + hf[2] + ") is terminated with a signal 9.";
  auto either = [&](const std::string& t) {
    return t.find(text1) != std::string::npos || t.find(text2) != std::string::npos;
  };
  // The master's starter asked the scheduling daemon once to end the step.
  std::vector<std::string> asked = lines_with(schedd_log(), {sid + ": Received MPICH terminate message "});
  ASSERT_EQ(asked.size(), 1u) << schedd_log();
  EXPECT_TRUE(either(asked[0])) << asked[0];

  // The owner, who asked for mail at every event, is told of the end with
  // the step's messages: the text (the mail of a removal takes them, so the
  // step's history record has none left).
  std::string mail;
  EXPECT_TRUE(eventually(
      [&] {
        mail = mails(kManager);
        return mail.find(sid) != std::string::npos && either(mail);
      },
      kRunMs))
      << "no mail naming " << sid << " with the text: " << mail;
  bool found = false;
  EXPECT_TRUE(eventually(
      [&] {
        historyMessages(sid, &found);
        return found;
      },
      kRunMs))
      << "no history record of " << sid;
  // Still one request, now that everything of the step has ended.
  EXPECT_EQ(lines_with(schedd_log(), {sid + ": Received MPICH terminate message "}).size(), 1u);
}

// ---------------------------------------------------------------- interactive

TEST_F(ParallelSteps, AnInteractiveStepRunsNoMasterTaskItsTasksStartAtTheLaunchersRequests) {
  // The launcher submits the job itself, from host1, as the job owner.
  std::string path = home("ia.cmd");
  write_file(path, job_head("ia", "parallel", 4, 2) + "#CORVA step\n");
  ASSERT_EQ(chown(path.c_str(), rig.owner_uid(), rig.owner_uid()), 0);
  for (const std::string& h : hosts())
    ASSERT_TRUE(file_has(log(kManager, "resource_mgr"), "@@@ StartdInfo machine " + h, kStartMs)) << h;
  // Each task says where it runs and waits for "go" (at most two minutes).
  std::string printed;
  int code = -1;
  std::thread launcher([&] {
    code = rig.exec(kManager,
                    {CVR_CVLAUNCH_BIN, "-i", "ia.cmd", "/bin/sh", "-c",
                     "echo \"$CVLAUNCH_TASK_ID $(hostname)\"; i=0; "
                     "while [ ! -e " + home("go") + " ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done"},
                    printed, true, 300000);
  });
  // On every path the tasks are let go and the launcher is waited for.
  struct Join {
    std::thread& t;
    const Rig& rig;
    ~Join() {
      if (!t.joinable()) return;
      write_file(rig.home() + "/go", "");
      t.join();
    }
  } join{launcher, rig};

  std::string placed;
  ASSERT_TRUE(eventually(
      [&] {
        placed = between(text(kManager, "negotiator"), "NEGOTIATE: Step ", " placed on 4 machine(s)");
        return !placed.empty();
      },
      kStartMs));
  std::string sid = placed;
  std::string missing;
  ASSERT_TRUE(startersHave(hosts(), sid + " All parallel task started, command = ", kRunMs, missing))
      << "no tasks started on" << missing;
  // No node ran a master task; every starter took the launcher's requests
  // on a socket only its owner may reach.
  for (const std::string& h : hosts()) {
    EXPECT_EQ(starter_text(h).find(sid + " Main task program started"), std::string::npos) << h;
    int sockets = 0;
    if (DIR* d = opendir(rig.host_file(h, "comm").c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 8 || n.compare(n.size() - 8, 8, "_pos_sun") != 0) continue;
        struct stat st;
        if (stat(rig.host_file(h, "comm/" + n).c_str(), &st) != 0) continue;
        ++sockets;
        EXPECT_EQ(st.st_mode & 0077, 0u) << h << ": " << n << " mode " << std::oct << (st.st_mode & 0777);
      }
      closedir(d);
    }
    EXPECT_GE(sockets, 1) << h;
  }

  write_file(home("go"), "");
  launcher.join();
  EXPECT_EQ(code, 0) << printed;
  std::map<std::string, int> per_host;
  std::set<int> ids;
  for (const std::string& line : lines_of(printed)) {
    std::istringstream w(line);
    int id = -1;
    std::string host;
    if (!(w >> id >> host)) continue;
    ids.insert(id);
    ++per_host[host];
  }
  EXPECT_EQ(ids, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7})) << printed;
  for (const std::string& h : hosts()) EXPECT_EQ(per_host[h], 2) << h << "\n" << printed;
  EXPECT_TRUE(ended(sid, 10)) << sid << " did not complete";
}

// ---------------------------------------------------------------- requests

TEST_F(ParallelSteps, TheSpawnersFailedStartsAreToldAndEndOne) {
  // Three of the four hosts; each rank marks its start and waits for "go".
  // Once all run, the master task asks again for a rank on the last
  // rank's host (its only task runs), for one on the host outside the
  // step, and for one on a host that does not exist.
  std::string job = job_head("req", "mpich", 3, 0) +
                    "#CORVA step\n"
                    "rm -f started.* go\n"
                    CVR_CVLAUNCH_BIN " -m -s " CVR_CVSPAWN_BIN
                    " /bin/sh -c 'touch started.$CVLAUNCH_TASK_ID; i=0; "
                    "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done' &\n"
                    "i=0\n"
                    "while [ \"$(ls started.* 2>/dev/null | wc -l)\" -lt 3 ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n"
                    "last=$(sed -n 3p \"$CORVA_HOSTFILE\")\n"
                    "for h in host1 host2 host3 host4; do grep -qx \"$h\" \"$CORVA_HOSTFILE\" || out=$h; done\n"
                    CVR_CVSPAWN_BIN " \"$last\" true > again.out; echo \"rc $?\" >> again.out\n"
                    CVR_CVSPAWN_BIN " \"$out\" true > outside.out; echo \"rc $?\" >> outside.out\n"
                    CVR_CVSPAWN_BIN " host9 true > nohost.out; echo \"rc $?\" >> nohost.out\n"
                    "echo \"$last $out\" > hosts.used\n"
                    "touch go\n"
                    "wait\n";
  std::string sid = submitAndSpread("req.cmd", job, hosts(), 3);
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(ended(sid, 10)) << sid << " did not complete; req.err: " << read_file(home("req.err"));
  std::istringstream used(read_file(home("hosts.used")));
  std::string last, out;
  used >> last >> out;
  ASSERT_FALSE(last.empty());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(read_file(home("again.out")), "cvspawn: 2512-943 All tasks have already started on " + last + ".\nrc 1\n");
  EXPECT_EQ(read_file(home("outside.out")), "cvspawn: 2512-944 The step to start was not found on " + out + ".\nrc 1\n");
  EXPECT_EQ(read_file(home("nohost.out")),
            "cvspawn: 2512-942 A communication error occurred while trying to connect to Corva_startd on host9.\n"
            "rc 1\n");
}

// A task request after the step ended on the requested host: the rank
// there and the master task survive the removal's signal (a batch step's
// other tasks get none), so the host's starter still holds the step when
// the master task asks it for a rank.
TEST_F(ParallelSteps, TheSpawnerToAHostWhereTheStepEndedPrintsThatItTerminated) {
  // Two of the four hosts. The master task starts the other host's rank,
  // which marks its start and waits for "go"; once the test says the step
  // was removed there, the master task asks that host for a rank again.
  std::string job = job_head("end", "mpich", 2, 0) +
                    "#CORVA step\n"
                    "trap '' TERM\n"
                    "rm -f ranked removed late.out\n"
                    "other=$(grep -vx \"$(hostname)\" \"$CORVA_HOSTFILE\" | head -n 1)\n"
                    "echo \"$other\" > other.host\n"
                    CVR_CVSPAWN_BIN " \"$other\" /bin/sh -c 'trap \"\" TERM; touch " + home("ranked") + "; i=0; "
                    "while [ ! -e " + home("go") + " ] && [ $i -lt 1500 ]; do sleep 0.2; i=$((i + 1)); done' &\n"
                    "i=0\n"
                    "while [ ! -e removed ] && [ $i -lt 1500 ]; do sleep 0.2; i=$((i + 1)); done\n"
                    CVR_CVSPAWN_BIN " \"$other\" true > late.tmp; echo \"rc $?\" >> late.tmp; mv late.tmp late.out\n"
                    "wait\n";
  std::string sid = submitAndSpread("end.cmd", job, hosts(), 2);
  ASSERT_FALSE(sid.empty());
  // On every path from here the rank is let go.
  struct Go {
    std::string path;
    ~Go() { write_file(path, ""); }
  } go{home("go")};
  ASSERT_TRUE(eventually([&] { return access(home("ranked").c_str(), F_OK) == 0; }, kRunMs))
      << "the rank did not start; end.err: " << read_file(home("end.err"));
  std::vector<std::string> named = lines_of(read_file(home("other.host")));
  ASSERT_EQ(named.size(), 1u);
  std::string other = named[0];
  ASSERT_TRUE(eventually(
      [&] { return starter_text(other).find(sid + " Mpich  parallel task started, command = ") != std::string::npos; },
      kRunMs));

  std::string printed;
  ASSERT_EQ(rig.exec(kManager, {CVR_CVJOBCTL_BIN, "cancel", sid}, printed, true), 0) << printed;
  ASSERT_TRUE(eventually(
      [&] { return !lines_with(starter_text(other), {sid + " Step status changed from ", " to REMOVED."}).empty(); },
      kEndMs))
      << "the step was not removed on " << other;
  write_file(home("removed"), "");
  ASSERT_TRUE(eventually([&] { return access(home("late.out").c_str(), F_OK) == 0; }, kRunMs))
      << "the master task asked no rank; end.err: " << read_file(home("end.err"));
  EXPECT_EQ(read_file(home("late.out")),
            "cvspawn: 2512-945 The step running on " + other + " has already terminated.\nrc 1\n");
  EXPECT_TRUE(eventually(
      [&] {
        return starter_text(other).find(sid + " Request to start task failed, step is already terminated.") !=
               std::string::npos;
      },
      kRunMs));
  write_file(home("go"), "");
  EXPECT_TRUE(ended(sid, 8)) << sid << " was not removed";
}

// Process tracking on, in a freezer group of the test's own: the execution
// daemon preempts a step by freezing its processes (it refuses the order
// without tracking). The preempt order is given as the scheduling daemon
// gives it, by root on the manager host.
class PreemptedStep : public ParallelSteps {
 protected:
  void SetUp() override {
    freezer = std::make_unique<PrivateFreezer>();
    if (!freezer->ok()) GTEST_SKIP() << freezer->why();
    // The rig's masters, and the execution daemons they start, read it.
    freezer->use();
    ParallelSteps::SetUp();
  }
  void TearDown() override {
    // A frozen process cannot end, which the rig's removal waits for.
    if (freezer && freezer->ok()) thaw(freezer->group());
    ParallelSteps::TearDown();
    freezer.reset();
  }
  std::vector<std::string> extraConfig() const override { return {"PROCESS_TRACKING = 1"}; }

  // Thaws the group at dir and every group below it.
  static void thaw(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
      std::vector<std::string> subs;
      while (dirent* e = readdir(d)) {
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] != '.' && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(p);
      }
      closedir(d);
      for (const std::string& s : subs) thaw(s);
    }
    string d = dir.c_str();
    FreezerGroup g(FreezerGroup::kindOf(d));
    bool open_failed = false;
    g.writeState(g.stateFile(d), "THAWED", open_failed);
  }
  // The step order (preempt, resume) for the step to host's execution
  // daemon, from root on the manager host: the order was sent.
  bool order(const std::string& what, const std::string& host, const std::string& sid) {
    std::string printed;
    int code = rig.exec(kManager, {CVR_STEP_ORDER_BIN, what, host, sid}, printed);
    EXPECT_EQ(code, 0) << what << ": " << printed;
    return code == 0;
  }
  // The launcher asking host's starter for the node's tasks (130), from the
  // manager host as the owner: its exit code, what it printed in printed.
  int launch(const std::string& host, const std::string& sid, std::string& printed) {
    std::string hf = home("one.hosts");
    write_file(hf, host + "\n");
    return rig.exec(kManager,
                    {"/usr/bin/env", "CORVA_STEP_ID=" + sid, "CORVA_HOSTFILE=" + hf, CVR_CVLAUNCH_BIN, "/bin/true"},
                    printed, true);
  }

  std::unique_ptr<PrivateFreezer> freezer;
};

TEST_F(PreemptedStep, TheLaunchersRequestToAPreemptedNodeIsAnsweredMinusThirteenAndTakenOnceResumed) {
  // Two of the four hosts; the master task waits for "go".
  std::string job = job_head("pre", "parallel", 2, 1) +
                    "#CORVA step\n"
                    "i=0\n"
                    "while [ ! -e go ] && [ $i -lt 1500 ]; do sleep 0.2; i=$((i + 1)); done\n";
  std::string sid = submitAndSpread("pre.cmd", job, hosts(), 2);
  ASSERT_FALSE(sid.empty());
  struct Go {
    std::string path;
    ~Go() { write_file(path, ""); }
  } go{home("go")};
  std::string master = masterMachine(sid);
  ASSERT_FALSE(master.empty());
  ASSERT_TRUE(eventually(
      [&] { return starter_text(master).find(sid + " Main task program started") != std::string::npos; }, kRunMs))
      << "no master task on " << master;

  // Preempted: the request is answered -13 in place of its acknowledgement.
  ASSERT_TRUE(order("preempt", master, sid));
  ASSERT_TRUE(has(master, "startd", "JOB_PREEMPT: received preemption order for " + sid, kRunMs));
  ASSERT_TRUE(eventually(
      [&] { return !lines_with(starter_text(master), {sid + " Step status changed from ", " to PREEMPTED."}).empty(); },
      kRunMs))
      << "the starter on " << master << " did not take the step preempted";
  std::string printed;
  EXPECT_EQ(launch(master, sid, printed), 1) << printed;
  EXPECT_NE(printed.find("cvlaunch: " + master + ": start refused (-13)"), std::string::npos) << printed;
  const std::string refused = "ParallelMgr::runSlaveTask() state is PREEMPTED, returning ready_ack (-13).";
  EXPECT_TRUE(eventually([&] { return starter_text(master).find(refused) != std::string::npos; }, kRunMs));
  EXPECT_EQ(starter_text(master).find(sid + " All parallel task started, command = "), std::string::npos);

  // Resumed, the same request starts the node's task.
  ASSERT_TRUE(order("resume", master, sid));
  ASSERT_TRUE(eventually(
      [&] { return starter_text(master).find(sid + " Received UNPREEMPT JOB command.") != std::string::npos; },
      kRunMs));
  EXPECT_EQ(launch(master, sid, printed), 0) << printed;
  EXPECT_TRUE(eventually(
      [&] { return starter_text(master).find(sid + " All parallel task started, command = ") != std::string::npos; },
      kRunMs));
  write_file(home("go"), "");
  EXPECT_TRUE(ended(sid, 10)) << sid << " did not complete";
}

// ---------------------------------------------------------------- sshd

// Two ports of the list; the first is taken on host2 before the step runs.
class SshdStep : public ParallelSteps {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "no /usr/sbin/sshd on this machine";
    taken = free_port();
    chosen = free_port();
    ASSERT_GT(taken, 0);
    ASSERT_GT(chosen, 0);
    ParallelSteps::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The daemon's privilege separation directory (/run is the machine's
    // for every rig host).
    mkdir("/run/sshd", 0755);
  }
  void TearDown() override {
    if (holder >= 0) close(holder);
    ParallelSteps::TearDown();
  }
  std::vector<std::string> extraConfig() const override {
    return {"SSHD_PORT_LIST = " + std::to_string(taken) + " " + std::to_string(chosen)};
  }
  std::string address(const std::string& host) const {
    for (const Rig::Host& h : rig.hosts())
      if (h.name == host) return h.address;
    return "";
  }

  int taken = -1, chosen = -1;
  int holder = -1;
};

TEST_F(SshdStep, ATaskGetsTheStepsSshdOnAFreePortOfTheListWhichClosesWithTheStep) {
  // host2 listens on the first port of the list.
  ASSERT_TRUE(in_host_network(rig, "host2", [&] {
    holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(taken));
    if (bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(holder, 4) != 0) {
      close(holder);
      holder = -1;
    }
  }));
  ASSERT_GE(holder, 0) << "port " << taken << " could not be held on host2";

  std::string job = job_head("ssh", "parallel", 4, 0) +
                    "#CORVA step\n"
                    CVR_CVSPAWN_BIN ".sshd host2 > port.tmp; echo \" $?\" >> port.tmp; mv port.tmp port\n"
                    "i=0\n"
                    "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n";
  std::string sid = submitAndSpread("ssh.cmd", job, hosts());
  ASSERT_FALSE(sid.empty());

  // The spawner printed the second port and ended 0.
  ASSERT_TRUE(eventually([&] { return access(home("port").c_str(), F_OK) == 0; }, kRunMs))
      << "cvspawn.sshd did not end; ssh.err: " << read_file(home("ssh.err"));
  EXPECT_EQ(read_file(home("port")), std::to_string(chosen) + " 0\n");
  EXPECT_TRUE(eventually(
      [&] { return starter_text("host2").find(sid + " sshd process started, command = ") != std::string::npos; },
      kRunMs));

  // From host3 the port answers as an ssh daemon while the step runs.
  std::string banner;
  bool refused = false;
  EXPECT_TRUE(eventually(
      [&] {
        in_host_network(rig, "host3", [&] { banner = first_bytes(address("host2"), chosen, &refused); });
        return banner.rfind("SSH-", 0) == 0;
      },
      kRunMs))
      << "banner: " << banner;

  // The step's end closes it.
  write_file(home("go"), "");
  ASSERT_TRUE(ended(sid, 10)) << sid << " did not complete";
  EXPECT_TRUE(eventually(
      [&] {
        in_host_network(rig, "host3", [&] { banner = first_bytes(address("host2"), chosen, &refused); });
        return refused;
      },
      kRunMs))
      << "port " << chosen << " still answers: " << banner;
}

// No port configured: the request is answered -8, printed, and ends 1.
class SshdStepWithoutPorts : public ParallelSteps {};

TEST_F(SshdStepWithoutPorts, ATasksSshdRequestPrintsMinusEight) {
  std::string job = job_head("ssh", "parallel", 4, 0) +
                    "#CORVA step\n"
                    CVR_CVSPAWN_BIN ".sshd host2 > port.tmp; echo \" $?\" >> port.tmp; mv port.tmp port\n";
  std::string sid = submitAndSpread("ssh.cmd", job, hosts());
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(ended(sid, 10)) << sid << " did not complete";
  EXPECT_EQ(read_file(home("port")), "-8 1\n") << read_file(home("ssh.err"));
}

}  // namespace
