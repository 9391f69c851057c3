// The candidate list of a manager role: where this machine stands in it,
// which entries a check may judge silent, and who a name means.
#include <gtest/gtest.h>

#include <strings.h>

#include "CandidateList.h"

namespace {

// Case-blind, as machine names compare.
int same_machine(const string& a, const string& b) {
  // Zero means equal, as strcasecmp answers; a comparison that returned true for equal names would
  // turn every lookup round.
  return strcasecmp(a.c_str(), b.c_str());
}

TEST(CandidateListTest, BuildAnswersThisMachinesFirstPlace) {
  struct Case {
    const char* what;
    std::vector<string> names;
    const char* self;
    // Index of the first entry that names self, or -1 when none does: for a, c, b, c and self c it
    // is 1, not 3.
    int mine;
  } cases[] = {
      {"primary", {"a", "b", "c"}, "a", 0},
      {"first alternate", {"a", "b", "c"}, "B", 1},
      {"second alternate", {"a", "b", "c"}, "c", 2},
      {"not listed", {"a", "b", "c"}, "d", -1},
      {"listed twice: the first place", {"a", "b", "a"}, "a", 0},
      {"twice below the primary", {"a", "c", "b", "c"}, "c", 1},
      {"empty list", {}, "a", -1},
  };
  for (const Case& c : cases) {
    CandidateList l;
    EXPECT_EQ(l.build(c.names, c.self, 100, same_machine), c.mine) << c.what;
    ASSERT_EQ(l.cmr_count(), static_cast<int>(c.names.size())) << c.what;
    // Each entry starts at state 1 with the build's time, also when this machine is not listed, so
    // silence is counted from the build.
    for (int i = 0; i < l.cmr_count(); ++i) {
      EXPECT_EQ(l.entry(i).state, 1) << c.what;
      EXPECT_EQ(l.entry(i).time_of_last_heartbeat, 100) << c.what;
    }
  }
}

TEST(CandidateListTest, RebuildReplacesTheOldEntries) {
  CandidateList l;
  l.build({"a", "b", "c"}, "c", 100, same_machine);
  // Silent for 900 against a time-out of 10, entries 0 and 1 drop to state 0; a rebuild that kept
  // old entries would show that below.
  l.judge(2, 1000, 10);
  EXPECT_EQ(l.build({"x", "c"}, "c", 2000, same_machine), 1);
  ASSERT_EQ(l.cmr_count(), 2);
  EXPECT_EQ(l.entry(0).name, "x");
  EXPECT_EQ(l.entry(0).state, 1);
  EXPECT_EQ(l.entry(0).time_of_last_heartbeat, 2000);
}

// Only entries above mine are judged, and silence of exactly the time-out
// is silence.
TEST(CandidateListTest, JudgeMarksOnlyHigherEntriesSilentFromTheTimeout) {
  struct Case {
    const char* what;
    int mine;
    time_t now;
    std::vector<int> states;
  } cases[] = {
      {"one second short", 2, 100 + 59, {1, 1, 1, 1}},
      {"at the time-out", 2, 100 + 60, {0, 0, 1, 1}},
      {"past it", 2, 100 + 61, {0, 0, 1, 1}},
      {"the primary judges nobody", 0, 100 + 600, {1, 1, 1, 1}},
      {"the last judges all above", 3, 100 + 60, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    CandidateList l;
    // x is not in the list, so build answers -1 here; judge goes by the place passed to it.
    l.build({"a", "b", "c", "d"}, "x", 100, same_machine);
    l.judge(c.mine, c.now, 60);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.entry(i).state, c.states[static_cast<size_t>(i)]) << c.what << " " << i;
  }
}

TEST(CandidateListTest, HeardRevivesAnEntryAndRestartsItsSilence) {
  CandidateList l;
  l.build({"a", "b", "c"}, "c", 100, same_machine);
  // 160 - 100 reaches the time-out of 60, so both entries above place 2 go silent before one is
  // heard.
  l.judge(2, 160, 60);
  l.heard(1, 170);
  EXPECT_EQ(l.entry(0).state, 0);
  EXPECT_EQ(l.entry(1).state, 1);
  // Silence now runs from 170: 229 makes 59 and spares the entry, 230 makes 60 and marks it.
  l.judge(2, 229, 60);
  EXPECT_EQ(l.entry(1).state, 1);
  l.judge(2, 230, 60);
  EXPECT_EQ(l.entry(1).state, 0);
  // Places outside 0 to 2 are ignored and revive nothing.
  l.heard(-1, 300);
  l.heard(3, 300);
  EXPECT_EQ(l.entry(0).state, 0);
}

TEST(CandidateListTest, FindAnswersTheFirstMatchOrNone) {
  CandidateList l;
  l.build({"a", "b", "a"}, "z", 100, same_machine);
  EXPECT_EQ(l.find("A", same_machine), 0);
  EXPECT_EQ(l.find("b", same_machine), 1);
  EXPECT_EQ(l.find("c", same_machine), -1);
  EXPECT_EQ(l.find("", same_machine), -1);
}

}  // namespace
