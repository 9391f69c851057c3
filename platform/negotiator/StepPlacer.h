// StepPlacer is the central manager's placement book: the execution machines
// with their starter slots, and the steps the scheduling daemons have handed
// over, each owned by the daemon (its host name) that sent it.
//
// Placement is first come, first served: place() walks the idle steps in the
// order they arrived and gives a step of N nodes N distinct machines that are
// up, have a free slot and are not avoided by the step; a step that does not
// fit now waits while later, smaller steps may go. A placed step holds one
// slot on each of its machines until its start is refused, given back,
// vacated, rejected or ended; a step given back or vacated takes its old
// place in the line again.
//
// A rejected step goes to the end of the line and avoids the machine that
// rejected it for a while (the whole cluster when no machine is named):
// what made that machine refuse it is likely to make it refuse again, while
// other steps may use the machine at once.
//
// A step whose start its daemon refused waits until something changes that
// may make the daemon take it: the daemon sends it again or resets, the
// daemon opens again after a drain or flush, or says it runs after it
// refused while thought open (setScheddOpen), a machine comes
// up, comes new or gains slots, the step's hold is released, or it is
// vacated; it is then idle in its old place in the line. The daemon's reject
// notice that goes with its refusal leaves it refused, whichever of the two
// comes first. No step of a closed daemon is placed.
//
// A step whose removal has been ordered (cancelling) is not placed again
// while the order is out; it leaves the book with its end notice. A held
// step is not placed until its hold is released; it keeps its slots while
// placed, and its notices are taken as for any other step.
//
// Every step carries the dispatch time of its latest placement; a notice
// that names another dispatch time (a late notice about an earlier start) is
// ignored, so it cannot free the slots of the current start.
//
// Costs: a pass walks only the ready line, the idle steps that are not held,
// not being removed and not of a closed daemon, in arrival order; held,
// cancelled and refused steps leave the line until their state changes, and
// the refused steps are kept by daemon, so offering them again touches only
// them. Opening or closing a daemon walks every step once.
//
// Not thread-safe: the daemon serialises every call under its own lock.
#pragma once

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class StepPlacer {
 public:
  enum class State { Idle, Starting, Active, Refused };

  struct Start {
    std::string step_id;
    std::string schedd;
    std::vector<std::string> machines;
    time_t dispatch_time = 0;
  };

  // Adds a machine, or changes its slot count (slots in use stay counted).
  void setMachine(const std::string& name, int slots);
  // A machine that is down takes no new steps; its steps keep their slots.
  void setMachineUp(const std::string& name, bool up);
  // Whether the machine is known and up.
  bool machineUp(const std::string& name) const;
  // The steps being started or running on the machine, in id order.
  std::vector<std::string> placedOn(const std::string& name) const;
  // A closed daemon (drained, flushed, down) takes no start orders: none of
  // its steps is placed. Opening a closed daemon makes its refused steps
  // idle again, and so does the first word that an open daemon runs after
  // it refused a start (it may have been closed and opened again between
  // two of its records). Every daemon is open until it is closed. Answers
  // whether the daemon was the other way before, or its refused steps were
  // offered again.
  bool setScheddOpen(const std::string& schedd, bool open);
  bool hasMachine(const std::string& name) const { return machine_index_.count(name) != 0; }
  int machineCount() const { return static_cast<int>(machines_.size()); }
  int freeSlots(const std::string& name) const;

  // Learns an idle step. A step already known is left as it is, except one
  // whose start was refused, which becomes idle again at the end of the
  // line (its daemon has sent it anew). False when the step is known under
  // another daemon or nodes is below 1.
  bool addStep(const std::string& id, const std::string& schedd, int nodes);
  bool hasStep(const std::string& id) const { return steps_.count(id) != 0; }
  // The step's state; false when the step is unknown.
  bool stepState(const std::string& id, State& out) const;
  const std::string* stepOwner(const std::string& id) const;
  // The idle steps, held, cancelled and waiting ones too.
  int idleCount() const { return idle_count_; }

  // Places what can be placed now (at most max steps, 0: no limit).
  std::vector<Start> place(time_t now, int max = 0);

  // The answer of a start order: 1 accepted; -4 try again after
  // retry_after; any other value refuses the step (also when the daemon's
  // reject notice of that start came first and made it idle).
  void startAnswered(const std::string& id, time_t dispatch, int answer, time_t retry_after);
  // The start order could not be delivered: the step is idle again.
  void giveBack(const std::string& id, time_t dispatch);

  // Step notices; each answers false when it was ignored (unknown step,
  // another daemon's step, or another dispatch). dispatch 0 matches any.
  bool running(const std::string& id, const std::string& schedd, time_t dispatch);
  bool ended(const std::string& id, const std::string& schedd, time_t dispatch);
  bool vacated(const std::string& id, const std::string& schedd, time_t dispatch);
  // Idle again at the end of the line; the step is not placed on machine
  // (empty or unknown: on any machine) before avoid_until. A refused step
  // stays refused.
  bool rejected(const std::string& id, const std::string& schedd, time_t dispatch, const std::string& machine,
                time_t avoid_until);

  // Marks the step as being removed (on) or not; false for an unknown
  // step. A step being removed keeps its slots and state but is not placed.
  bool setCancelling(const std::string& id, bool on);
  bool cancelling(const std::string& id) const;

  // Holds (on) or releases the daemon's step; false for an unknown step or
  // another daemon's. A refused step that is released is idle again.
  bool setHeld(const std::string& id, const std::string& schedd, bool on);
  bool held(const std::string& id) const;

  // Forgets the daemon's steps that hold no slot (idle and refused ones);
  // answers their ids. Placed steps stay until their notices come.
  std::vector<std::string> forgetIdle(const std::string& schedd);

 private:
  struct Machine {
    std::string name;
    int slots = 0;
    int used = 0;
    bool up = true;
    // Can take one more step.
    bool canTake() const { return up && used < slots; }
  };
  struct StepRec {
    std::string schedd;
    int nodes = 1;
    State state = State::Idle;
    unsigned long long seq = 0;
    time_t not_before = 0;
    time_t dispatch = 0;
    bool cancelling = false;
    bool held = false;
    // Where the step is listed (unlist/relist keep these).
    bool in_ready = false;
    bool in_refused = false;
    bool counted_idle = false;
    std::vector<int> machines;
    // Machines (by index) the step is not placed on before the time given.
    std::vector<std::pair<int, time_t>> avoid;
    bool avoids(int machine, time_t now) const;
  };
  // A step with its id; the book's entries never move while the step is
  // known, so the lines hold them by address.
  using Entry = std::pair<const std::string, StepRec>;

  bool matches(const StepRec& s, const std::string& schedd, time_t dispatch) const;
  // Makes the refused steps (of schedd; null: of every daemon) idle again in
  // their old places.
  void reviveRefused(const std::string* schedd);
  // The step's daemon refused its start order.
  void refuse(Entry& e);
  void release(StepRec& s);
  // keep_place: back in line where it first arrived (given back, vacated);
  // otherwise at the end of the line.
  void makeIdle(Entry& e, time_t not_before, bool keep_place);
  // Takes the step off the lines it is on, and puts it on those its state
  // asks for; every change into or out of the idle or refused state, of the
  // hold, the cancel mark or the place in line goes between the two.
  void unlist(Entry& e);
  void relist(Entry& e);
  // Takes the step out of the book.
  void forget(std::unordered_map<std::string, StepRec>::iterator it);

  std::vector<Machine> machines_;
  std::unordered_map<std::string, int> machine_index_;
  std::unordered_map<std::string, StepRec> steps_;
  // The steps that can be placed, in arrival order.
  std::map<unsigned long long, Entry*> ready_;
  // The refused steps, by daemon.
  std::unordered_map<std::string, std::set<Entry*>> refused_;
  int idle_count_ = 0;
  std::set<std::string> closed_;        // daemons that take no starts
  std::set<std::string> refused_open_;  // daemons that refused while thought open
  unsigned long long next_seq_ = 1;
};
