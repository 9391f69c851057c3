// The workload statistics query of the query programming interface against
// a running execution daemon: it answers that it does not measure the
// resources of its steps, which the interface turns into an error naming
// the host; with the daemon gone the query is a communication error.
#include "api/query/QueryApi.h"
#include "tests/system/startd/StartdFixture.h"
#include "util/CvError.h"

namespace {
using namespace startd_test;

class StartdQlmStatQuery : public StartdProgram {
 protected:
  void TearDown() override {
    if (rm) cvr_free_resmgr(&rm, nullptr);
    show_logs_on_failure();
    StartdProgram::TearDown();
  }
  // One workload statistics query of the step on this host's daemon.
  int ask(std::string& text) {
    char sid[] = "h.1.0";
    char* steps[] = {sid, nullptr};
    cvr_query_filter_t f{CVR_QUERY_STEPID, steps};
    cvr_query_handle_t q = nullptr;
    CvError* err = nullptr;
    void** objects = nullptr;
    int rc = cvr_query_set(rm, &q, CVR_QLMSTAT_QUERY, 1, &f, &err);
    if (rc == CVR_API_OK) rc = cvr_query_get_data(rm, q, CVR_QUERY_STARTD, "127.0.0.1", &objects, &err);
    text = err ? err->text().c_str() : "";
    delete err;
    EXPECT_EQ(objects, nullptr);
    if (q) cvr_query_free_data(rm, &q, nullptr);
    return rc;
  }
  cvr_resmgr_handle_t rm = nullptr;
};

TEST_F(StartdQlmStatQuery, TheDaemonSaysResourcesAreNotEnforced) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
  CvError* err = nullptr;
  ASSERT_EQ(cvr_init_resmgr(CVR_API_VERSION, &rm, &err), CVR_API_OK) << (err ? err->text().c_str() : "");
  std::string text;
  EXPECT_EQ(ask(text), CVR_API_ERROR);
  EXPECT_NE(text.find("not enforced"), std::string::npos) << text;
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_TRUE(eventually([&] { return read_file(log()).find("Resources are not enforced") != std::string::npos; }))
      << read_file(log());

  kill_tree(pid);
  pid = -1;
  EXPECT_EQ(ask(text), CVR_API_COMM_ERROR);
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
}

}  // namespace
