// The command line of cvjobctl: what each order takes, what it refuses.
#include <gtest/gtest.h>

#include <sstream>

#include "JobControlArgs.h"
#include "JobControlCommand.h"

namespace {

// The returned pointers refer to the characters of words itself, so words must outlive the result
// and keep its strings unchanged while it is in use. The closing null matches the argv that main
// receives and is not counted in argc.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> v;
  for (std::string& w : words) v.push_back(w.data());
  v.push_back(nullptr);
  return v;
}

// Splits line at white space only, without quoting, so a case that needs an empty word or a blank
// inside a word has to build its own vector. The program name is put first because the parser gets
// a full argv: "cancel h.1" arrives with argc 3.
bool parse(const std::string& line, JobControlArgs& a, std::string& why) {
  std::vector<std::string> words{"cvjobctl"};
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> v = argv_of(words);
  return parseJobControlArgs(static_cast<int>(words.size()), v.data(), a, why);
}

// One JobControlArgs serves the whole run of parses, so the test also depends on each parse
// clearing what the one before it set.
TEST(JobControlArgs, EachOrderTakesItsOptionsAndIds) {
  JobControlArgs a;
  std::string why;
  // ASSERT rather than EXPECT, here and below: after a refused parse the fields checked next would
  // say nothing about this line.
  ASSERT_TRUE(parse("cancel h.1 h.2.0", a, why)) << why;
  EXPECT_EQ(a.order, JobOrder::Cancel);
  EXPECT_EQ(a.ids, (std::vector<std::string>{"h.1", "h.2.0"}));
  EXPECT_TRUE(a.host.empty());

  ASSERT_TRUE(parse("hold -s -H node1 h.1.0", a, why)) << why;
  EXPECT_EQ(a.order, JobOrder::Hold);
  EXPECT_TRUE(a.system_hold);
  EXPECT_EQ(a.host, "node1");

  // A word that starts with a dash right after prio is its value, not an option.
  ASSERT_TRUE(parse("prio -5 h.1", a, why)) << why;
  EXPECT_EQ(a.order, JobOrder::Priority);
  EXPECT_EQ(a.priority, -5);

  // 1:30:00 is 1 * 3600 + 30 * 60 = 5400 seconds.
  ASSERT_TRUE(parse("modify -w 1:30:00 -s -c short h.1.0", a, why)) << why;
  EXPECT_TRUE(a.set_wall_clock);
  EXPECT_EQ(a.wall_clock_seconds, 5400);
  EXPECT_TRUE(a.soft_too);
  EXPECT_EQ(a.job_class, "short");

  // The value may be joined to its option letter, and -W stays in minutes where -w is turned into
  // seconds. The false soft_too shows that the -s of the previous parse is gone.
  ASSERT_TRUE(parse("modify -W10 h.1.0", a, why)) << why;
  EXPECT_TRUE(a.add_wall_clock);
  EXPECT_EQ(a.wall_clock_minutes, 10);
  EXPECT_FALSE(a.soft_too);

  // With -u the ids hold user names, and a cancel, which otherwise goes to the scheduling daemon,
  // is routed to the central manager.
  ASSERT_TRUE(parse("cancel -u alice bob", a, why)) << why;
  EXPECT_TRUE(a.by_user);
  EXPECT_EQ(a.ids, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(goesToCentralManager(a));

  // Checks the order through jobOrderName, so the word typed and the name printed must be the
  // same.
  for (const char* o : {"release", "preempt", "resume", "idle"}) {
    ASSERT_TRUE(parse(std::string(o) + " h.1.0", a, why)) << o << ": " << why;
    EXPECT_STREQ(jobOrderName(a.order), o);
  }
  // After "--" a leading dash no longer marks an option, which lets such an id through.
  ASSERT_TRUE(parse("cancel -- -odd.1", a, why)) << why;
  EXPECT_EQ(a.ids, (std::vector<std::string>{"-odd.1"}));
  ASSERT_TRUE(parse("help", a, why));
  EXPECT_TRUE(a.help);
}

TEST(JobControlArgs, UsageErrorsSayWhatIsWrong) {
  // says is a fragment looked for inside the reason, so the wording around it may change without
  // breaking the row. Some rows fix which check speaks: "idle -Hx" takes x as the host and then
  // lacks an id, and 99999999999, too large for a 32-bit int, is refused as a number instead of
  // being wrapped.
  struct Case {
    const char* line;
    const char* says;
  } cases[] = {
      {"", "no order given"},
      {"remove h.1", "unknown order \"remove\""},
      {"cancel", "cancel needs at least one job or step id"},
      {"cancel -s h.1", "unknown option -s for cancel"},
      {"release -H node1 h.1", "unknown option -H for release"},
      {"hold -H", "option -H needs a value"},
      {"prio", "prio needs a priority value"},
      {"prio high h.1", "the priority \"high\" is not a whole number"},
      {"prio 99999999999 h.1", "is not a whole number"},
      {"prio 5", "prio needs at least one job or step id"},
      {"modify h.1", "modify needs -w, -W or -c"},
      {"modify -w 10 -W 2 h.1", "modify takes -w or -W, not both"},
      {"modify -w 1:60 h.1", "is not [[hh:]mm:]ss"},
      {"modify -w 1:2:3:4 h.1", "is not [[hh:]mm:]ss"},
      {"modify -w x h.1", "is not [[hh:]mm:]ss"},
      {"modify -W 0 h.1", "is not a positive number of minutes"},
      {"modify -s -c short h.1", "modify -s needs -w or -W"},
      {"modify -c short -x h.1", "unknown option -x for modify"},
      {"idle -Hx", "idle needs at least one job or step id"},
      {"cancel -u", "cancel -u needs at least one user name"},
      {"cancel -u -H node1 alice", "cancel takes -u or -H, not both"},
      {"hold -u alice", "unknown option -u for hold"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a reason left by an earlier row cannot satisfy this one.
    JobControlArgs a;
    std::string why;
    EXPECT_FALSE(parse(c.line, a, why)) << c.line;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.line << ": " << why;
  }
}

TEST(JobControlArgs, AnIdWithAControlCharacterIsRefused) {
  // Calls the parser directly with argc 3: the program name, the order and the id, without the
  // closing null.
  std::vector<std::string> words{"cvjobctl", "cancel", "h.1\x01"};
  std::vector<char*> v = argv_of(words);
  JobControlArgs a;
  std::string why;
  EXPECT_FALSE(parseJobControlArgs(3, v.data(), a, why));
  EXPECT_NE(why.find("is not a job or step id"), std::string::npos);
}

TEST(JobControlArgs, WallClockLimitsReadAsSecondsMinutesAndHours) {
  // Hours may pass 99, as 100:00:00 gives 360000, but a part that follows a colon must stay below
  // 60. 596524:00:00 would be 2147486400 seconds, just above the largest signed 32-bit value,
  // 2147483647, and is refused.
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {{"45", true, 45},
               {"2:05", true, 125},
               {"1:00:00", true, 3600},
               {"100:00:00", true, 360000},
               {"", false, 0},
               {"1::2", false, 0},
               {"1:2:60", false, 0},
               {"-1", false, 0},
               {"596524:00:00", false, 0}};
  for (const Case& c : cases) {
    // Starts at a value no accepted text yields; after a refusal its content is deliberately left
    // unchecked.
    int64_t s = -1;
    EXPECT_EQ(parseWallClock(c.text, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
}

// Uses the overload that takes the bare order; the exception for cancel -u needs the parsed
// arguments and is checked with them above.
TEST(JobControlArgs, OnlyReleasePrioAndModifyGoToTheCentralManager) {
  for (JobOrder o : {JobOrder::Release, JobOrder::Priority, JobOrder::Modify})
    EXPECT_TRUE(goesToCentralManager(o));
  for (JobOrder o : {JobOrder::Cancel, JobOrder::Hold, JobOrder::Preempt, JobOrder::Resume, JobOrder::Idle})
    EXPECT_FALSE(goesToCentralManager(o));
}

TEST(JobControlAnswers, EachAnswerReadsAsWhatHappened) {
  // The same number means different things by order, so each row carries its order: -3 is a matter
  // of permission for Cancel and Resume but of the step's state for Idle. For Release, Priority
  // and Modify a positive answer is a count of steps, so 2 is a success there and 0 is not,
  // whereas 7 for Resume is unexpected and refused.
  struct Case {
    JobOrder order;
    bool system_hold;
    int answer;
    bool accepted;
    const char* says;
  } cases[] = {
      {JobOrder::Cancel, false, 1, true, "removal ordered"},
      {JobOrder::Hold, false, 1, true, "put on user hold"},
      {JobOrder::Hold, true, 1, true, "put on system hold"},
      {JobOrder::Cancel, false, -2, false, "no such job or step"},
      {JobOrder::Cancel, false, -3, false, "only the job's owner or an administrator"},
      {JobOrder::Hold, false, -1, false, "could not read the request"},
      {JobOrder::Hold, true, -3, false, "only an administrator on system hold"},
      {JobOrder::Idle, false, 1, true, "back to idle"},
      {JobOrder::Idle, false, -2, false, "only the job's owner"},
      {JobOrder::Idle, false, -3, false, "cannot be put back to idle"},
      {JobOrder::Idle, false, -4, false, "no such job or step"},
      {JobOrder::Preempt, false, 1, true, "preemption ordered"},
      {JobOrder::Preempt, false, -3, false, "cannot be preempted"},
      {JobOrder::Preempt, false, -4, false, "could not send the preempt order"},
      {JobOrder::Resume, false, -3, false, "only the job's owner"},
      {JobOrder::Resume, false, -4, false, "neither running nor preempted"},
      {JobOrder::Resume, false, -5, false, "could not send the resume order"},
      {JobOrder::Resume, false, 7, false, "unexpected answer 7"},
      {JobOrder::Release, false, 2, true, "2 steps released"},
      {JobOrder::Priority, false, 1, true, "priority set for 1 step"},
      {JobOrder::Modify, false, 3, true, "modification sent for 3 steps"},
      {JobOrder::Modify, false, 0, false, "nothing changed"},
      {JobOrder::Release, false, 0, false, "nothing changed"},
      {JobOrder::Priority, false, -1, false, "central manager could not read the request"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the expectations below are shared by the whole
    // table.
    SCOPED_TRACE(std::string(jobOrderName(c.order)) + " " + std::to_string(c.answer));
    EXPECT_EQ(answerAccepted(c.order, c.answer), c.accepted);
    EXPECT_NE(answerText(c.order, c.system_hold, c.answer).find(c.says), std::string::npos)
        << answerText(c.order, c.system_hold, c.answer);
  }
}

}  // namespace
