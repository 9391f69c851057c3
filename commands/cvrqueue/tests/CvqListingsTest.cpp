/*
 * Checks the one-line listings, the totals line and the reader of the -f and -r category lists. A
 * fixture row becomes a job with one step, Create_CVQ_JOB turns it into a display record, and the
 * listing's output is caught and compared as text. Standard rows take two stages: SHOW_INFO files
 * a line in query_status_lines, then DisplayQueryStatusLines prints the lines sorted. Column
 * widths, options and filed lines are program globals, so the fixture resets them around each
 * test.
 */
#include "CvqListings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CvqGlobals.h"
#include "job/tests/JobTestSupport.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/UtcTimeZone.h"

namespace {

using jobtest::machine;

// One step of the fixture queue; each row becomes a job of its own.
struct Row {
  int number;
  Step::state_code state;
  time_t q_date;
  const char* machine;  // nullptr: no machine
  const char* jobclass;
  const char* cluster_option = "";
  unsigned flags = 0;
};

// The id is host and number and the only step has number 0, so row 3 lists as node1.3.0@sched once
// the domain is dropped. The job comes back without a reference taken; step_of takes one.
Job* job_of(const Row& r, const char* host = "node1.example.com") {
  Job* j = Job::createNew();
  j->number(r.number);
  j->id(string::format("%s.%d", host, r.number));
  j->scheddHost(string("sched"));
  j->name(string::format("job%d", r.number));
  j->queueDate(r.q_date);
  j->credential(jobtest::make_credential("alice", 1001));
  Step* s = Step::createNew();
  s->_number = 0;
  s->_name = "step0";
  s->_state = r.state;
  s->_flags = static_cast<int>(r.flags);
  s->getStepVars().job_class = r.jobclass;
  s->getStepVars().clusterOption(string(r.cluster_option));
  s->getStepVars().account = "acct";
  s->getStepVars().group = "grp";
  if (r.machine) {
    Status st;
    s->machines().add(*machine(r.machine), &st);
  }
  j->addStep(s);
  return j;
}

// Printing leaves the lines filed, so tests empty the list. The text is freed before the record
// that points to it, and resizing to 0 keeps a second call from freeing them again.
void free_status_lines() {
  for (int i = 0; i < query_status_lines.size(); ++i) {
    free(query_status_lines[i]->status_line);
    free(query_status_lines[i]);
  }
  query_status_lines.resize(0);
}

// Gives exactly width characters, like a left-aligned column: small padded to 12 gains seven
// blanks, verylongclassname is cut to verylongclas.
std::string pad(const std::string& s, int width) {
  std::string out = s.substr(0, static_cast<size_t>(width));
  out.resize(static_cast<size_t>(width), ' ');
  return out;
}

class CvqListingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_default_disp_recs();
    W_option = 0;
    query_all_jobs = 1;
    free_status_lines();
  }
  void TearDown() override {
    for (CVQ_JOB* r : records_) {
      Free_CVQ_JOB(r);
      free(r);
    }
    for (Job* j : jobs_) j->rel_ref("test");
    free_status_lines();
    W_option = 0;
    query_all_jobs = 1;
  }
  // The step record of a fixture row (the records live until TearDown).
  CVQ_STEP* step_of(const Row& r, const char* host = "node1.example.com") {
    Job* j = job_of(r, host);
    // Keeps the job alive for the whole test; TearDown gives the reference back.
    j->get_ref("test");
    jobs_.push_back(j);
    records_.push_back(Create_CVQ_JOB(j, 0));
    return records_.back()->step[0];
  }

  std::vector<Job*> jobs_;
  std::vector<CVQ_JOB*> records_;
  UtcTimeZone utc_;
};

// Columns are 24, 10, 11, 2, 12 and 11 wide with a blank between. Running On has 10 characters, so
// a padding blank ends the header.
const char kHeader[] = "Id                       Owner      Submitted   ST Class        Running On \n";
const char kSeparator[] = "------------------------ ---------- ----------- -- ------------ -----------\n";

TEST_F(CvqListingsTest, StandardHeaderAndSeparator) {
  CaptureLog log(D_ALWAYS);
  DisplayStepStandard(SHOW_HEADER, nullptr, QRY_REGULAR);
  DisplayStepStandard(SHOW_SEPARATOR, nullptr, QRY_REGULAR);
  EXPECT_EQ(std::string(kHeader) + kSeparator, log.text());
}

// The expected order is 3, 5, 2, 4, 1. The idle steps 5 and 2 go by queue date, 1700000100 before
// 1700000200; the held step was queued before both but follows them, because state outweighs date.
// Step 1 is the oldest and, being completed, comes last.
TEST_F(CvqListingsTest, StandardRowsComeOutByStatePriorityThenQueueDate) {
  const Row rows[] = {
      {1, Step::STATE_COMPLETED, 1700000010, "m1.example.com", "small"},
      {2, Step::STATE_IDLE, 1700000200, nullptr, "small"},
      {3, Step::STATE_RUNNING, 1700000300, "m1.example.com", "small"},
      {4, Step::STATE_HOLD, 1700000050, nullptr, "small"},
      {5, Step::STATE_IDLE, 1700000100, "m2", "verylongclassname"},
  };
  CaptureLog log(D_ALWAYS);
  for (const Row& r : rows) DisplayStepStandard(SHOW_INFO, step_of(r), QRY_REGULAR);
  EXPECT_EQ("", log.text());  // rows wait for the sort
  ASSERT_EQ(5, query_status_lines.size());
  DisplayQueryStatusLines();
  // Only the running step shows its host: step 5 is idle with machine m2 and step 1 completed on
  // m1, yet both end in a blank column. Times are UTC, so 1700000300 prints as 11/14 22:18.
  const std::string expected =
      pad("node1.3.0@sched", 24) + " " + pad("alice", 10) + " " + "11/14 22:18" + " " + "R " + " " +
      pad("small", 12) + " " + pad("m1", 11) + "\n" +
      pad("node1.5.0@sched", 24) + " " + pad("alice", 10) + " " + "11/14 22:15" + " I  " +
      "verylongclas" + " " + pad("", 11) + "\n" +
      pad("node1.2.0@sched", 24) + " " + pad("alice", 10) + " " + "11/14 22:16" + " I  " + pad("small", 12) +
      " " + pad("", 11) + "\n" +
      pad("node1.4.0@sched", 24) + " " + pad("alice", 10) + " " + "11/14 22:14" + " H  " + pad("small", 12) +
      " " + pad("", 11) + "\n" +
      pad("node1.1.0@sched", 24) + " " + pad("alice", 10) + " " + "11/14 22:13" + " C  " + pad("small", 12) +
      " " + pad("", 11) + "\n";
  EXPECT_EQ(expected, log.text());
  // The rows stay filed for the main flow to free.
  EXPECT_EQ(5, query_status_lines.size());
}

// Neighbouring cases share a state, so they chain into one order from running to preempted and
// another from vacated to completed.
TEST_F(CvqListingsTest, StatePrioritiesOrderTheSort) {
  struct Case {
    Step::state_code a, b;  // a sorts before b
  } cases[] = {
      {Step::STATE_RUNNING, Step::STATE_STARTING}, {Step::STATE_STARTING, Step::STATE_PENDING},
      {Step::STATE_PENDING, Step::STATE_IDLE},     {Step::STATE_IDLE, Step::STATE_UNEXPANDED},
      {Step::STATE_UNEXPANDED, Step::STATE_HOLD},  {Step::STATE_HOLD, Step::STATE_NOTQUEUED},
      {Step::STATE_NOTQUEUED, Step::STATE_PREEMPTED}, {Step::STATE_VACATED, Step::STATE_REMOVE_PENDING},
      {Step::STATE_REMOVE_PENDING, Step::STATE_REMOVED}, {Step::STATE_REMOVED, Step::STATE_COMPLETED},
  };
  for (const Case& c : cases) {
    // b is queued earlier, so only the state can put a first.
    DisplayStepStandard(SHOW_INFO, step_of({1, c.a, 1700000500, nullptr, "c"}), 1);
    DisplayStepStandard(SHOW_INFO, step_of({2, c.b, 1700000000, nullptr, "c"}), 1);
    ASSERT_EQ(2, query_status_lines.size());
    CVQ_STATUS_LINE* a = query_status_lines[0];
    CVQ_STATUS_LINE* b = query_status_lines[1];
    // Both directions are asked because a sort needs opposite signs for swapped arguments.
    EXPECT_LT(Comp_QS_Lines(&a, &b), 0) << c.a << " before " << c.b;
    EXPECT_GT(Comp_QS_Lines(&b, &a), 0) << c.a << " before " << c.b;
    free_status_lines();
  }
}

// The running step shows its option in lower case instead of host m1, whole although its 12
// characters exceed the column's 11. The idle step has the same option and keeps a blank column.
TEST_F(CvqListingsTest, ScaleAcrossStepShowsItsKindOnlyWhileRunning) {
  CaptureLog log(D_ALWAYS);
  DisplayStepStandard(SHOW_INFO, step_of({1, Step::STATE_RUNNING, 1700000000, "m1", "c", "Scale_Across"}), 1);
  DisplayStepStandard(SHOW_INFO, step_of({2, Step::STATE_IDLE, 1700000000, "m1", "c", "scale_across"}), 1);
  ASSERT_EQ(2, query_status_lines.size());
  std::string running = query_status_lines[0]->status_line;
  std::string idle = query_status_lines[1]->status_line;
  EXPECT_EQ("scale_across", running.substr(running.size() - 12));
  EXPECT_EQ(pad("", 11), idle.substr(idle.size() - 11));
}

TEST_F(CvqListingsTest, ClosingLineSaysQueueOrQuery) {
  CaptureLog log(D_ALWAYS);
  DisplayStepTotals(5, 2, 1, 1, 1, 0);
  query_all_jobs = 0;
  DisplayStepTotals(1, 0, 0, 1, 0, 0);
  EXPECT_EQ(
      "\n5 job step(s) in queue, 2 waiting, 1 pending, 1 running, 1 held, 0 preempted\n"
      "\n1 job step(s) in query, 0 waiting, 0 pending, 1 running, 0 held, 0 preempted\n",
      log.text());
}

// The id is 40 letters plus the 10 characters of .7.0@sched, so its column grows from 24 to 50,
// and the class column from 12 to 20. The owner alice is shorter than 10, and sizing does not
// shrink a column.
TEST_F(CvqListingsTest, WidthOptionWidensTheStandardColumnsToTheirValues) {
  const std::string host(40, 'h');
  CVQ_STEP* s = step_of({7, Step::STATE_IDLE, 1700000000, nullptr, "a-class-of-twenty-ch"}, host.c_str());
  const std::string id = host + ".7.0@sched";
  W_option = 1;
  // Must come before the header and rows, which use the widths it leaves in dispRecs.
  DisplayStepStandard(SHOW_SIZING, s, 1);
  EXPECT_EQ(static_cast<int>(id.size()), dispRecs[DSP_STD_STEP_ID].width);
  EXPECT_EQ(20, dispRecs[DSP_STD_CLASS].width);
  EXPECT_EQ(10, dispRecs[DSP_STD_OWNER].width);
  CaptureLog log(D_ALWAYS);
  DisplayStepStandard(SHOW_HEADER, nullptr, 1);
  DisplayStepStandard(SHOW_INFO, s, 1);
  DisplayQueryStatusLines();
  std::string out = log.text();
  EXPECT_EQ(pad("Id", static_cast<int>(id.size())) + " " + pad("Owner", 10) + " " + pad("Submitted", 11) +
                " ST " + pad("Class", 20) + " Running On \n" + id + " " + pad("alice", 10) + " 11/14 22:13 I  " +
                "a-class-of-twenty-ch " + pad("", 11) + "\n",
            out);
  // Without -W the same id is shortened to the column.
  W_option = 0;
  // The host has no dot to shorten it at, so fitting 50 characters into 24 means cutting the name.
  std::string short_id = CreateIdString(s, 24, 18, 10);
  EXPECT_LE(short_id.size(), 24u);
}

// A large code shows as 999 and a negative one as -1: here 1234 and -7. The window count is empty
// and takes no padding, only its separating blank, so 999 starts left of its CC heading.
TEST_F(CvqListingsTest, UserFormatHeaderSeparatorAndRows) {
  int list[] = {QRY_OWNER, QRY_STATUS, QRY_NUM_USER_WIN_ALLOC, QRY_COMPLETION_CODE};
  CVQ_STEP* s = step_of({1, Step::STATE_COMPLETED, 1700000000, nullptr, "c"});
  s->completion_code = 1234;
  CaptureLog log(D_ALWAYS);
  Display_F_Format(SHOW_HEADER, nullptr, list, 4);
  Display_F_Format(SHOW_SEPARATOR, nullptr, list, 4);
  Display_F_Format(SHOW_INFO, s, list, 4);
  s->completion_code = -7;
  Display_F_Format(SHOW_INFO, s, list, 4);
  Display_F_Format(SHOW_SIZING, s, list, 4);  // prints nothing
  EXPECT_EQ(
      "Owner       ST NW   CC \n"
      "----------- -- ---- ---\n"
      "alice       C   999\n"
      "alice       C   -1 \n",
      log.text());
}

// The -f row shows a short form and the -r line the full value: an image size of 100000000000 is
// 1.000e+11 against all its digits, and the raw dates carry the year. The state can hide a value
// that is set: the loop gives a completion date to every step, but the running one shows none.
TEST_F(CvqListingsTest, CategoryValuesOfUserFormatAndRawListings) {
  struct Case {
    int code;
    Step::state_code state;
    const char* machine;
    const char* f_value;  // the -f field before fitting
    const char* r_value;
  } cases[] = {
      {QRY_COMPLETION_CODE, Step::STATE_COMPLETED, nullptr, "999", "1234"},
      {QRY_COMPLETION_CODE, Step::STATE_RUNNING, nullptr, "", ""},
      {QRY_VIRT_IM_SIZE, Step::STATE_IDLE, nullptr, "1.000e+11", "100000000000"},
      {QRY_JOB_TYPE, Step::STATE_IDLE, nullptr, "SER", "Serial"},
      {QRY_STEP_ID, Step::STATE_IDLE, nullptr, "node1.1.0@sched", "node1.example.com.1.0@sched"},
      {QRY_HOST_NAME, Step::STATE_RUNNING, "m1.example.com", "m1", "m1.example.com"},
      {QRY_HOST_NAME, Step::STATE_IDLE, "m1.example.com", "(alloc)", "(alloc)"},
      {QRY_HOST_NAME, Step::STATE_COMPLETED, "m1.example.com", "", ""},
      {QRY_NUM_HOSTS_ALLOC, Step::STATE_RUNNING, "m1", "1", "1"},
      {QRY_QUEUE_DATE, Step::STATE_IDLE, nullptr, "11/14 22:13", "11/14/2023 22:13"},
      {QRY_COMPLETION_DATE, Step::STATE_COMPLETED, nullptr, "11/14 22:30", "11/14/2023 22:30"},
      {QRY_COMPLETION_DATE, Step::STATE_RUNNING, nullptr, "", ""},
      {QRY_HOLD_DATE, Step::STATE_IDLE, nullptr, "", ""},
      {QRY_UNIX_GROUP, Step::STATE_IDLE, nullptr, "staff", "staff"},
      {QRY_CV_GROUP, Step::STATE_IDLE, nullptr, "grp", "grp"},
      {QRY_ACCT_NUM, Step::STATE_IDLE, nullptr, "acct", "acct"},
  };
  W_option = 1;  // no cutting, so the -f value shows whole
  for (const Case& c : cases) {
    CVQ_STEP* s = step_of({1, c.state, 1700000000, c.machine, "c"});
    s->completion_code = 1234;
    s->completion_date = 1700001000;
    s->image_size = 100000000000LL;
    // The owner follows as a second category to mark where the tested field ends; the -f padding
    // before it is stripped below.
    int list[] = {c.code, QRY_OWNER};
    CaptureLog log(D_ALWAYS);
    init_default_disp_recs();
    Display_F_Format(SHOW_INFO, s, list, 2);
    std::string f = log.text();
    std::string fv = f.substr(0, f.rfind(" alice"));
    while (!fv.empty() && fv.back() == ' ') fv.pop_back();
    EXPECT_EQ(c.f_value, fv) << c.code << " state " << c.state;
    log.clear();
    Display_R_Format(s, list, 2);
    EXPECT_EQ(std::string(c.r_value) + "!alice\n", log.text()) << c.code << " state " << c.state;
  }
}

// A ! follows each value and one is then taken off the end. Job name, step name and an unset hold
// date build job1!step0!! and print job1!step0!, so an empty last field still shows.
TEST_F(CvqListingsTest, RawLineDropsOnlyTheLastBang) {
  CVQ_STEP* s = step_of({1, Step::STATE_IDLE, 1700000000, nullptr, "c"});
  struct Case {
    std::vector<int> list;
    const char* line;
  } cases[] = {
      {{QRY_JOB_NAME, QRY_STEP_NAME, QRY_HOLD_DATE}, "job1!step0!\n"},
      {{QRY_HOLD_DATE, QRY_JOB_NAME}, "!job1\n"},
      {{QRY_STATUS}, "I\n"},
      {{QRY_STEP_ID, QRY_JOB_TYPE, QRY_NUM_USER_WIN_ALLOC}, "node1.example.com.1.0@sched!Serial!\n"},
  };
  for (Case& c : cases) {
    CaptureLog log(D_ALWAYS);
    Display_R_Format(s, c.list.data(), static_cast<int>(c.list.size()));
    EXPECT_EQ(c.line, log.text());
  }
}

TEST_F(CvqListingsTest, UserFormatWidthOptionWidensTextColumnsOnly) {
  CVQ_STEP* s = step_of({1, Step::STATE_IDLE, 1700000000, nullptr, "c"});
  // The record owns its name, so the old text is freed before a heap copy replaces it.
  free(s->name);
  s->name = strdupx("a-step-name-of-27-characters");
  int list[] = {QRY_STEP_NAME, QRY_STATUS};
  Display_F_Format(SHOW_SIZING, s, list, 2);
  EXPECT_EQ(20, dispRecs[DSP_CAT_STEP_NAME].width);  // without -W nothing grows
  W_option = 1;
  Display_F_Format(SHOW_SIZING, s, list, 2);
  // The name has 28 characters, whatever number it spells out.
  EXPECT_EQ(28, dispRecs[DSP_CAT_STEP_NAME].width);
  EXPECT_EQ(2, dispRecs[DSP_CAT_STATUS].width);
  CaptureLog log(D_ALWAYS);
  Display_F_Format(SHOW_INFO, s, list, 2);
  EXPECT_EQ("a-step-name-of-27-characters I \n", log.text());
}

TEST_F(CvqListingsTest, StepsWithoutAJobRecordPrintNothing) {
  CVQ_STEP* s = step_of({1, Step::STATE_IDLE, 1700000000, nullptr, "c"});
  CVQ_JOB* job = s->p_job;
  s->p_job = nullptr;
  int list[] = {QRY_OWNER};
  CaptureLog log(D_ALWAYS);
  DisplayStepStandard(SHOW_INFO, s, 1);
  Display_F_Format(SHOW_INFO, s, list, 1);
  Display_R_Format(s, list, 1);
  DisplayStepStandard(SHOW_INFO, nullptr, 1);
  s->p_job = job;
  EXPECT_EQ("", log.text());
  EXPECT_EQ(0, query_status_lines.size());
}

// argv words as the option parser hands them: a NULL-ended list.
struct Words {
  // ptrs points into the strings of words, so words must not change after construction, and a copy
  // would still point at the original's strings.
  explicit Words(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  std::vector<std::string> words;
  std::vector<char*> ptrs;
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reading goes on while words start with % and leaves argv at the first word that does not, or at
// the NULL: in the fifth case st ends the list after two words and %id is not read. A wrong or
// repeated word does not stop the reading; it is reported, stored (a wrong one as -1) and makes
// the answer -1. An empty list answers -1 without either message.
TEST_F(CvqListingsTest, CategoryListIsReadAndChecked) {
  const char* kDup = "cvrq: 2512-293 A duplicate category associated with -f or -r option has been specified.\n";
  const char* kBad = "cvrq: 2512-296 An invalid category associated with -f or -r option has been specified.\n";
  struct Case {
    std::vector<std::string> words;
    int rc;
    std::vector<int> codes;
    int consumed;
    int dups, bads;
  } cases[] = {
      {{"%jn", "%id", "%st"}, 0, {QRY_JOB_NAME, QRY_STEP_ID, QRY_STATUS}, 3, 0, 0},
      {{"%jn", "%jn"}, -1, {QRY_JOB_NAME, QRY_JOB_NAME}, 2, 1, 0},
      {{"%zz", "%o"}, -1, {-1, QRY_OWNER}, 2, 0, 1},
      {{"%JN"}, -1, {-1}, 1, 0, 1},  // names are case sensitive
      {{"%jn", "%o", "st", "%id"}, 0, {QRY_JOB_NAME, QRY_OWNER}, 2, 0, 0},
      {{"jn"}, -1, {}, 0, 0, 0},
      {{}, -1, {}, 0, 0, 0},
      {{"%h", "%a", "%gu", "%gl", "%nw", "%nh", "%jt", "%is", "%cc", "%dh", "%dc", "%dd", "%dq", "%sn"},
       0,
       {QRY_HOST_NAME, QRY_ACCT_NUM, QRY_UNIX_GROUP, QRY_CV_GROUP, QRY_NUM_USER_WIN_ALLOC, QRY_NUM_HOSTS_ALLOC,
        QRY_JOB_TYPE, QRY_VIRT_IM_SIZE, QRY_COMPLETION_CODE, QRY_HOLD_DATE, QRY_COMPLETION_DATE,
        QRY_DISPATCH_DATE, QRY_QUEUE_DATE, QRY_STEP_NAME},
       14, 0, 0},
  };
  for (Case& c : cases) {
    Words w(c.words);
    char** argv = w.ptrs.data();
    int list[FORMAT_LIST_MAXSIZE];
    int n = -5;
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(c.rc, GetUserFormatList(&argv, list, &n)) << c.words.size();
    EXPECT_EQ(std::vector<int>(c.codes), std::vector<int>(list, list + (n > 0 ? n : 0)));
    EXPECT_EQ(c.consumed, argv - w.ptrs.data());
    EXPECT_EQ(c.dups, count_of(log.text(), kDup));
    EXPECT_EQ(c.bads, count_of(log.text(), kBad));
  }
}

TEST_F(CvqListingsTest, CategoryListLongerThanItsRoomIsRefusedWithoutOverrun) {
  // 32 bad words fill the list; the 33rd, a good one, must not be stored.
  std::vector<std::string> words(32, "%zz");
  words.push_back("%jn");
  Words w(words);
  char** argv = w.ptrs.data();
  // The eight extra slots lie past the size the reader may use; a changed 777 there betrays a
  // write beyond FORMAT_LIST_MAXSIZE.
  int list[FORMAT_LIST_MAXSIZE + 8];
  for (int& x : list) x = 777;
  int n = 0;
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(-1, GetUserFormatList(&argv, list, &n));
  EXPECT_EQ(FORMAT_LIST_MAXSIZE, n);
  for (int i = FORMAT_LIST_MAXSIZE; i < FORMAT_LIST_MAXSIZE + 8; ++i) EXPECT_EQ(777, list[i]) << i;
  // The 33rd word is a good name, but with the list full it gets the same message as the 32 bad
  // ones.
  EXPECT_EQ(33, count_of(log.text(), "2512-296"));
  EXPECT_EQ(nullptr, *argv);  // the whole list was read

  // The same with repeats: 18 names, then repeats up to 33 words.
  std::vector<std::string> names = {"%jn", "%sn", "%id", "%o",  "%st", "%dq", "%dd", "%dc", "%dh",
                                    "%cc", "%is", "%jt", "%nh", "%nw", "%gl", "%gu", "%a",  "%h"};
  while (names.size() < 33) names.push_back("%o");
  Words w2(names);
  argv = w2.ptrs.data();
  for (int& x : list) x = 777;
  CaptureLog log2(D_ALWAYS);
  EXPECT_EQ(-1, GetUserFormatList(&argv, list, &n));
  EXPECT_EQ(FORMAT_LIST_MAXSIZE, n);
  EXPECT_EQ(777, list[FORMAT_LIST_MAXSIZE]);
  // The 18 distinct names and 14 repeats fill the 32 slots; the 15th repeat finds no room and is
  // still reported as a duplicate.
  EXPECT_EQ(15, count_of(log2.text(), "2512-293"));
}

// The name comes without its %. The answer is 0 for a new category, -2 for one already among the
// codes compared and -1 for an unknown name, which also sets the code to -1. With a size of 1 only
// the owner is compared, so st counts as new.
TEST_F(CvqListingsTest, CheckUserFormatAnswers) {
  int specified[] = {QRY_OWNER, QRY_STATUS};
  int code = 0;
  EXPECT_EQ(0, CheckUserFormat(const_cast<char*>("jn"), specified, 2, &code));
  EXPECT_EQ(QRY_JOB_NAME, code);
  EXPECT_EQ(-2, CheckUserFormat(const_cast<char*>("st"), specified, 2, &code));
  EXPECT_EQ(QRY_STATUS, code);
  EXPECT_EQ(0, CheckUserFormat(const_cast<char*>("st"), specified, 1, &code));  // only the first spc_size
  EXPECT_EQ(-1, CheckUserFormat(const_cast<char*>("nope"), specified, 2, &code));
  EXPECT_EQ(-1, code);
}

}  // namespace
