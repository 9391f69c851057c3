// The one-line listings read their answer through the row view: every form
// they print (standard, -W, -f, -r, with and without -m) must come out byte
// for byte as from the jobs read whole, on a varied queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CvqGlobals.h"
#include "CvqListings.h"
#include "CvqRecords.h"
#include "CvrQueueCommand.h"
#include "api/query/JobRowView.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/FieldView.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/UtcTimeZone.h"

namespace {

// The route flag of a user's query of all jobs, as the resource manager
// answers it.
constexpr unsigned kQueryAllFlag = 0xC100001Fu;

// How each job of the queue differs from the fixture job.
struct Variant {
  Step::state_code state;
  unsigned step_flags;
  Step::parallel_mode mode;
  int vars_flags;
  const char* name;
  const char* job_class;
  const char* cluster_option;
  bool credential;
};

// Each row becomes one job, numbered from 100 in table order, so "par" is job 100 and "odd" is job
// 111. Beside the states, the rows vary what could upset a column: names longer than their column,
// control characters, an empty cluster option, a job without a credential, and a state value
// reached only by a cast.
const Variant kVariants[] = {
    {Step::STATE_RUNNING, 0, Step::PARALLEL, STEPVARS_FLAG_MPICHJOB, "par", "large", "none", true},
    {Step::STATE_IDLE, Step::FLAG_USER_HOLD, Step::SERIAL, STEPVARS_FLAG_RESTART, "held", "small", "", true},
    {Step::STATE_IDLE, Step::FLAG_SYSTEM_HOLD | Step::FLAG_MOVE_JOB_HOLD, Step::PVM, STEPVARS_FLAG_STAGE_IN_STEP,
     "a job name far longer than any column of the listing", "a-class-name-longer-than-its-column", "any", true},
    {Step::STATE_IDLE, 0, Step::SERIAL, STEPVARS_FLAG_STAGE_OUT_STEP, "ctl\x01\tname", "c\x7f", "", true},
    {Step::STATE_COMPLETED, 0, Step::SERIAL, 0, "done", "small", "", false},
    {Step::STATE_PREEMPTED, 0, Step::PARALLEL, 0, "pre", "large", "", true},
    {Step::STATE_PENDING, 0, Step::SERIAL, 0, "pend", "small", "", true},
    {Step::STATE_HOLD, 0, Step::SERIAL, 0, "hold", "small", "", true},
    {Step::STATE_DEFERRED, 0, Step::SERIAL, 0, "def", "small", "", true},
    {Step::STATE_REMOVED, 0, Step::SERIAL, 0, "rm", "small", "", true},
    {Step::STATE_TERMINATED, 0, Step::SERIAL, 0, "term", "small", "", true},
    {static_cast<Step::state_code>(Step::STATE_RESUME_PENDING + 1), 0, Step::SERIAL, 0, "odd", "small", "", true},
};

// Builds the fixture job and overwrites the fields the listings read. Number 100 gives the job id
// "h1.100", the step ids "h1.100.0", "h1.100.1" and so on, and the queue date 1700000000 + 6000.
// No reference is taken here; the caller takes and drops its own.
Job* varied_job(const Variant& v, int number) {
  Job* j = jobtest::make_job(2, 1, 2);
  j->number(number);
  j->id(string::format("h1.%d", number));
  j->name(string(v.name));
  j->queueDate(1700000000 + number * 60);
  if (!v.credential) j->credential(nullptr);
  Job::cursor_t c = nullptr;
  int i = 0;
  for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c), ++i) {
    s->_id = string::format("h1.%d.%d", number, i);
    // Only the first step takes the row's state. The later ones stay idle, so a job can mix
    // states, while the flags, mode and class go to every step.
    s->_state = i == 0 ? v.state : Step::STATE_IDLE;
    s->_flags = static_cast<int>(v.step_flags);
    s->_parallel_mode = v.mode;
    s->getStepVars()._flags = v.vars_flags;
    s->getStepVars().job_class = v.job_class;
    s->getStepVars().clusterOption(string(v.cluster_option));
    // The sizes differ widely on purpose of width: 1024 is short, and 100000000000 does not fit 32
    // bits.
    s->getStepVars().image_size = i ? 100000000000LL : 1024;
  }
  return j;
}

// The jobs of one answer, read whole or under a view, each held once.
std::vector<Job*> read_back(const std::vector<std::string>& answer, const FieldView* view) {
  std::vector<Job*> jobs;
  for (const std::string& body : answer) {
    CvStream d(new BufferFileDesc(jobtest::with_mark(body)));
    d.decode();
    // The same flag was used to encode the body in the test, so both sides agree on which fields
    // the stream holds.
    d.routeFlag(kQueryAllFlag);
    d.view = view;
    Element* e = nullptr;
    EXPECT_TRUE(Element::route_decode(d, e));
    auto* j = dynamic_cast<Job*>(e);
    EXPECT_NE(nullptr, j);
    // An answer that is not a job is released and left out. The result is then shorter than the
    // answer, and the size checks in the test stop it before anything is indexed.
    if (!j) {
      release_element(e);
      continue;
    }
    // This reference is the one the test drops at its very end, after all forms have been listed
    // from the same jobs.
    j->get_ref("test");
    jobs.push_back(j);
  }
  return jobs;
}

void free_status_lines() {
  for (int i = 0; i < query_status_lines.size(); ++i) {
    free(query_status_lines[i]->status_line);
    free(query_status_lines[i]);
  }
  // Emptying the table after freeing its rows keeps the next listing from meeting freed pointers.
  query_status_lines.resize(0);
}

// What the listing driver prints for these jobs in one form (the rows it
// files are freed after, as the command does at its end).
std::string listing(std::vector<Job*> jobs, int major, int width, int m_option, std::vector<int> formats) {
  // The columns, the width option and the first-trip mark are program-wide and a listing may
  // change them, so each call sets them afresh. Otherwise the second text of a pair could differ
  // for reasons unrelated to the view.
  init_default_disp_recs();
  W_option = width;
  first_trip = 1;
  // The vector came by value, so the closing null does not reach the caller's list. The count
  // passed on leaves it out.
  jobs.push_back(nullptr);
  CaptureLog log(D_ALWAYS);
  DisplayJobInfo(jobs.data(), static_cast<int>(jobs.size()) - 1, formats.data(), static_cast<int>(formats.size()),
                 major, QRY_REGULAR, m_option);
  std::string text = log.text();
  free_status_lines();
  return text;
}

class CvqRowViewTest : public ::testing::Test {
 protected:
  void SetUp() override { query_all_jobs = 1; }
  void TearDown() override {
    W_option = 0;
    first_trip = 1;
  }
  UtcTimeZone utc_;
};

TEST_F(CvqRowViewTest, EveryOneLineFormPrintsTheSameFromTheRowView) {
  std::vector<std::string> answer;
  int number = 100;
  for (const Variant& v : kVariants) {
    Job* j = varied_job(v, number++);
    j->get_ref("test");
    answer.push_back(jobtest::encode_framed(j, kQueryAllFlag));
    j->rel_ref("test");
  }
  // Both lists are decoded from the same bytes, so a difference in the printed text can come only
  // from the view.
  std::vector<Job*> whole = read_back(answer, nullptr);
  std::vector<Job*> viewed = read_back(answer, &job_row_view());
  ASSERT_EQ(answer.size(), whole.size());
  ASSERT_EQ(answer.size(), viewed.size());

  // The view is in effect: what no one-line form prints was not read.
  Job::cursor_t c = nullptr;
  Step* w = whole[0]->getFirstJobStep(c);
  // The cursor starts again from null because it now walks another job.
  c = nullptr;
  Step* r = viewed[0]->getFirstJobStep(c);
  ASSERT_TRUE(w && r);
  EXPECT_GT(w->nodeCount(), 0);
  EXPECT_EQ(0, r->nodeCount());
  EXPECT_STRNE(w->getStepVars().comment.c_str(), r->getStepVars().comment.c_str());
  EXPECT_EQ(w->machineCount(), r->machineCount());

  std::vector<int> every_category;
  // Doubling visits each single-bit code from QRY_JOB_NAME to QRY_HOST_NAME inclusive, so a
  // category outside that range is not covered by the forms below.
  for (int code = QRY_JOB_NAME; code <= QRY_HOST_NAME; code <<= 1) every_category.push_back(code);
  const std::vector<int> some_categories = {QRY_HOST_NAME, QRY_STEP_ID, QRY_OWNER, QRY_STATUS, QRY_CLASS};
  struct Form {
    const char* name;
    int major;
    int width;
    std::vector<int> formats;
  } forms[] = {
      {"standard", QRY_STD, 0, {}},
      {"standard -W", QRY_STD, 1, {}},
      {"-f every category", QRY_FF, 0, every_category},
      {"-W -f every category", QRY_FF, 1, every_category},
      {"-f some categories", QRY_FF, 0, some_categories},
      {"-r every category", QRY_RAW, 0, every_category},
      {"-r some categories", QRY_RAW, 0, some_categories},
  };
  for (const Form& f : forms) {
    for (int m_option : {0, 1}) {
      SCOPED_TRACE(std::string(f.name) + (m_option ? " -m" : ""));
      std::string expected = listing(whole, f.major, f.width, m_option, f.formats);
      // Two empty texts would compare equal, so the expected one must first be shown to hold
      // something.
      EXPECT_NE("", expected);
      EXPECT_EQ(expected, listing(viewed, f.major, f.width, m_option, f.formats));
    }
  }
  for (Job* j : whole) j->rel_ref("test");
  for (Job* j : viewed) j->rel_ref("test");
}

}  // namespace
