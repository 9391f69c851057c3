/*
 * Picks the path for a step's status change from a snapshot of inputs, then words the log line for
 * that choice. The two functions share no state, so the text function needs the route together
 * with the same inputs that produced it.
 */
#include "StatusRouteRules.h"

namespace {
// The head must be a full sentence with its own full stop, as only a blank is put between the two.
std::string line(const std::string& head, const char* local) {
  return head + " The local Status::STATE_" + local + " will be sent using Hierarchical Communication.";
}
}  // namespace

StatusRoute hierarchicalRoute(const StatusRouteInputs& in) {
  const bool expectation = in.expected != Status::STATE_UNINITIALIZED;
  const bool ready_before_tables = in.old_state == Status::STATE_READY && !in.tables_loaded;
  if (in.fresh_report_asked) return {'a', true};
  if (in.old_state == Status::STATE_PENDING && !expectation && !in.rebuilt) return {'b', true};
  // A rebuilt step falls through b and c, so it can still go up by a later rule such as f.
  if (ready_before_tables && !expectation && !in.rebuilt) return {'c', true};
  // d: with an expectation, a READY held for the tables goes on at f.
  const bool skip_e = ready_before_tables && expectation;
  if (!skip_e && in.new_state == Status::STATE_RUNNING && !expectation) return {'e', true};
  if (in.held_for_collection) return {'f', true};
  // Tested before h, so an ended step that matches its expectation gets g; with RUNNING expected,
  // an unheld, unended PENDING reaches j.
  if (expectation && in.new_state == in.expected) return {'g', true};
  if (expectation && in.terminated) return {'h', true};
  // An ended step gets here only without an expectation, since h has taken the others.
  if (in.cycle != Status::STATE_UNINITIALIZED && in.terminated) return {'i', true};
  return {'j', false};
}

std::string hierarchicalRouteText(const StatusRoute& route, const StatusRouteInputs& in) {
  const char* local = Status::stateName(in.new_state);
  switch (route.rule) {
    case 'a':
      return line("A specific request is made to send status hierarchically.", local);
    case 'b':
    case 'c':
      return line(std::string("There is no expected state and the previous state was ") +
                      Status::stateName(in.old_state) + ".",
                  local);
    case 'e':
      return line(std::string("There is no expected state and the new state is ") + local + ".", local);
    case 'f':
      return line("A request was received for a reconstructed terminated step state.", local);
    case 'g':
      return line("The new state matches the expected state.", local);
    case 'h':
      return line(std::string("The new terminated state does not match the expected state, ") +
                      Status::stateName(in.expected) + ".",
                  local);
    case 'i':
      return line("Hierarchical status has alreay been collected for a child.", local);
    // Rule d never arrives as a route, as it only affects the test for e.
    default:
      return std::string();
  }
}
