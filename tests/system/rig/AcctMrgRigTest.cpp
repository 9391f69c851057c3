// The accounting merge against the scheduling daemons of two rig hosts:
// after a job has ended on each, cvracctmrg on host1 fetches both job
// history files into one global history file that holds every record of
// both (the bytes each daemon held, one after the other; they read back
// where the hosts' machines are unknown), and the daemons'
// files are emptied once merged. The reservation
// history, which the rig's accounting does not keep, is reported missing on
// every host, which makes the exit status 1. As root, where the machine can
// make namespaces (the tests skip otherwise).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "history/JobHistoryFile.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "tests/rig/RigFixture.h"
#include "thread/FileDesc.h"
#include "util/testing/Eventually.h"

// Only in a build that has the command.
#ifdef CVR_CVRACCTMRG_BIN
namespace {

off_t size_of(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Whether a job history file holds at least one record and ends with a
// whole one: its fragments (a 4-byte header, the top bit marking a record's
// last fragment, then that many bytes) reach exactly its end.
bool whole_records(const std::string& path) {
  std::string d = read_file(path);
  size_t at = 0;
  bool last = false;
  while (at + 4 <= d.size()) {
    uint32_t h = (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
                 (uint32_t(uint8_t(d[at + 2])) << 8) | uint32_t(uint8_t(d[at + 3]));
    last = (h & 0x80000000u) != 0;
    at += 4 + (h & 0x7fffffffu);
  }
  return !d.empty() && at == d.size() && last;
}

// Both hosts schedule and run jobs.
class TwoHistories : public RigFixture {
 protected:
  Rig::Options rigOptions() const override {
    Rig::Options o;
    o.hosts = 2;
    o.roles = {{"host1", "cm,rm,schedd,startd"}, {"host2", "schedd,startd"}};
    return o;
  }
  // Submits a short job on host as the job owner: the job id.
  std::string submit(const std::string& host, const std::string& name) {
    std::string cmd = rig.home() + "/" + name + ".cmd";
    write_file(cmd, "#!/bin/sh\n#CORVA job_name = " + name + "\n#CORVA output = " + name + ".out\n#CORVA error = " +
                        name + ".err\n#CORVA step\necho done\n");
    if (chown(cmd.c_str(), rig.owner_uid(), rig.owner_uid()) != 0) return "";
    std::string printed;
    if (rig.exec(host, {CVR_CVSUBMIT_BIN, name + ".cmd"}, printed, true) != 0) {
      ADD_FAILURE() << "cvsubmit on " << host << ": " << printed;
      return "";
    }
    return printed.substr(0, printed.find('\n'));
  }
  std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
};

TEST_F(TwoHistories, BothDaemonsHistoriesAreMergedIntoOneGlobalFile) {
  std::vector<std::string> jobs{submit("host1", "first"), submit("host2", "second")};
  ASSERT_FALSE(jobs[0].empty());
  ASSERT_FALSE(jobs[1].empty());
  for (const char* h : {"host1", "host2"})
    ASSERT_TRUE(eventually([&] { return whole_records(rig.host_file(h, "spool/history")); }, 120000))
        << h << " wrote no history record";

  // What each daemon holds before the merge; nothing ends meanwhile.
  std::string held[2] = {read_file(rig.host_file("host1", "spool/history")),
                         read_file(rig.host_file("host2", "spool/history"))};
  std::string global = rig.dir() + "/global";
  ASSERT_EQ(mkdir(global.c_str(), 0700), 0);
  std::string printed;
  EXPECT_EQ(rig.exec("host1", {CVR_CVRACCTMRG_BIN, "-h", "host1", "host2", "-d", global}, printed), 0) << printed;
  for (int i = 0; i < 2; ++i) {
    std::string h = "host" + std::to_string(i + 1);
    EXPECT_NE(printed.find("cvracctmrg: History transferred successfully from " + h), std::string::npos) << printed;
    EXPECT_NE(printed.find(" (" + std::to_string(held[i].size()) + " bytes)\n"), std::string::npos) << printed;
  }
  std::vector<std::string> files = files_in(global);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("globalhist.", 0), 0u);
  // The records of both, whole and in host order: each daemon's step record
  // names its step.
  std::string merged = read_file(global + "/" + files[0]);
  EXPECT_EQ(merged, held[0] + held[1]);
  for (const std::string& job : jobs) EXPECT_NE(merged.find(job + ".0"), std::string::npos) << job;
  // Read back here, where none of the hosts' machines is known: each record
  // holds its step with the machine the step ran on.
  Machine::clearRegistry();
  std::vector<std::string> steps_read;
  if (FileDesc* fd = FileDesc::open((global + "/" + files[0]).c_str(), O_RDONLY)) {
    CvStream s(fd);
    while (Job* j = JobHistoryFile::readRecord(s)) {
      Job::cursor_t c = nullptr;
      if (Step* st = j->getFirstJobStep(c)) {
        steps_read.push_back(st->id().c_str());
        Node* n = st->getNode(0);
        EXPECT_TRUE(n && n->machineCount() == 1) << st->id().c_str() << ": the node's machine";
        EXPECT_EQ(st->machineCount(), 1) << st->id().c_str();
      }
      release_element(j);
    }
  }
  EXPECT_EQ(steps_read, (std::vector<std::string>{jobs[0] + ".0", jobs[1] + ".0"}));
  // A daemon empties its file once it has read the acknowledgement, which
  // may be after the command has exited.
  for (const char* h : {"host1", "host2"})
    EXPECT_TRUE(eventually([&] { return size_of(rig.host_file(h, "spool/history")) == 0; }, 30000))
        << h << "'s file is emptied once merged";

  // Nothing left to merge is no failure; no reservation history at all is.
  EXPECT_EQ(rig.exec("host1", {CVR_CVRACCTMRG_BIN, "-h", "host2", "-d", global}, printed), 0) << printed;
  EXPECT_NE(printed.find("cvracctmrg: History file has a length of 0 on host host2"), std::string::npos) << printed;
  EXPECT_EQ(rig.exec("host1", {CVR_CVRACCTMRG_BIN, "-R", "-h", "host1", "host2", "-d", global}, printed), 1)
      << printed;
  for (const char* h : {"host1", "host2"})
    EXPECT_NE(printed.find(std::string("cvracctmrg: No history file is available on host ") + h), std::string::npos)
        << printed;
  EXPECT_EQ(files_in(global).size(), 1u);
}

}  // namespace
#endif
