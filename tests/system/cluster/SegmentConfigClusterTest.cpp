// The one-machine cluster with its configuration in a System V segment: the
// master file names a key, the master runs the configurator before each of
// its configuration reads, and the daemons, the starters and the commands
// read the segment, so a cluster whose configuration file broke before it
// started comes up, runs jobs and reconfigures on the segment alone; a file
// written back reaches the daemons at the next reconfiguration, and a
// configurator run that fails leaves them the segment they had; a
// configurator that takes long does not keep the master from answering its
// commands. In an IPC namespace of the test's own, as root (the tests skip
// otherwise). The same daemons without a key read the file, as every other
// test of this program shows.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/master/ControlClient.h"

namespace {

constexpr key_t kKey = 1129730044;

// The permission bits of the configuration segment of kKey, -1 without one.
int segment_mode() {
  int id = shmget(kKey, 0, 0);
  shmid_ds st;
  if (id < 0 || shmctl(id, IPC_STAT, &st) != 0) return -1;
  return st.shm_perm.mode & 0777;
}

// The segment's sequence word (the layout's offset 24): every complete
// write of the configurator moves it on. 0 without a segment.
uint64_t segment_sequence() {
  int id = shmget(kKey, 0, 0);
  if (id < 0) return 0;
  void* p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void*>(-1)) return 0;
  uint64_t seq = 0;
  memcpy(&seq, static_cast<char*>(p) + 24, sizeof seq);
  shmdt(p);
  return seq;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class SegmentConfigCluster : public OneMachineCluster {
 protected:
  bool privateIpc() const override { return true; }
  std::string masterConfig() const override {
    return "CorvaConfigShmKey = " + std::to_string(kKey) + "\nCorvaConfigurator = " + CVR_CONFIGURATOR_BIN +
           "\n";
  }
  std::string extraConfig() const override { return "HIERARCHICAL_FANOUT = 3\n"; }

  // A job whose step runs until the test creates the file `name` in the
  // owner's home (at most two minutes); the job id cvsubmit printed.
  std::string submitHeld(const std::string& name) {
    std::string printed;
    int rc = submit("#!/bin/sh\n#CORVA job_name = " + name + "\n#CORVA output = " + name +
                        ".out\n#CORVA error = " + name +
                        ".err\n#CORVA notification = complete\n#CORVA step\ntouch " + name +
                        ".started\ni=0\nwhile [ ! -f " + name +
                        " ] && [ $i -lt 120 ]; do sleep 1; i=$((i+1)); " + "done\necho ended\n",
                    printed);
    EXPECT_EQ(rc, 0) << printed;
    return rc == 0 ? printed.substr(0, printed.find('\n')) : "";
  }
  // The configuration file goes away; the name is left free or, with
  // broken, holds a text no configuration reader takes.
  void takeTheFileAway(bool broken) {
    ASSERT_EQ(rename(dir.file("cluster.cfg").c_str(), dir.file("cluster.cfg.away").c_str()), 0);
    if (broken) write_file(dir.file("cluster.cfg"), "[machine\nSCHEDD = \n");
  }
  // Every daemon of the cluster still listens.
  bool daemonsListen() {
    for (const char* p : {"SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT", "RESOURCE_MANAGER_STREAM_PORT"})
      if (!listens(master, ports[p])) return false;
    return true;
  }
  std::string logs() { return files_text(dir.file("log")); }
  // The pids of the cluster's daemons (0 for one not running).
  std::vector<pid_t> daemonPids() {
    return {daemon_below(master, CVR_SCHEDD_BIN), daemon_below(master, CVR_STARTD_BIN),
            daemon_below(master, CVR_RESOURCE_MGR_BIN)};
  }
};

// The configurator publishes the segment from the good file, then the file
// breaks: the master and its daemons start with a file no reader takes.
class SegmentConfigClusterOnABrokenFile : public SegmentConfigCluster {
 protected:
  void beforeTheMaster() override {
    ScopedChild run(fork());
    ASSERT_GE(run.get(), 0);
    if (run.get() == 0) {
      FILE* out = freopen(dir.file("log/configurator.out").c_str(), "w", stdout);
      FILE* err = freopen(dir.file("log/configurator.err").c_str(), "w", stderr);
      (void)out;
      (void)err;
      execl(CVR_CONFIGURATOR_BIN, "Corva_configurator", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_EQ(run.exit_code(), 0) << read_file(dir.file("log/configurator.err"));
    ASSERT_EQ(segment_mode(), 0744);
    takeTheFileAway(true);
  }
};

TEST_F(SegmentConfigClusterOnABrokenFile, TheDaemonsAndCommandsRunAndReconfigureOnTheSegmentAlone) {
  // The master's configurator could not read the broken file; the master
  // and every daemon read the segment published before and serve.
  EXPECT_EQ(segment_mode(), 0744);
  EXPECT_GE(semget(kKey, 0, 0), 0) << "no semaphore with the segment's key";
  ASSERT_TRUE(eventually([&] { return daemonsListen(); }, 60000)) << logs();
  const std::string failed =
      std::string("The configurator ") + CVR_CONFIGURATOR_BIN + " ended with exit code ";
  EXPECT_NE(logs().find(failed), std::string::npos) << "the configurator read the broken file";
  // Said at start-up, before the log is opened: on the master's standard
  // error.
  EXPECT_NE(read_file(dir.file("log/master.err")).find(failed), std::string::npos) << logs();

  // cvsubmit, the starter of the step and cvrqueue read the segment too.
  std::string id = submitHeld("release");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/release.started")); }, 60000))
      << "the job did not start";
  std::string printed;
  EXPECT_TRUE(eventually(
      [&] {
        return cvrqueue({"-r", "%id", "%st"}, printed) == 0 &&
               printed.find(id + ".0@") != std::string::npos && printed.find("!R") != std::string::npos;
      },
      30000))
      << "cvrqueue does not list the running job " << id << ":\n"
      << printed;
  write_file(dir.file("home/release"), "go\n");
  EXPECT_TRUE(eventually([&] { return !files_text(dir.file("mail")).empty(); }, 60000))
      << "the job did not end";
  EXPECT_TRUE(eventually([&] { return file_has(dir.file("home/release.out"), "ended"); }));

  // A reconfiguration: the configurator fails on the file again, and every
  // daemon reads the segment again and goes on, none ended and restarted.
  const std::vector<pid_t> pids = daemonPids();
  for (pid_t p : pids) ASSERT_GT(p, 0) << logs();
  struct Reread {
    std::string log;
    std::string says;
    size_t before;
  } rereads[] = {
      {log("SCHEDD"), "Set HIERARCHICAL_FANOUT to 3.", 0},
      {log("STARTD"), "Setting changebits for this machine.", 0},
      {log("RESOURCE_MGR"), "Re reading config file", 0},
  };
  for (Reread& r : rereads) r.before = count_of(read_file(r.log), r.says);
  const size_t failures = count_of(logs(), failed);
  ASSERT_EQ(kill(master, SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return count_of(logs(), failed) > failures; }, 60000)) << logs();
  for (const Reread& r : rereads)
    EXPECT_TRUE(eventually([&] { return count_of(read_file(r.log), r.says) > r.before; }, 60000))
        << r.log << " does not show the re-read:\n"
        << read_file(r.log);
  EXPECT_EQ(daemonPids(), pids) << logs();
  EXPECT_TRUE(daemonsListen()) << logs();
  EXPECT_EQ(logs().find("the configuration cannot be read"), std::string::npos) << logs();
}

TEST_F(SegmentConfigCluster, AFileWrittenBackReachesTheDaemonsAndAFailedRunLeavesThemTheSegment) {
  ASSERT_TRUE(eventually([&] { return file_has(log("SCHEDD"), "Set HIERARCHICAL_FANOUT to 3."); }, 30000));
  uint64_t first = segment_sequence();
  ASSERT_NE(first, 0u);

  // A changed file, written whole: a fan-out for the scheduling daemon and
  // a prolog that the starters run, and which says so.
  std::string marker = dir.file("log/prolog2.ran");
  write_file(dir.file("prolog2.sh"), "#!/bin/sh\necho ran >> " + marker + "\nexit 0\n");
  chmod(dir.file("prolog2.sh").c_str(), 0755);
  std::string text = read_file(dir.file("cluster.cfg"));
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"HIERARCHICAL_FANOUT = 3", "HIERARCHICAL_FANOUT = 5"},
        {"JOB_PROLOG = " + dir.file("prolog.sh"), "JOB_PROLOG = " + dir.file("prolog2.sh")}}) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  write_file(dir.file("cluster.cfg.new"), text);
  ASSERT_EQ(rename(dir.file("cluster.cfg.new").c_str(), dir.file("cluster.cfg").c_str()), 0);

  // The reconfiguration runs the configurator, which writes the segment
  // again; the daemons then read the new value.
  ASSERT_EQ(kill(master, SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return segment_sequence() != first; }, 60000))
      << "the segment was not rewritten";
  EXPECT_TRUE(eventually([&] { return file_has(log("SCHEDD"), "Set HIERARCHICAL_FANOUT to 5."); }, 60000))
      << read_file(log("SCHEDD"));
  EXPECT_EQ(segment_mode(), 0744);
  uint64_t second = segment_sequence();
  const std::string fanout5 = "Set HIERARCHICAL_FANOUT to 5.";
  size_t reads = count_of(read_file(log("SCHEDD")), fanout5);

  // Without the file the configurator fails: the master says so, with what
  // the configurator said, and it and its daemons read the segment they
  // had, the changed value included.
  takeTheFileAway(false);
  ASSERT_EQ(kill(master, SIGHUP), 0);
  std::string failed = std::string("The configurator ") + CVR_CONFIGURATOR_BIN + " ended with exit code ";
  EXPECT_TRUE(eventually([&] { return logs().find(failed) != std::string::npos; }, 60000)) << logs();
  EXPECT_TRUE(eventually([&] { return count_of(read_file(log("SCHEDD")), fanout5) > reads; }, 60000))
      << read_file(log("SCHEDD"));
  EXPECT_EQ(segment_sequence(), second) << "a failed run rewrote the segment";
  EXPECT_EQ(segment_mode(), 0744);
  EXPECT_TRUE(daemonsListen()) << logs();

  // A step started now runs the changed prolog: its starter read the
  // segment.
  std::string id = submitHeld("release");
  ASSERT_FALSE(id.empty());
  write_file(dir.file("home/release"), "go\n");
  EXPECT_TRUE(eventually([&] { return !files_text(dir.file("mail")).empty(); }, 60000))
      << "the job did not end";
  EXPECT_TRUE(file_has(marker, "ran")) << "the step did not run the changed prolog";
}

// The master's configurator is a stand-in that, while the file "hold"
// exists, waits (a minute at most) for the file "release" before it runs
// the configurator, as a configuration source that does not answer would.
// Each run writes "start" and "end" lines to the file "runs".
class HeldConfiguratorCluster : public SegmentConfigCluster {
 protected:
  void SetUp() override {
    write_file(dir.file("configurator.sh"),
               "#!/bin/sh\necho start >> " + dir.file("runs") + "\nif [ -e " + dir.file("hold") +
                   " ]; then\n  : > " + dir.file("held") + "\n  i=0\n  while [ ! -e " + dir.file("release") +
                   " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n  : > " + dir.file("released") +
                   "\nfi\n" + CVR_CONFIGURATOR_BIN + " \"$@\"\nrc=$?\necho end >> " + dir.file("runs") +
                   "\nexit $rc\n");
    ASSERT_EQ(chmod(dir.file("configurator.sh").c_str(), 0755), 0);
    SegmentConfigCluster::SetUp();
  }
  std::string masterConfig() const override {
    return "CorvaConfigShmKey = " + std::to_string(kKey) +
           "\nCorvaConfigurator = " + dir.file("configurator.sh") + "\n";
  }
};

TEST_F(HeldConfiguratorCluster, TheMasterAnswersItsCommandsWhileAReconfigurationWaitsForTheConfigurator) {
  ASSERT_TRUE(eventually([&] { return daemonsListen(); }, 60000)) << logs();
  EXPECT_EQ(segment_mode(), 0744);
  write_file(dir.file("hold"), "");
  ASSERT_EQ(kill(master, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return exists(dir.file("held")); }, 60000)) << "the configurator did not run";

  // A control command (it needs the Configuration lock and the thread
  // control) is answered while the configurator still waits.
  ControlRequest dump;
  dump.type = DUMPLOGS;
  EXPECT_EQ(send_control(ports["MASTER_STREAM_PORT"], dump, local_host_name().c_str()), 0);
  EXPECT_FALSE(exists(dir.file("released"))) << "answered only once the configurator went on";

  write_file(dir.file("release"), "");
  EXPECT_TRUE(eventually([&] { return exists(dir.file("released")); }, 60000));
  EXPECT_TRUE(
      eventually([&] { return count_of(read_file(log("MASTER")), "Got DUMPLOGS command") > 0; }, 30000))
      << read_file(log("MASTER"));
  EXPECT_EQ(segment_mode(), 0744);
  EXPECT_TRUE(daemonsListen()) << logs();
  EXPECT_EQ(logs().find("The configurator "), std::string::npos) << "the configurator failed";
}

// Reconfigurations that come while the configurator runs wait for it (a
// second run would only wait for the segment's lock, for less than the
// first may take, and fail): they share one run after it, and no two runs
// overlap.
TEST_F(HeldConfiguratorCluster, ReconfigurationsDuringAConfiguratorRunWaitForItAndShareTheNextRun) {
  ASSERT_TRUE(eventually([&] { return daemonsListen(); }, 60000)) << logs();
  ASSERT_EQ(read_file(dir.file("runs")), "start\nend\n") << "the start-up run";
  const std::string waits = "A configurator run is under way";
  write_file(dir.file("hold"), "");
  ASSERT_EQ(kill(master, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return exists(dir.file("held")); }, 60000)) << "the configurator did not run";
  ASSERT_EQ(kill(master, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return count_of(read_file(log("MASTER")), waits) == 1; }, 60000)) << logs();
  ASSERT_EQ(kill(master, SIGHUP), 0);
  ASSERT_TRUE(eventually([&] { return count_of(read_file(log("MASTER")), waits) == 2; }, 60000)) << logs();
  EXPECT_EQ(read_file(dir.file("runs")), "start\nend\nstart\n") << "a run began while one was under way";

  write_file(dir.file("release"), "");
  EXPECT_TRUE(eventually(
      [&] { return read_file(dir.file("runs")) == "start\nend\nstart\nend\nstart\nend\n"; }, 60000))
      << read_file(dir.file("runs"));
  EXPECT_EQ(segment_mode(), 0744);
  EXPECT_TRUE(daemonsListen()) << logs();
  EXPECT_EQ(logs().find("The configurator "), std::string::npos) << "a configurator run failed";
}

}  // namespace
