/*
 * Pins down how text such as "h.12.3" becomes a host, job and step, and how an array of such ids
 * is split into a step list and a job list. A proc of -1 stands for a whole job, and a cluster of
 * 0 ends an array. The fixture fixes the local host name, because text without a host takes that
 * name. Parsed ids and built lists belong to the caller, so the tests free them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/common/ProcId.h"
#include "api/common/tests/ArgWords.h"
#include "net/LocalHost.h"

namespace {

class ProcIdTest : public ::testing::Test {
 protected:
  void SetUp() override { set_local_host_name("here.example.com"); }
  void TearDown() override { set_local_host_name(nullptr); }
};

TEST_F(ProcIdTest, ConvertReadsHostJobAndStep) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int cluster;
    int proc;
  } cases[] = {
      {"h.12.3", true, "h", 12, 3},
      {"h.12", true, "h", 12, -1},
      {"node1.example.com.12.0", true, "node1.example.com", 12, 0},
      {"node1.example.com.12", true, "node1.example.com", 12, -1},
      {"10.0.0.1.7.2", true, "10.0.0.1", 7, 2},
      {"12", true, "here.example.com", 12, -1},
      {"12.3", true, "here.example.com", 12, 3},
      {"h.0", false},  // job 0 would end a list
      {"h.12.x", false},
      {"h.12.", false},
      {"h..12", false},
      {".12", false},
      {"h", false},
      {"", false},
      {"-x", false},
      {"h.99999999999", false},  // beyond int
      {"h.12.-1", false},
  };
  for (const Case& c : cases) {
    PROC_ID* id = ConvertToProcId(c.text);
    if (!c.ok) {
      EXPECT_EQ(nullptr, id) << c.text;
      // An id that should not exist is still freed, its host string before the struct that points
      // to it.
      if (id) free(id->from_host);
      free(id);
      continue;
    }
    ASSERT_NE(nullptr, id) << c.text;
    EXPECT_STREQ(c.host, id->from_host) << c.text;
    EXPECT_EQ(c.cluster, id->cluster) << c.text;
    EXPECT_EQ(c.proc, id->proc) << c.text;
    free(id->from_host);
    free(id);
  }
  EXPECT_EQ(nullptr, ConvertToProcId(nullptr));
}

// An entry with proc -1 goes to the job list and one with proc 0 or more to the step list. Entries
// with a negative cluster, a proc below -1, no host or a host over 255 characters are passed over,
// and the call still returns 1.
TEST_F(ProcIdTest, BuildersSplitJobsAndSteps) {
  std::string long_host(256, 'a');
  std::string max_host(255, 'b');
  char h[] = "h";
  struct Case {
    const char* name;
    std::vector<PROC_ID> ids;  // without the terminator
    std::vector<std::string> steps;
    std::vector<std::string> jobs;
  } cases[] = {
      {"job and step", {{12, -1, h}, {12, 3, h}}, {"h.12.3"}, {"h.12"}},
      {"host of 256 skipped", {{5, -1, long_host.data()}, {6, 0, h}}, {"h.6.0"}, {}},
      {"host of 255 kept", {{5, -1, max_host.data()}}, {}, {max_host + ".5"}},
      {"unusable entries skipped", {{-4, -1, h}, {7, -2, h}, {8, -1, nullptr}, {9, 1, h}}, {"h.9.1"}, {}},
  };
  for (Case& c : cases) {
    // The zero cluster marks the end of the array, as the builder receives no length.
    c.ids.push_back({0, 0, nullptr});
    // Starting from an invalid non-null pointer shows that the builder sets its outputs itself and
    // does not use what they held.
    char** steps = reinterpret_cast<char**>(1);
    char** jobs = reinterpret_cast<char**>(1);
    int ns = -1, nj = -1;
    ASSERT_EQ(1, CreateSteplistJoblist2(&steps, &jobs, c.ids.data(), &ns, &nj)) << c.name;
    EXPECT_EQ(c.steps, texts_of(steps)) << c.name;
    EXPECT_EQ(c.jobs, texts_of(jobs)) << c.name;
    EXPECT_EQ(static_cast<int>(c.steps.size()), ns) << c.name;
    EXPECT_EQ(static_cast<int>(c.jobs.size()), nj) << c.name;
    free_string_list(steps);
    free_string_list(jobs);
  }
}

// A null array and one holding just the terminator are treated alike: the result is 0, and stale
// outputs are reset to null and zero.
TEST_F(ProcIdTest, BuildersRefuseAnEmptyList) {
  PROC_ID none[] = {{0, 0, nullptr}};
  for (PROC_ID* list : {static_cast<PROC_ID*>(nullptr), none}) {
    char** steps = reinterpret_cast<char**>(1);
    char** jobs = reinterpret_cast<char**>(1);
    int ns = -1, nj = -1;
    EXPECT_EQ(0, CreateSteplistJoblist2(&steps, &jobs, list, &ns, &nj));
    EXPECT_EQ(nullptr, steps);
    EXPECT_EQ(nullptr, jobs);
    EXPECT_EQ(0, ns);
    EXPECT_EQ(0, nj);
    EXPECT_EQ(0, CreateSteplistJoblist(&steps, &jobs, list));
  }
}

TEST_F(ProcIdTest, ManyJobIdsGrowOnlyTheJobList) {
  char h[] = "h";
  std::vector<PROC_ID> ids;
  // Numbering starts at 1 because a cluster of 0 would end the array at once.
  for (int i = 1; i <= 200; ++i) ids.push_back({i, -1, h});
  // Shares job number 1 with the first entry but names a step, so it must land in the step list
  // and leave the job list at 200.
  ids.push_back({1, 4, h});
  ids.push_back({0, 0, nullptr});
  char** steps = nullptr;
  char** jobs = nullptr;
  ASSERT_EQ(1, CreateSteplistJoblist(&steps, &jobs, ids.data()));
  std::vector<std::string> j = texts_of(jobs);
  ASSERT_EQ(200u, j.size());
  EXPECT_EQ("h.1", j.front());
  EXPECT_EQ("h.200", j.back());
  EXPECT_EQ(std::vector<std::string>{"h.1.4"}, texts_of(steps));
  free_string_list(steps);
  free_string_list(jobs);
}

}  // namespace
