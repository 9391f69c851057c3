/*
 * Drives a StepPlacer directly through arrivals, placements, start answers, notices, holds,
 * removals and machine changes, and checks which steps go where and when. A typical test adds
 * machines and steps, calls place with a time, and hands the returned dispatch time back with the
 * answer or notice, since these are matched by step and dispatch time, and notices by daemon as
 * well. Time is just the number passed in, so delays are tested without waiting. The last test
 * runs a long seeded mix of events and compares a digest of the results with a stored one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "StepPlacer.h"

namespace {

using State = StepPlacer::State;

State state_of(const StepPlacer& p, const std::string& id) {
  // The starting value only gives a defined result when the step is unknown; that case is reported
  // by the expectation and names the id.
  State s = State::Idle;
  EXPECT_TRUE(p.stepState(id, s)) << id;
  return s;
}

// Keeps the order of the placements, so comparing with a list also checks which step went first.
std::vector<std::string> placed_ids(const std::vector<StepPlacer::Start>& starts) {
  std::vector<std::string> ids;
  for (const auto& s : starts) ids.push_back(s.step_id);
  return ids;
}

TEST(StepPlacerTest, StepsGoInArrivalOrderToDistinctMachinesWithFreeSlots) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.setMachine("b", 2);
  ASSERT_TRUE(p.addStep("s1", "sd", 2));
  ASSERT_TRUE(p.addStep("s2", "sd", 1));
  ASSERT_TRUE(p.addStep("s3", "sd", 1));
  auto starts = p.place(100);
  // s1 needs two machines and takes one slot on each: a goes from 1 to 0, b from 2 to 1. s2 takes
  // the last slot on b, and nothing is left for s3.
  ASSERT_EQ(placed_ids(starts), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(starts[0].machines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(starts[0].schedd, "sd");
  EXPECT_EQ(starts[1].machines, (std::vector<std::string>{"b"}));
  EXPECT_EQ(p.freeSlots("a"), 0);
  EXPECT_EQ(p.freeSlots("b"), 0);
  EXPECT_EQ(state_of(p, "s3"), State::Idle);
  EXPECT_TRUE(p.place(100).empty()) << "a full cluster places nothing";
}

TEST(StepPlacerTest, AStepTooBigForTheFreeMachinesWaitsWhileSmallerOnesGo) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("big", "sd", 2);
  p.addStep("small", "sd", 1);
  // The two machines of a step must be distinct and only a exists, so big is passed over. It does
  // not block small, which arrived later.
  EXPECT_EQ(placed_ids(p.place(1)), std::vector<std::string>{"small"});
  EXPECT_EQ(state_of(p, "big"), State::Idle);
}

TEST(StepPlacerTest, EndingAStepFreesItsSlotForTheNext) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s1", "sd", 1);
  p.addStep("s2", "sd", 1);
  auto first = p.place(10);
  ASSERT_EQ(placed_ids(first), std::vector<std::string>{"s1"});
  // The answer carries the dispatch time of the start it belongs to. The last argument is the time
  // before which a step is not retried; it matters for the answer -4 and is 0 here.
  p.startAnswered("s1", first[0].dispatch_time, 1, 0);
  EXPECT_TRUE(p.running("s1", "sd", first[0].dispatch_time));
  EXPECT_TRUE(p.place(11).empty());
  // An end notice removes the step from the book altogether and returns its slot, unlike a vacate,
  // which makes the step idle again.
  EXPECT_TRUE(p.ended("s1", "sd", first[0].dispatch_time));
  EXPECT_FALSE(p.hasStep("s1"));
  EXPECT_EQ(placed_ids(p.place(12)), std::vector<std::string>{"s2"});
}

// What each answer to a start order does to the step and its slot.
TEST(StepPlacerTest, StartAnswersDecideTheStepsNextState) {
  // Answer 1 keeps the slot. -1 frees it and parks the step as Refused, with no retry by time
  // alone. -4 frees it and leaves the step Idle until the retry time given with the answer.
  struct Case {
    int answer;
    State state;
    bool placed_again_at_once;
    bool placed_after_delay;
  };
  const Case cases[] = {
      {1, State::Active, false, false},
      {-1, State::Refused, false, false},
      {-4, State::Idle, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    StepPlacer p;
    p.setMachine("a", 1);
    p.addStep("s", "sd", 1);
    auto st = p.place(100);
    ASSERT_EQ(st.size(), 1u);
    p.startAnswered("s", st[0].dispatch_time, c.answer, 105);
    EXPECT_EQ(state_of(p, "s"), c.state);
    EXPECT_EQ(p.freeSlots("a"), c.answer == 1 ? 0 : 1);
    // The retry time is 105, so 101 is too early and 106 is late enough. The order of these two
    // calls matters: a successful place would take the slot and spoil the next check.
    EXPECT_EQ(!p.place(101).empty(), c.placed_again_at_once);
    EXPECT_EQ(!p.place(106).empty(), c.placed_after_delay);
  }
}

TEST(StepPlacerTest, ARefusedStepSentAgainGoesToTheEndOfTheLine) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s1", "sd", 1);
  auto st = p.place(1);
  p.startAnswered("s1", st[0].dispatch_time, -1, 0);
  p.addStep("s2", "sd", 1);
  // Adding a known step again from its own daemon succeeds. It makes the refused s1 placeable, but
  // behind s2, which was added in the meantime.
  EXPECT_TRUE(p.addStep("s1", "sd", 1));
  EXPECT_EQ(placed_ids(p.place(2)), std::vector<std::string>{"s2"});
}

TEST(StepPlacerTest, AGivenBackStepKeepsItsPlaceAndGetsANewDispatchTime) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s1", "sd", 1);
  p.addStep("s2", "sd", 1);
  auto st = p.place(50);
  // Giving a start back undoes the placement without a penalty: the slot is free at once and s1
  // stays ahead of s2.
  p.giveBack("s1", st[0].dispatch_time);
  auto again = p.place(50);
  ASSERT_EQ(placed_ids(again), std::vector<std::string>{"s1"});
  // Both placements happen at time 50, yet the second must get a later dispatch time. With equal
  // times, a late notice about the first start could not be told from one about the second.
  EXPECT_GT(again[0].dispatch_time, st[0].dispatch_time);
}

// Notices that do not name the current start leave the step alone.
TEST(StepPlacerTest, NoticesFromAnotherDaemonOrAnEarlierDispatchAreIgnored) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s", "sd", 1);
  auto st = p.place(10);
  time_t d = st[0].dispatch_time;
  // Each call has one thing wrong: the daemon, the dispatch time, the step id, and in the last one
  // the daemon that adds an existing step. The slot count below shows that nothing was freed.
  EXPECT_FALSE(p.ended("s", "intruder", d));
  EXPECT_FALSE(p.ended("s", "sd", d - 1));
  EXPECT_FALSE(p.vacated("nosuch", "sd", 0));
  EXPECT_FALSE(p.addStep("s", "intruder", 1));
  EXPECT_EQ(p.freeSlots("a"), 0);
  EXPECT_TRUE(p.ended("s", "sd", 0)) << "dispatch time 0 matches any";
  EXPECT_EQ(p.freeSlots("a"), 1);
}

// A reject keeps the step, not the machine, off that machine for a while,
// and the step goes behind the steps that were waiting.
TEST(StepPlacerTest, ARejectedStepAvoidsItsRejectingMachineAndGoesToTheEndOfTheLine) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.setMachine("b", 1);
  for (const char* id : {"s1", "s2", "s3", "s4"}) p.addStep(id, "sd", 1);
  auto first = p.place(10);
  ASSERT_EQ(placed_ids(first), (std::vector<std::string>{"s1", "s2"}));
  ASSERT_EQ(first[0].machines, std::vector<std::string>{"a"});
  // The last argument is the time until which s1 stays off machine a. The step is idle again and
  // its slot is free immediately.
  EXPECT_TRUE(p.rejected("s1", "sd", first[0].dispatch_time, "a", 40));
  EXPECT_EQ(state_of(p, "s1"), State::Idle);
  // s2 still occupies b, so a is the one free machine. s1 must avoid it, and s3 is next in line
  // before s4.
  auto second = p.place(11);
  ASSERT_EQ(placed_ids(second), std::vector<std::string>{"s3"})
      << "the rejecting machine takes another step at once";
  EXPECT_EQ(second[0].machines, std::vector<std::string>{"a"});
  EXPECT_TRUE(p.ended("s2", "sd", first[1].dispatch_time));
  EXPECT_TRUE(p.ended("s3", "sd", second[0].dispatch_time));
  auto third = p.place(12);
  ASSERT_EQ(placed_ids(third), (std::vector<std::string>{"s4", "s1"})) << "s1 queues behind s4";
  // Both machines are free by now. s4 comes first and takes a, which leaves b for s1.
  EXPECT_EQ(third[1].machines, std::vector<std::string>{"b"}) << "s1 still avoids a";
  EXPECT_TRUE(p.rejected("s1", "sd", third[1].dispatch_time, "b", 50));
  EXPECT_TRUE(p.ended("s4", "sd", third[0].dispatch_time));
  // s1 avoids a until 40 and b until 50. Both machines have a free slot at 39, so the two delays
  // are all that keeps it waiting.
  EXPECT_TRUE(p.place(39).empty()) << "s1 avoids both machines";
  // The limit itself is already allowed: at exactly 40 machine a may be used again, while b
  // remains barred until 50.
  auto fourth = p.place(40);
  ASSERT_EQ(placed_ids(fourth), std::vector<std::string>{"s1"});
  EXPECT_EQ(fourth[0].machines, std::vector<std::string>{"a"});
}

// A reject that names no machine known here keeps the step off every
// machine for the while; other steps go meanwhile.
TEST(StepPlacerTest, ARejectWithoutAKnownMachineDelaysTheStepEverywhere) {
  // An empty name and a name the book does not know are treated alike.
  for (const char* machine : {"", "elsewhere"}) {
    SCOPED_TRACE(machine);
    StepPlacer p;
    p.setMachine("a", 1);
    p.addStep("s", "sd", 1);
    auto st = p.place(10);
    ASSERT_EQ(st.size(), 1u);
    p.addStep("t", "sd", 1);
    EXPECT_TRUE(p.rejected("s", "sd", st[0].dispatch_time, machine, 40));
    // The machine has a free slot and s is ahead of t in line, so t going first shows that the
    // delay lies on the step and not on the machine.
    auto other = p.place(11);
    ASSERT_EQ(placed_ids(other), std::vector<std::string>{"t"});
    EXPECT_TRUE(p.ended("t", "sd", other[0].dispatch_time));
    EXPECT_TRUE(p.place(39).empty());
    EXPECT_EQ(placed_ids(p.place(40)), std::vector<std::string>{"s"});
  }
}

TEST(StepPlacerTest, AHeldStepIsNotPlacedUntilItsDaemonReleasesIt) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s1", "sd", 1);
  p.addStep("s2", "sd", 1);
  EXPECT_FALSE(p.setHeld("nosuch", "sd", true));
  EXPECT_FALSE(p.setHeld("s1", "intruder", true)) << "only the step's own daemon holds it";
  EXPECT_FALSE(p.held("s1"));
  // The hold has to be in place before place runs; without it s1 would go first as the earlier
  // arrival.
  ASSERT_TRUE(p.setHeld("s1", "sd", true));
  EXPECT_TRUE(p.held("s1"));
  auto st = p.place(10);
  ASSERT_EQ(placed_ids(st), std::vector<std::string>{"s2"});
  // A placed step that is held keeps its slot; once rejected it stays off
  // the machines after the reject's while too.
  ASSERT_TRUE(p.setHeld("s2", "sd", true));
  EXPECT_EQ(p.freeSlots("a"), 0);
  EXPECT_TRUE(p.rejected("s2", "sd", st[0].dispatch_time, "a", 20));
  EXPECT_EQ(p.freeSlots("a"), 1);
  // The reject's delay ended at 20, long before 100, so the holds are the reason that nothing
  // goes.
  EXPECT_TRUE(p.place(100).empty()) << "both steps are held";
  // A step known again from its daemon stays held.
  EXPECT_TRUE(p.addStep("s1", "sd", 1));
  EXPECT_TRUE(p.place(101).empty());
  ASSERT_TRUE(p.setHeld("s1", "sd", false));
  // s2 was added second and is still held, so s1 alone is placed.
  EXPECT_EQ(placed_ids(p.place(102)), std::vector<std::string>{"s1"});
}

TEST(StepPlacerTest, VacatedStepsAreIdleAgainAndDownMachinesTakeNothing) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s", "sd", 1);
  auto st = p.place(1);
  // The vacate frees the slot and keeps the step, so it can be placed again without being added
  // anew.
  EXPECT_TRUE(p.vacated("s", "sd", st[0].dispatch_time));
  EXPECT_EQ(state_of(p, "s"), State::Idle);
  p.setMachineUp("a", false);
  EXPECT_TRUE(p.place(2).empty());
  p.setMachineUp("a", true);
  // The time is the same as in the empty placement before it; the machine coming up is what made
  // the difference.
  EXPECT_EQ(p.place(2).size(), 1u);
}

TEST(StepPlacerTest, AChangedSlotCountKeepsTheSlotsInUseCounted) {
  StepPlacer p;
  p.setMachine("a", 2);
  for (const char* id : {"s1", "s2", "s3"}) p.addStep(id, "sd", 1);
  auto first = p.place(1);
  ASSERT_EQ(placed_ids(first), (std::vector<std::string>{"s1", "s2"}));
  p.setMachine("a", 1);
  // Two steps occupy what is now one slot. The free count stops at 0 and does not go negative.
  EXPECT_EQ(p.freeSlots("a"), 0);
  // One of the two running steps ends, leaving one in use of one slot. The use must have been
  // counted through the change, or s3 would be started here.
  EXPECT_TRUE(p.ended("s1", "sd", first[0].dispatch_time));
  EXPECT_TRUE(p.place(2).empty()) << "one step still runs on the one slot left";
  p.setMachine("a", 3);
  // With three slots, s2 still uses one and s3 takes the second, so one stays free.
  EXPECT_EQ(placed_ids(p.place(3)), std::vector<std::string>{"s3"});
  EXPECT_EQ(p.freeSlots("a"), 1);
  p.setMachine("a", -4);
  EXPECT_EQ(p.freeSlots("a"), 0) << "a negative count takes nothing";
}

TEST(StepPlacerTest, AResetForgetsOnlyTheDaemonsStepsThatHoldNoSlot) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("placed", "sd", 1);
  // The step must hold a slot before the reset arrives, since that is what saves it from being
  // forgotten.
  p.place(1);
  p.addStep("idle", "sd", 1);
  p.addStep("other", "sd2", 1);
  auto gone = p.forgetIdle("sd");
  // The ids of the forgotten steps are returned. The step of sd2 was idle as well but belongs to
  // another daemon, so it stays and is the one idle step left.
  EXPECT_EQ(gone, std::vector<std::string>{"idle"});
  EXPECT_TRUE(p.hasStep("placed"));
  EXPECT_TRUE(p.hasStep("other"));
  EXPECT_EQ(p.idleCount(), 1);
  // A step that asks for no machines is not accepted.
  EXPECT_FALSE(p.addStep("zero", "sd", 0));
}

TEST(StepPlacerTest, AStepBeingRemovedIsNotPlacedAndLeavesWithItsEndNotice) {
  StepPlacer p;
  p.setMachine("a", 1);
  ASSERT_TRUE(p.addStep("s1", "sd", 1));
  ASSERT_TRUE(p.addStep("s2", "sd", 1));
  EXPECT_FALSE(p.setCancelling("nosuch", true));
  ASSERT_TRUE(p.setCancelling("s1", true));
  // s1 arrived first and is passed over while its removal is pending.
  EXPECT_EQ(placed_ids(p.place(100)), std::vector<std::string>{"s2"});
  // A running step being removed keeps its slot until it ends.
  ASSERT_TRUE(p.setCancelling("s2", true));
  // Marking a step as being removed does not cancel a start that is already out. Its answer is
  // still taken, and the slot stays in use until the end notice.
  p.startAnswered("s2", 100, 1, 0);
  EXPECT_EQ(p.freeSlots("a"), 0);
  EXPECT_TRUE(p.ended("s2", "sd", 0));
  EXPECT_EQ(p.freeSlots("a"), 1);
  EXPECT_TRUE(p.place(101).empty()) << "s1 is still being removed";
  // An order given up makes the step placeable again.
  ASSERT_TRUE(p.setCancelling("s1", false));
  EXPECT_EQ(placed_ids(p.place(102)), std::vector<std::string>{"s1"});
}

// A step its daemon refused to start (a drained or flushed daemon answers
// -1 and sends a reject notice naming no machine, in either order) is not
// offered again when the reject's while is over, only once something
// changes that may make the daemon take it.
TEST(StepPlacerTest, ARefusedStepWaitsUntilSomethingChanges) {
  // One event that should make a refused step placeable. The dispatch time is handed in for the
  // vacate, which has to name the start it is about.
  struct Change {
    const char* what;
    std::function<void(StepPlacer&, time_t dispatch)> apply;
  };
  const Change changes[] = {
      {"the daemon sends the step again", [](StepPlacer& p, time_t) { p.addStep("s", "sd", 1); }},
      {"the daemon opens again",
       [](StepPlacer& p, time_t) {
         // The daemon was thought open, so it is closed first to make the second call a real
         // change from closed to open. The next row covers the call without such a change.
         p.setScheddOpen("sd", false);
         p.setScheddOpen("sd", true);
       }},
      {"the daemon says it runs after refusing while thought open",
       [](StepPlacer& p, time_t) { p.setScheddOpen("sd", true); }},
      {"a machine comes up",
       [](StepPlacer& p, time_t) {
         // Machine b has no slots, so it cannot take the step itself. Coming up is enough for the
         // step to be offered again, and it then goes to a.
         p.setMachineUp("b", false);
         p.setMachineUp("b", true);
       }},
      {"a new machine", [](StepPlacer& p, time_t) { p.setMachine("c", 1); }},
      {"a machine gains a slot", [](StepPlacer& p, time_t) { p.setMachine("a", 2); }},
      {"the step's hold is released",
       [](StepPlacer& p, time_t) {
         p.setHeld("s", "sd", true);
         p.setHeld("s", "sd", false);
       }},
      {"the step is vacated", [](StepPlacer& p, time_t d) { p.vacated("s", "sd", d); }},
  };
  // The refusal and the reject notice may come in either order, and both orders must end in the
  // same state.
  for (bool notice_first : {false, true}) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(c.what) + (notice_first ? ", notice first" : ", answer first"));
      StepPlacer p;
      p.setMachine("a", 1);
      p.setMachine("b", 0);
      p.addStep("s", "sd", 1);
      auto st = p.place(10);
      ASSERT_EQ(st.size(), 1u);
      time_t d = st[0].dispatch_time;
      if (notice_first) {
        EXPECT_TRUE(p.rejected("s", "sd", d, "", 20));
      }
      // In the notice-first run the step has already been made idle with a delay until 20. The
      // answer must still be applied, or the step would go again once the delay is over.
      p.startAnswered("s", d, -1, 0);
      if (!notice_first) {
        EXPECT_TRUE(p.rejected("s", "sd", d, "", 20));
      }
      EXPECT_EQ(state_of(p, "s"), State::Refused);
      EXPECT_EQ(p.freeSlots("a"), 1);
      // Time 1000 is far beyond the reject's limit of 20 and a has a free slot, so only the
      // refusal can be holding the step back.
      EXPECT_TRUE(p.place(1000).empty()) << "offered again with nothing changed";
      // What does not change anything: the same slot count, a machine that
      // was up already.
      p.setMachine("a", 1);
      // These repeated values must not count as news, otherwise a daemon that keeps refusing would
      // be offered the step again with each routine update.
      p.setMachineUp("a", true);
      EXPECT_TRUE(p.place(1001).empty());
      c.apply(p, d);
      EXPECT_EQ(placed_ids(p.place(1002)), std::vector<std::string>{"s"});
    }
  }
}

// An open daemon's word that it runs offers a step it refused once more,
// and only once: the next such word, with no refusal between, changes
// nothing.
TEST(StepPlacerTest, AnOpenDaemonsRecordOffersARefusedStepOnce) {
  StepPlacer p;
  p.setMachine("a", 1);
  p.addStep("s", "sd", 1);
  auto st = p.place(10);
  ASSERT_EQ(st.size(), 1u);
  p.startAnswered("s", st[0].dispatch_time, -1, 0);
  EXPECT_TRUE(p.place(11).empty());
  // The result is true because a refused step became placeable, although the daemon was open
  // already.
  EXPECT_TRUE(p.setScheddOpen("sd", true));
  st = p.place(12);
  ASSERT_EQ(placed_ids(st), std::vector<std::string>{"s"});
  p.startAnswered("s", st[0].dispatch_time, -1, 0);
  // The second refusal came after the last such word, so the word counts again.
  EXPECT_TRUE(p.setScheddOpen("sd", true));
  st = p.place(13);
  ASSERT_EQ(placed_ids(st), std::vector<std::string>{"s"});
  p.startAnswered("s", st[0].dispatch_time, 1, 0);
  // The step now runs and no refusal is waiting, so the call changes nothing and says so.
  EXPECT_FALSE(p.setScheddOpen("sd", true)) << "no refusal since the last word";
  // A refusal while the daemon was known closed waits for it to open.
  p.addStep("t", "sd", 1);
  p.setScheddOpen("sd", false);
  EXPECT_TRUE(p.place(14).empty());
}

// A daemon that is drained or flushed gets no start order for any of its
// steps; the steps of other daemons go meanwhile.
TEST(StepPlacerTest, NoStepOfAClosedDaemonIsPlaced) {
  StepPlacer p;
  p.setMachine("a", 2);
  p.addStep("s1", "closed", 1);
  p.addStep("s2", "open", 1);
  p.setScheddOpen("closed", false);
  EXPECT_EQ(placed_ids(p.place(1)), std::vector<std::string>{"s2"});
  p.setScheddOpen("closed", false);
  // One of the two slots on a is still free here, so the closed daemon is what keeps s1 waiting.
  // Closing it a second time made no difference.
  EXPECT_TRUE(p.place(2).empty());
  p.setScheddOpen("closed", true);
  EXPECT_EQ(placed_ids(p.place(3)), std::vector<std::string>{"s1"});
}

// A step kept from placement for more than one reason at once comes back
// once the last of them is gone, and not before.
TEST(StepPlacerTest, AStepWaitingForSeveralReasonsIsPlacedOnceTheLastGoes) {
  using Act = std::function<void(StepPlacer&)>;
  // leave piles up the reasons, and undone removes them one at a time. An empty undone means that
  // leave itself has already made the step placeable.
  struct Case {
    const char* what;
    Act leave;                // what keeps the idle step waiting
    std::vector<Act> undone;  // each but the last leaves the step waiting
  };
  // These helpers return an action instead of performing it. The flag is captured by value, so the
  // action can be stored in the table and run later.
  auto hold = [](bool on) { return [on](StepPlacer& p) { p.setHeld("s", "sd", on); }; };
  auto open = [](bool on) { return [on](StepPlacer& p) { p.setScheddOpen("sd", on); }; };
  auto cancel = [](bool on) { return [on](StepPlacer& p) { p.setCancelling("s", on); }; };
  // Gets a real refusal by way of a placement, so the step must be placeable when this is called.
  // That is why the rows call it before adding a hold or closing the daemon.
  auto refuse = [](StepPlacer& p) {
    auto st = p.place(10);
    ASSERT_EQ(st.size(), 1u);
    p.startAnswered("s", st[0].dispatch_time, -1, 0);
  };
  const Case cases[] = {
      {"held, then its daemon closes",
       [&](StepPlacer& p) {
         hold(true)(p);
         open(false)(p);
       },
       {hold(false), open(true)}},
      {"its daemon closes, then held",
       [&](StepPlacer& p) {
         open(false)(p);
         hold(true)(p);
       },
       {open(true), hold(false)}},
      {"held and being removed",
       [&](StepPlacer& p) {
         hold(true)(p);
         cancel(true)(p);
       },
       {hold(false), cancel(false)}},
      {"being removed while its daemon is closed",
       [&](StepPlacer& p) {
         cancel(true)(p);
         open(false)(p);
       },
       {open(true), cancel(false)}},
      {"refused, then held",
       [&](StepPlacer& p) {
         // The word that the daemon is open lifts the refusal, but the hold is a reason of its own
         // and keeps the step waiting.
         refuse(p);
         hold(true)(p);
       },
       {open(true), hold(false)}},
      {"refused, then held and released",
       [&](StepPlacer& p) {
         // Releasing the hold also lifts the refusal, as in the test of single changes, so nothing
         // is left to undo.
         refuse(p);
         hold(true)(p);
         hold(false)(p);
       },
       {}},
      {"refused, then its daemon closes",
       [&](StepPlacer& p) {
         // The new machine lifts the refusal while the daemon is still closed; opening the daemon
         // then removes the last reason.
         refuse(p);
         open(false)(p);
       },
       {[](StepPlacer& p) { p.setMachine("b", 1); }, open(true)}},
      {"refused while its daemon is closed",
       [&](StepPlacer& p) {
         // The step is placed while the daemon is still open, and the refusal arrives after it
         // closed. One change to open then has to clear both reasons.
         auto st = p.place(10);
         ASSERT_EQ(st.size(), 1u);
         open(false)(p);
         p.startAnswered("s", st[0].dispatch_time, -1, 0);
       },
       {open(true)}},
      {"refused, forgotten by a reset and sent again",
       [&](StepPlacer& p) {
         // A refused step holds no slot, so the reset drops it from the book. Placements stay
         // empty because the step is unknown, until the daemon sends it again.
         refuse(p);
         p.forgetIdle("sd");
       },
       {[](StepPlacer& p) { p.addStep("s", "sd", 1); }}},
      {"refused and being removed",
       [&](StepPlacer& p) {
         // The added slot lifts the refusal, and the step still waits because its removal is
         // pending.
         refuse(p);
         cancel(true)(p);
       },
       {[](StepPlacer& p) { p.setMachine("a", 2); }, cancel(false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StepPlacer p;
    p.setMachine("a", 1);
    p.addStep("s", "sd", 1);
    c.leave(p);
    std::vector<Act> undone = c.undone;
    if (undone.empty()) {
      EXPECT_EQ(placed_ids(p.place(100)), std::vector<std::string>{"s"});
      continue;
    }
    for (size_t i = 0; i < undone.size(); ++i) {
      // The check comes before each undo. With two reasons, the first round sees both in force and
      // the second sees one, so a step that returns too early is caught.
      EXPECT_TRUE(p.place(100 + i).empty()) << "placed with " << undone.size() - i << " reason(s) left";
      undone[i](p);
    }
    EXPECT_EQ(placed_ids(p.place(200)), std::vector<std::string>{"s"});
    // Guards against the step being queued twice: after its one placement nothing may be left
    // waiting.
    EXPECT_EQ(p.idleCount(), 0);
  }
}

// A long fixed sequence of every kind of event, drawn from a seeded
// generator: each call's result and every placement (step, machines,
// dispatch time) go into a trace, and the trace's digest is the one this
// placement book has always given. A change in which step goes where, or
// when, or a step that is never placed again, changes the digest; the
// trace is printed to find the first difference against an earlier build.
std::string mixed_events_trace() {
  // A small generator of its own, so the sequence is the same on each run. The unsigned product
  // wraps by definition, and the upper bits are used for the draw. n must not be 0. Adding,
  // dropping or reordering a draw shifts all later events and with them the digest.
  struct Rng {
    unsigned long long x = 37;
    unsigned below(unsigned n) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<unsigned>(x >> 33) % n;
    }
  } rng;
  const char* schedds[] = {"sd0", "sd1", "sd2"};
  std::vector<std::string> ids;
  std::vector<StepPlacer::Start> out;   // placements not answered yet
  std::vector<StepPlacer::Start> sent;  // every placement
  StepPlacer p;
  std::string trace;
  auto line = [&](const std::string& s) { trace += s + "\n"; };
  auto any_id = [&]() -> std::string {
    // The empty check comes first so that below is not called with 0. About one draw in twenty
    // names a step that does not exist.
    return ids.empty() || rng.below(20) == 0 ? std::string("nosuch") : ids[rng.below(ids.size())];
  };
  auto any_schedd = [&]() -> std::string { return schedds[rng.below(3)]; };
  auto owner = [&](const std::string& id) {
    // The owner is null for a step the book does not know, and a random daemon is used then.
    const std::string* o = p.stepOwner(id);
    // Now and then a notice from a daemon that does not own the step.
    return o && rng.below(10) != 0 ? *o : any_schedd();
  };
  // Only m0 to m3 exist at first. Later events also name m4 and m5, so machines that are unknown
  // or added late are covered.
  for (int m = 0; m < 4; ++m) p.setMachine("m" + std::to_string(m), 1 + rng.below(2));
  time_t now = 100;
  for (int op = 0; op < 6000; ++op) {
    // The clock may stand still between events, so several placements can fall on the same time
    // and must still get distinguishable dispatch times.
    now += rng.below(3);
    unsigned k = rng.below(100);
    std::string r;
    if (k < 18) {
      std::string id = "s" + std::to_string(ids.size());
      ids.push_back(id);
      std::string sd = any_schedd();
      // Three in four steps ask for one machine; the others ask for 1 to 3, which can be more than
      // are free.
      bool ok = p.addStep(id, sd, 1 + (rng.below(4) == 0 ? rng.below(3) : 0));
      r = "add " + id + " " + sd + " " + std::to_string(ok);
      if (ok && rng.below(4) == 0) r += " held " + std::to_string(p.setHeld(id, sd, true));
    } else if (k < 22) {
      std::string id = any_id();
      std::string sd = owner(id);
      r = "again " + id + " " + sd + " " + std::to_string(p.addStep(id, sd, 1 + rng.below(2)));
    } else if (k < 40) {
      auto starts = p.place(now, rng.below(5) == 0 ? 1 + rng.below(2) : 0);
      r = "place " + std::to_string(now);
      for (const auto& st : starts) {
        r += " " + st.step_id + "@" + st.schedd + ":";
        for (const auto& m : st.machines) r += m + ",";
        r += "d" + std::to_string(st.dispatch_time);
        out.push_back(st);
        sent.push_back(st);
      }
      r += " idle " + std::to_string(p.idleCount());
    } else if (k < 52 && !out.empty()) {
      unsigned i = rng.below(out.size());
      StepPlacer::Start st = out[i];
      // Taking the placement off the list means it is answered or given back at most once.
      out.erase(out.begin() + i);
      const int answers[] = {1, 1, 1, -1, -1, -4, 0};
      // Eight outcomes for seven answers: 7 means give back and is handled before the array is
      // indexed. The value 1 fills three places, so most starts that get an answer succeed.
      unsigned a = rng.below(8);
      if (a == 7) {
        p.giveBack(st.step_id, st.dispatch_time);
        r = "giveback " + st.step_id;
      } else {
        p.startAnswered(st.step_id, st.dispatch_time, answers[a], now + 2);
        r = "answer " + st.step_id + " " + std::to_string(answers[a]);
      }
    } else if (k < 68) {
      // Mostly about a placement, now and then about its earlier start or
      // about any step.
      std::string id = any_id();
      // The fallback for a step without a chosen placement: a third of the time 0, which matches
      // any dispatch, otherwise a time up to five back from now.
      time_t d = rng.below(3) == 0 ? 0 : now - rng.below(6);
      if (!sent.empty() && rng.below(4) != 0) {
        // One of the latest.
        unsigned back = rng.below(static_cast<unsigned>(std::min<size_t>(sent.size(), 16)));
        const StepPlacer::Start& st = sent[sent.size() - 1 - back];
        id = st.step_id;
        // Mostly the true dispatch time, sometimes 0, and now and then one too early, which must
        // be ignored as belonging to an earlier start.
        d = rng.below(4) == 0 ? 0 : st.dispatch_time - (rng.below(5) == 0 ? 1 : 0);
      }
      std::string sd = owner(id);
      unsigned n = rng.below(5);
      bool ok = false;
      if (n == 0) ok = p.running(id, sd, d);
      if (n == 1 || n == 2) ok = p.ended(id, sd, d);
      if (n == 3) ok = p.vacated(id, sd, d);
      if (n == 4) {
        // The machine is left out a third of the time, and otherwise may be one the step is not on
        // or one the book does not know. Both kinds of reject are exercised this way.
        std::string m = rng.below(3) == 0 ? "" : "m" + std::to_string(rng.below(5));
        ok = p.rejected(id, sd, d, m, now + rng.below(8));
      }
      r = "notice " + std::to_string(n) + " " + id + " " + sd + " " + std::to_string(d) + " " +
          std::to_string(ok);
    } else if (k < 78) {
      std::string id = any_id();
      std::string sd = owner(id);
      bool on = rng.below(2) == 0;
      r = "hold " + id + " " + sd + " " + std::to_string(on) + " " + std::to_string(p.setHeld(id, sd, on));
    } else if (k < 84) {
      std::string id = any_id();
      bool on = rng.below(2) == 0;
      r = "cancel " + id + " " + std::to_string(on) + " " + std::to_string(p.setCancelling(id, on));
    } else if (k < 88) {
      std::string m = "m" + std::to_string(rng.below(6));
      int slots = static_cast<int>(rng.below(4));
      p.setMachine(m, slots);
      r = "machine " + m + " " + std::to_string(slots);
    } else if (k < 92) {
      std::string m = "m" + std::to_string(rng.below(6));
      bool up = rng.below(3) != 0;
      p.setMachineUp(m, up);
      r = "up " + m + " " + std::to_string(up) + " " + std::to_string(p.machineUp(m));
    } else if (k < 99) {
      std::string sd = any_schedd();
      bool open = rng.below(3) != 0;
      r = "open " + sd + " " + std::to_string(open) + " " + std::to_string(p.setScheddOpen(sd, open));
    } else {
      std::string sd = any_schedd();
      r = "forget " + sd;
      // In no particular order.
      std::vector<std::string> gone = p.forgetIdle(sd);
      // The order of the returned ids is not part of what is checked, so they are sorted to keep
      // it out of the digest.
      std::sort(gone.begin(), gone.end());
      for (const auto& id : gone) r += " " + id;
    }
    if (!r.empty()) line(r);
  }
  // The book as it stands at the end.
  for (const std::string& id : ids) {
    State s;
    // Steps that ended or were forgotten have no state and leave no line here.
    if (!p.stepState(id, s)) continue;
    line(id + " " + std::to_string(static_cast<int>(s)) + " " + std::to_string(p.held(id)) + " " +
         std::to_string(p.cancelling(id)));
  }
  for (int m = 0; m < 6; ++m) {
    std::string name = "m" + std::to_string(m);
    std::string r = name + " " + std::to_string(p.freeSlots(name));
    // The steps are written in the order placedOn returns them, so that order does count towards
    // the digest.
    for (const auto& id : p.placedOn(name)) r += " " + id;
    line(r);
  }
  return trace;
}

unsigned long long digest(const std::string& s) {
  unsigned long long h = 1469598103934665603ULL;
  // Each byte is mixed in before the multiplication, so both the values and their order matter.
  // Reading through unsigned char keeps bytes above 127 from being sign-extended.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

TEST(StepPlacerTest, AMixedSequenceOfEventsPlacesAsItAlwaysHas) {
  std::string trace = mixed_events_trace();
  // The stored number depends on the text of the trace as well as on the placements. A change to
  // the wording, the draws or the seed alters it even if the placer behaves the same.
  EXPECT_EQ(digest(trace), 769887296967110549ULL) << trace;
}

}  // namespace
