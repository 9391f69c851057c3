// The choice a node of a step's tree makes for a change of its own status:
// one row per rule, and the cases where an earlier rule or a flag decides
// before a later one. States are the node's (Status::state_code), not the
// scheduling daemon's step states.
#include <gtest/gtest.h>

#include <string>

#include "job/Status.h"
#include "StatusRouteRules.h"

namespace {

constexpr auto PENDING = Status::STATE_PENDING;
constexpr auto READY = Status::STATE_READY;
constexpr auto RUNNING = Status::STATE_RUNNING;
constexpr auto COMPLETED = Status::STATE_COMPLETED;
constexpr auto REMOVED = Status::STATE_REMOVED;
constexpr auto VACATED = Status::STATE_VACATED;
constexpr auto PREEMPTED = Status::STATE_PREEMPTED;
// Stands for "nothing" in two inputs: no state is expected, and no roll-up cycle is open.
constexpr auto NONE = Status::STATE_UNINITIALIZED;

// Flags of a row.
enum : unsigned {
  // These bits belong to the table alone and are translated into separate inputs in the loop
  // below. Each is a power of two, so a row can join them: REBUILT, HELD and ENDED together make 2
  // + 4 + 16 = 22.
  ASKED = 1,      // _send_status_hier: a fresh report was asked for
  REBUILT = 2,    // Flags 0x8000: rebuilt from a terminated status file
  HELD = 4,       // Flags 0x10000: held for a collection
  NO_TABLES = 8,  // the network tables are not loaded
  // The end of the step is an input of its own and is not set from the new state here, so a row
  // whose new state is COMPLETED or REMOVED has to set this bit too.
  ENDED = 16,     // the step has ended here
  CYCLE = 32,     // a roll-up cycle is open
};

// The rules are tried in the order of their letters and the first that holds decides. PENDING to
// RUNNING with ASKED, REBUILT and HELD stops at a; with REBUILT alone, a does not hold, b is
// barred for a rebuilt step, and e sends the report. Rule j is what remains: nothing is sent and
// the text is empty.
TEST(StatusRouteRulesTest, EachRuleAndWhatDecidesBeforeIt) {
  struct Case {
    const char* name;
    // In the rows the three states stand in this order. NONE in the third place means that no
    // state is expected, which rules b, c and e need in order to hold.
    Status::state_code old_state, new_state, expected;
    unsigned flags;
    char rule;
    bool sent;
    const char* text;
  } cases[] = {
      {"a: a fresh report was asked for", RUNNING, RUNNING, COMPLETED, ASKED, 'a', true,
       "A specific request is made to send status hierarchically. The local Status::STATE_RUNNING will be sent "
       "using Hierarchical Communication."},
      {"b: the first report after PENDING", PENDING, READY, NONE, 0, 'b', true,
       "There is no expected state and the previous state was PENDING. The local Status::STATE_READY will be sent "
       "using Hierarchical Communication."},
      {"c: after a READY held for the tables", READY, RUNNING, NONE, NO_TABLES, 'c', true,
       "There is no expected state and the previous state was READY. The local Status::STATE_RUNNING will be sent "
       "using Hierarchical Communication."},
      {"d: with an expectation a held READY passes e over to f", READY, RUNNING, VACATED, NO_TABLES | HELD, 'f',
       true,
       "A request was received for a reconstructed terminated step state. The local Status::STATE_RUNNING will be "
       "sent using Hierarchical Communication."},
      {"d: and to j when nothing later holds", READY, RUNNING, VACATED, NO_TABLES, 'j', false, ""},
      {"e: RUNNING without an expectation", READY, RUNNING, NONE, 0, 'e', true,
       "There is no expected state and the new state is RUNNING. The local Status::STATE_RUNNING will be sent "
       "using Hierarchical Communication."},
      {"f: a rebuilt step held for a collection", COMPLETED, COMPLETED, NONE, REBUILT | HELD | ENDED, 'f', true,
       "A request was received for a reconstructed terminated step state. The local Status::STATE_COMPLETED will be "
       "sent using Hierarchical Communication."},
      {"g: the expected state", RUNNING, PREEMPTED, PREEMPTED, 0, 'g', true,
       "The new state matches the expected state. The local Status::STATE_PREEMPTED will be sent using "
       "Hierarchical Communication."},
      {"h: another end than the expected one", RUNNING, COMPLETED, REMOVED, ENDED, 'h', true,
       "The new terminated state does not match the expected state, REMOVED. The local Status::STATE_COMPLETED "
       "will be sent using Hierarchical Communication."},
      {"g before h: the expected end", RUNNING, REMOVED, REMOVED, ENDED, 'g', true,
       "The new state matches the expected state. The local Status::STATE_REMOVED will be sent using "
       "Hierarchical Communication."},
      {"i: an end while a cycle is open", RUNNING, COMPLETED, NONE, ENDED | CYCLE, 'i', true,
       "Hierarchical status has alreay been collected for a child. The local Status::STATE_COMPLETED will be sent "
       "using Hierarchical Communication."},
      {"j: an end with nothing collected or expected", RUNNING, COMPLETED, NONE, ENDED, 'j', false, ""},
      {"j: READY after RUNNING without an expectation", RUNNING, READY, NONE, 0, 'j', false, ""},
      {"j: a change while another is expected", RUNNING, PREEMPTED, VACATED, 0, 'j', false, ""},
      {"b does not hold for a rebuilt step", PENDING, REMOVED, NONE, REBUILT | ENDED, 'j', false, ""},
      {"nor c", READY, REMOVED, NONE, REBUILT | NO_TABLES | ENDED, 'j', false, ""},
      {"a rebuilt step's first report goes on at e", PENDING, RUNNING, NONE, REBUILT, 'e', true,
       "There is no expected state and the new state is RUNNING. The local Status::STATE_RUNNING will be sent "
       "using Hierarchical Communication."},
      {"a decides before everything", PENDING, RUNNING, NONE, ASKED | REBUILT | HELD, 'a', true,
       "A specific request is made to send status hierarchically. The local Status::STATE_RUNNING will be sent "
       "using Hierarchical Communication."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRouteInputs in;
    in.old_state = c.old_state;
    in.new_state = c.new_state;
    in.expected = c.expected;
    in.fresh_report_asked = c.flags & ASKED;
    in.rebuilt = c.flags & REBUILT;
    in.held_for_collection = c.flags & HELD;
    // The one input that is the reverse of its bit: a row without flags has its tables loaded, and
    // only the exceptions name NO_TABLES.
    in.tables_loaded = !(c.flags & NO_TABLES);
    in.terminated = c.flags & ENDED;
    // The cycle is passed as a state, not as a yes or no. An open cycle is given as RUNNING here;
    // with it an unexpected end is sent by rule i, and without it the same end falls to j.
    in.cycle = (c.flags & CYCLE) ? RUNNING : NONE;
    StatusRoute r = hierarchicalRoute(in);
    // The letter is checked apart from the sending, because different rules can lead to the same
    // act: READY to RUNNING without an expectation is sent by c when the tables are missing and by
    // e when they are loaded.
    EXPECT_EQ(r.rule, c.rule);
    EXPECT_EQ(r.send, c.sent);
    // The text needs the inputs as well as the route: it names the new state, and for rule h also
    // the state that was expected. It is compared whole, so a change of wording has to be made in
    // the table too.
    EXPECT_EQ(hierarchicalRouteText(r, in), std::string(c.text));
  }
}

}  // namespace
