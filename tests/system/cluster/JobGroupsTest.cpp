// The groups of a job on the one-machine cluster are groups of its owner's
// account: the job's owner is a member of a second group (made for the test
// process) and a job runs with that group only when it names it; `id` in a
// job never shows a group the account does not have; a submission naming a
// group the account does not have is refused with the group's name,
// whether the owner or root submits it. As root.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/LocalHost.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "submit/JobCommandFile.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"

namespace {

const char* second_group_name() {
  static const std::string n = "cvrcg" + std::to_string(getpid());
  return n.c_str();
}

std::set<int> numbers_in(const std::string& text) {
  std::set<int> out;
  std::istringstream in(text);
  int n;
  while (in >> n) out.insert(n);
  return out;
}

std::string text_of(const std::set<int>& gids) {
  std::string t;
  for (int g : gids) t += std::to_string(g) + " ";
  return t;
}

class JobGroups : public OneMachineCluster {
 protected:
  static void SetUpTestSuite() {
    OneMachineCluster::SetUpTestSuite();
    if (geteuid() != 0) return;
    group_ok = owner_ok && make_test_group(second_group_name(), owner_name());
  }
  static void TearDownTestSuite() {
    if (geteuid() == 0) remove_test_group(second_group_name());
    OneMachineCluster::TearDownTestSuite();
  }
  void SetUp() override {
    OneMachineCluster::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(group_ok) << "cannot make the second group";
    const group* g = getgrnam(second_group_name());
    ASSERT_NE(g, nullptr);
    primary = static_cast<int>(owner_gid);
    second = static_cast<int>(g->gr_gid);
  }

  // The job of a command file that prints `id -g` and `id -G` into
  // <tag>.out, built for the owner as the submit side builds it (all the
  // account's groups), numbered by the daemon. Null after a failure.
  Job* owner_job(ScheddClient& c, const std::string& tag) {
    std::string file = dir.file("home/" + tag + ".cmd");
    write_file(file, "#!/bin/sh\n#CORVA output = " + tag + ".out\n#CORVA error = " + tag +
                         ".err\n#CORVA step\nid -g\nid -G\n");
    if (chown(file.c_str(), owner_uid, owner_gid) != 0 || chmod(file.c_str(), 0755) != 0) {
      ADD_FAILURE() << "cannot give " << file << " to the owner";
      return nullptr;
    }
    std::string host;
    int number = -1;
    if (!c.jobId(host, number)) {
      ADD_FAILURE() << "no job number";
      return nullptr;
    }
    auto* owner = new Credential;
    owner->get_ref("test");
    Job* j = nullptr;
    std::string error;
    if (owner->initFromName(owner_name()) == 0) {
      JobCommandFile::Options o;
      o.submit_cwd = dir.file("home");
      j = JobCommandFile::parseFile(file, o, owner, error);
    }
    owner->rel_ref("test");
    if (!j) {
      ADD_FAILURE() << "cannot build the job: " << error;
      return nullptr;
    }
    JobCommandFile::assignId(j, host, number);
    return j;
  }
  // Submits the job of tag (its command file is its executable): the
  // daemon's answer, and its text in told.
  int submit_job_of(ScheddClient& c, Job* j, const std::string& tag, std::string& told) {
    std::string file = dir.file("home/" + tag + ".cmd");
    return c.submit(j, {file}, file, &told);
  }
  // What `id -g` and `id -G` printed in the job of tag, once both lines
  // are there; false after the bound.
  bool job_ids(const std::string& tag, int& gid, std::set<int>& groups) {
    std::string out = dir.file("home/" + tag + ".out");
    std::string text;
    bool done = eventually(
        [&] {
          text = read_file(out);
          return std::count(text.begin(), text.end(), '\n') >= 2;
        },
        60000);
    if (!done) return false;
    size_t nl = text.find('\n');
    gid = atoi(text.substr(0, nl).c_str());
    groups = numbers_in(text.substr(nl + 1));
    return true;
  }
  // The groups the account database gives the owner.
  std::set<int> account_groups() {
    int n = 64;
    std::vector<gid_t> list(static_cast<size_t>(n));
    if (getgrouplist(owner_name(), owner_gid, list.data(), &n) < 0) return {};
    return std::set<int>(list.begin(), list.begin() + n);
  }

  inline static bool group_ok = false;
  int primary = -1;
  int second = -1;
};

TEST_F(JobGroups, ASecondGroupIsTheJobsOnlyWhenTheJobNamesIt) {
  const int P = primary, S = second;
  const struct {
    const char* tag;
    bool as_built;  // the submit side's credential as it is (all groups)
    int gid;
    std::vector<int> groups;
    std::set<int> shown;  // by `id -G`
  } cases[] = {
      {"submitside", true, P, {}, {P, S}},
      {"primaryonly", false, P, {P}, {P}},
      {"asksforit", false, P, {P, S}, {P, S}},
      {"asprimary", false, S, {S}, {S}},
      // No list: the account's own groups, as at a login.
      {"nolist", false, P, {}, {P, S}},
  };
  std::string host = local_host_name().c_str();
  ScheddClient c(ports["SCHEDD_STREAM_PORT"], host.c_str());
  ASSERT_TRUE(c.ok());
  for (const auto& k : cases) {
    Job* j = owner_job(c, k.tag);
    ASSERT_NE(j, nullptr) << k.tag;
    if (!k.as_built) set_job_groups(j, k.gid, k.groups);
    std::string told;
    int answer = submit_job_of(c, j, k.tag, told);
    j->rel_ref("test");
    ASSERT_EQ(answer, 1) << k.tag << ": " << told;
  }
  const std::set<int> mine = account_groups();
  ASSERT_TRUE(mine.count(primary) && mine.count(second)) << text_of(mine);
  for (const auto& k : cases) {
    int gid = -1;
    std::set<int> shown;
    ASSERT_TRUE(job_ids(k.tag, gid, shown)) << k.tag << " did not run";
    EXPECT_EQ(gid, k.gid) << k.tag;
    EXPECT_EQ(shown, k.shown) << k.tag << ": " << text_of(shown);
    for (int g : shown)
      EXPECT_TRUE(mine.count(g)) << k.tag << ": the job had group " << g << ", not the owner's";
  }
}

TEST_F(JobGroups, ASubmissionNamingAnotherGroupIsRefusedWithItsName) {
  const group* daemon = getgrnam("daemon");
  ASSERT_NE(daemon, nullptr);
  const int daemon_gid = static_cast<int>(daemon->gr_gid);
  const std::string of_owner = std::string(" is not a group of user ") + owner_name();
  const struct {
    const char* tag;
    bool by_owner;  // else root submits for the owner
    int gid;        // -1: the owner's
    std::vector<int> groups;
    std::string told;
  } cases[] = {
      {"gidzero", true, 0, {}, "the group 0 (root)" + of_owner},
      {"rootgroup", true, -1, {primary, 0}, "the group 0 (root)" + of_owner},
      {"daemongroup", false, -1, {primary, second, daemon_gid},
       "the group " + std::to_string(daemon_gid) + " (daemon)" + of_owner},
  };
  std::string host = local_host_name().c_str();
  for (const auto& k : cases) {
    auto submit = [&] {
      ScheddClient c(ports["SCHEDD_STREAM_PORT"], host.c_str());
      if (!c.ok()) return -3;
      Job* j = owner_job(c, k.tag);
      if (!j) return -4;
      set_job_groups(j, k.gid, k.groups);
      std::string told;
      int answer = submit_job_of(c, j, k.tag, told);
      j->rel_ref("test");
      EXPECT_NE(told.find(k.told), std::string::npos) << k.tag << ": " << told;
      return answer;
    };
    int answer = k.by_owner ? on_thread_as<int>(owner_uid, owner_gid, -2, submit) : submit();
    EXPECT_EQ(answer, 2) << k.tag;
    EXPECT_TRUE(file_has(log("SCHEDD"), k.told + ".")) << k.tag;
  }
  // None of them was queued.
  std::vector<Job*> jobs;
  ScheddClient q(ports["SCHEDD_STREAM_PORT"], host.c_str());
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(q.queryAll("root", 0, jobs));
  EXPECT_TRUE(jobs.empty()) << "a refused job is queued";
  for (Job* x : jobs) release_element(x);
}

}  // namespace
