// Process tracking in the execution daemon as a program: switched on
// without a freezer group the daemon does not start; switched on with one
// (a private subgroup standing in for the machine's freezer mount) every
// starter of a step gets the product group as its -f argument and a group
// of its own, removed once the starter has ended; switched off, no group
// file is touched and the starter gets no -f.
#include <sys/stat.h>

#include <algorithm>

#include "tests/system/startd/StartdFixture.h"
#include "util/testing/PrivateFreezer.h"

namespace {
using namespace startd_test;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class StartdTracking : public StartdProgram {
 protected:
  void TearDown() override {
    StartdProgram::TearDown();
    unsetenv("CV_STARTD_MOUNT_TABLE");
  }
  // The daemon's pid as its tracking start logs it.
  std::string logged_pid() {
    std::string text = read_file(log());
    const std::string key = "the startd's pid = ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return text.substr(at, text.find(',', at) - at);
  }
};

TEST_F(StartdTracking, WithoutAFreezerGroupTheDaemonDoesNotStart) {
  TempDir plain{"cvrnofreezer"};
  struct Case {
    const char* what;
    std::string table;  // "-": no mount table at all
    const char* why;
  } cases[] = {
      {"no freezer mount", "proc /proc proc rw 0 0\ncgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n",
       "A control group for the freezer function is required for process tracking."},
      {"a cgroup2 mount without cgroup.freeze", "cgroup2 " + plain.path() + " cgroup2 rw 0 0\n",
       "A control group for the freezer function is required for process tracking."},
      {"no mount table", "-", "The setmntent function failed for "},
  };
  configure("PROCESS_TRACKING = 1\n");
  for (const Case& c : cases) {
    std::string table = dir.file("mounts");
    unlink(table.c_str());
    unlink(log().c_str());
    if (c.table != "-") write_file(table, c.table);
    setenv("CV_STARTD_MOUNT_TABLE", table.c_str(), 1);
    start();
    EXPECT_EQ(exit_code(), 1) << c.what << "\n" << read_file(log());
    std::string text = read_file(log());
    EXPECT_NE(text.find(c.why), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(
        text.find("Unable to mount freezer file system. process_tracking_freezer_mount failed with rc=-1."),
        std::string::npos)
        << c.what << "\n"
        << text;
    EXPECT_FALSE(exists(plain.file("Corva"))) << c.what;
  }
}

TEST_F(StartdTracking, EachStarterGetsAGroupThatGoesWithIt) {
  struct Case {
    bool on;
  } cases[] = {{true}, {false}};
  // The stand-in starter lives until the test lets it end (at most half a
  // minute), as a real one lives while its job runs.
  std::string go = dir.file("go");
  write_file(dir.file("starter.sh"), "#!/bin/sh\necho \"$0 $*\" >> " + dir.file("starter.argv") +
                                         "\ni=0\nwhile [ ! -e " + go +
                                         " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\nexit 0\n");
  std::string host = local_host_name().c_str();
  int job = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on ? "tracking on" : "tracking off");
    PrivateFreezer freezer;
    if (!freezer.ok()) GTEST_SKIP() << freezer.why();
    freezer.use();
    unlink(log().c_str());
    unlink(dir.file("starter.argv").c_str());
    unlink(go.c_str());
    configure(c.on ? "PROCESS_TRACKING = 1\n" : "PROCESS_TRACKING = 0\n");
    start();
    ASSERT_TRUE(running()) << read_file(log());
    std::string product = freezer.group() + "/Corva";
    std::string sid = host + "." + std::to_string(++job) + ".0";
    Job* j = make_job(sid, 1000 + job, "batch");
    EXPECT_EQ(send_direct(j), 1);
    j->rel_ref("startd test");
    std::string want = c.on ? dir.file("starter.sh") + " Corva_starter -p 231 -s " + sid + " -c " +
                                  dir.path() + " -f " + product + "\n"
                            : expected_argv(sid);
    EXPECT_TRUE(eventually([&] { return argv_log().find(want) != std::string::npos; }, 30000)) << argv_log();
    if (c.on) {
      ASSERT_TRUE(log_has("Registering job with starter pid = ")) << read_file(log());
      std::string text = read_file(log());
      size_t at =
          text.find("Registering job with starter pid = ") + strlen("Registering job with starter pid = ");
      std::string starter = text.substr(at, text.find(' ', at) - at);
      std::string daemon_group = product + "/" + logged_pid();
      std::string job_group = daemon_group + "/" + starter;
      EXPECT_TRUE(eventually([&] { return exists(job_group); })) << text;
      std::vector<int> in_daemon_group = PrivateFreezer::tasks_of(daemon_group);
      EXPECT_NE(std::find(in_daemon_group.begin(), in_daemon_group.end(), atoi(starter.c_str())),
                in_daemon_group.end())
          << "the starter is not in " << daemon_group;
      write_file(go, "");
      // The line is logged before the group is removed.
      EXPECT_TRUE(log_has("remove directory " + job_group)) << read_file(log());
      EXPECT_TRUE(eventually([&] { return !exists(job_group); })) << "the ended starter's group stays";
      EXPECT_TRUE(exists(daemon_group));
    } else {
      // Once the starter has ended: nothing was registered and no group
      // file was made.
      write_file(go, "");
      EXPECT_TRUE(log_has("exited with status 0")) << read_file(log());
      EXPECT_EQ(read_file(log()).find("process tracking"), std::string::npos) << read_file(log());
      EXPECT_FALSE(exists(product));
    }
    kill_tree(pid);
    pid = -1;
  }
}

}  // namespace
