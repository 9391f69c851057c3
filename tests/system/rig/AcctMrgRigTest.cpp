// The accounting merge against the scheduling daemons of two rig hosts:
// after a job has ended on each, cvracctmrg on host1 fetches both job
// history files into one global history file that holds every record of
// both, and the daemons' files are emptied once merged. The reservation
// history, which the rig's accounting does not keep, is reported missing on
// every host, which makes the exit status 1. As root, where the machine can
// make namespaces (the tests skip otherwise).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "history/JobHistoryFile.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/CvStream.h"
#include "tests/rig/RigFixture.h"
#include "thread/FileDesc.h"
#include "util/testing/Eventually.h"

namespace {

off_t size_of(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The step ids of every record of a job history file.
std::vector<std::string> recorded_steps(const std::string& path) {
  std::vector<std::string> ids;
  FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
  if (!fd || fd->fd() < 0) {
    delete fd;
    return ids;
  }
  CvStream s(fd);
  while (Job* j = JobHistoryFile::readRecord(s)) {
    Job::cursor_t c = nullptr;
    for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) ids.push_back(st->id().c_str());
    release_element(j);
  }
  return ids;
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
    ASSERT_TRUE(eventually([&] { return size_of(rig.host_file(h, "spool/history")) > 0; }, 120000))
        << h << " wrote no history record";

  std::string global = rig.dir() + "/global";
  ASSERT_EQ(mkdir(global.c_str(), 0700), 0);
  std::string printed;
  EXPECT_EQ(rig.exec("host1", {CVR_CVRACCTMRG_BIN, "-h", "host1", "host2", "-d", global}, printed), 0) << printed;
  for (const char* h : {"host1", "host2"})
    EXPECT_NE(printed.find(std::string("cvracctmrg: History transferred successfully from ") + h), std::string::npos)
        << printed;
  std::vector<std::string> files = files_in(global);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("globalhist.", 0), 0u);
  std::set<std::string> steps;
  for (const std::string& id : recorded_steps(global + "/" + files[0])) steps.insert(id);
  EXPECT_EQ(steps, (std::set<std::string>{jobs[0] + ".0", jobs[1] + ".0"}));
  for (const char* h : {"host1", "host2"})
    EXPECT_EQ(size_of(rig.host_file(h, "spool/history")), 0) << h << "'s file is emptied once merged";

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
