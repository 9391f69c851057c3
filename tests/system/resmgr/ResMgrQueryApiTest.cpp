// The query interface against a running resource manager: the jobs and the
// job-queue summary that the scheduling daemon's job events entered, the
// filters the commands use, and a resource manager that has gone down.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "api/query/QueryApi.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/CvError.h"

namespace {

// Starts a private resource manager, enters two jobs and queries them through the C API of this
// same process. Each test calls the query helper, which leaves its results in a shared
// null-terminated array, and the other helpers read that array. The results belong to the current
// query handle, so they must be read before the next query or the teardown frees them.
class ResMgrQueryApi : public ResMgrFixture {
 protected:
  ResMgrQueryApi() : ResMgrFixture("resmgrqapi") {}
  void SetUp() override {
    ResMgrFixture::SetUp();
    // A fatal assertion in a called function only returns from that function, so each step checks
    // before building on the last.
    if (HasFatalFailure()) return;
    write_config("root", free_port(), free_port(), "[machine 127.0.0.5]\ncpus = 1\n");
    launch();
    if (HasFatalFailure()) return;
    enter_jobs();
    if (HasFatalFailure()) return;
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    ASSERT_EQ(cvr_init_resmgr(CVR_API_VERSION, &rm, &err), CVR_API_OK) << (err ? err->text().c_str() : "");
  }
  // Also runs when SetUp failed part-way, hence the null checks. The query goes first because
  // freeing it needs rm.
  void TearDown() override {
    if (query) cvr_query_free_data(rm, &query, nullptr);
    if (rm) cvr_free_resmgr(&rm, nullptr);
    delete err;
    ResMgrFixture::TearDown();
  }
  // Runs one query; the objects stay in `objects` until the next run.
  int run(cvr_query_type_t type, std::vector<cvr_query_filter_t> filters = {}) {
    if (query) cvr_query_free_data(rm, &query, nullptr);
    // Cleared before anything can fail, so a failed query cannot leave a pointer to freed results.
    objects = nullptr;
    int rc = cvr_query_set(rm, &query, type, static_cast<int>(filters.size()), filters.data(), &err);
    if (rc != CVR_API_OK) return rc;
    return cvr_query_get_data(rm, query, CVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &err);
  }
  std::set<std::string> job_ids() const {
    std::set<std::string> ids;
    // The cast from void* is unchecked: call this only after a CVR_JOBS_QUERY.
    for (void** p = objects; p && *p; ++p) ids.insert(static_cast<Job*>(*p)->id().c_str());
    return ids;
  }
  int summary(int index, cvr_data_specification spec) {
    // A failed read leaves -1, which no expected count equals.
    int v = -1;
    EXPECT_EQ(cvr_get_data(rm, objects[index], spec, &v, &err), CVR_API_OK);
    return v;
  }

  cvr_resmgr_handle_t rm = nullptr;
  cvr_query_handle_t query = nullptr;
  void** objects = nullptr;
  CvError* err = nullptr;
};

// Writable arrays, as the filter lists take char*; each list ends with a null pointer.
char alice[] = "alice";
char* only_alice[] = {alice, nullptr};
char job2[] = "127.0.0.5.2";
char* only_job2[] = {job2, nullptr};

TEST_F(ResMgrQueryApi, JobsAndSummariesComeFromTheResourceManager) {
  ASSERT_EQ(run(CVR_JOBS_QUERY), CVR_API_OK) << (err ? err->text().c_str() : "");
  EXPECT_EQ(job_ids(), (std::set<std::string>{"127.0.0.5.1", "127.0.0.5.2"}));
  EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
               "127.0.0.1");

  ASSERT_EQ(run(CVR_JOBS_QUERY, {{CVR_QUERY_USER, only_alice}}), CVR_API_OK);
  EXPECT_EQ(job_ids(), (std::set<std::string>{"127.0.0.5.1"}));

  ASSERT_EQ(run(CVR_JOBS_QUERY, {{CVR_QUERY_JOBID, only_job2}}), CVR_API_OK);
  EXPECT_EQ(job_ids(), (std::set<std::string>{"127.0.0.5.2"}));

  ASSERT_EQ(run(CVR_JOBQ_SUMMARY_QUERY), CVR_API_OK);
  ASSERT_TRUE(objects && objects[0] && !objects[1]);
  // Two jobs give counts adding up to three, so this is not one count per job.
  EXPECT_EQ(summary(0, CVR_JobSummaryRunningCount), 1);
  EXPECT_EQ(summary(0, CVR_JobSummaryWaitingCount), 1);
  EXPECT_EQ(summary(0, CVR_JobSummaryHeldCount), 1);

  // A user filter without a list splits the summary by owner.
  ASSERT_EQ(run(CVR_JOBQ_SUMMARY_QUERY, {{CVR_QUERY_USER, nullptr}}), CVR_API_OK);
  std::set<std::string> owners;
  for (int i = 0; objects && objects[i]; ++i) {
    char* name = nullptr;
    ASSERT_EQ(cvr_get_data(rm, objects[i], CVR_JobSummaryName, &name, &err), CVR_API_OK);
    owners.insert(name);
    // The caller owns the returned name; the set holds its own copy.
    free(name);
  }
  EXPECT_EQ(owners, (std::set<std::string>{"alice", "bob"}));
}

TEST_F(ResMgrQueryApi, StoppedResourceManagerIsACommunicationError) {
  // The handle was opened while the program ran, so the failure shows up in the query, not in
  // cvr_init_resmgr.
  ASSERT_EQ(stop(), 0);
  EXPECT_EQ(run(CVR_JOBS_QUERY), CVR_API_COMM_ERROR);
  EXPECT_EQ(objects, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(ResourceManagerApiProcess::theResourceManagerApiProcess->get_resource_manager().c_str(),
               "127.0.0.1");
}

}  // namespace
