/*
 * Keeps the picture of machines and steps and decides which idle step starts where. place walks
 * the ready line and moves steps to Starting with slots taken; answers and notices then make them
 * Active, Idle or Refused, or end them. The ready line, the refused sets and idle_count_ mirror
 * the step records, so a change that affects them is followed through with unlist and relist. The
 * dispatch time names one placement, which lets a late message about an earlier one be ignored.
 */
#include "StepPlacer.h"

#include <algorithm>
#include <iterator>

void StepPlacer::setMachine(const std::string& name, int slots) {
  // A negative count is taken as 0, a machine that offers no slots.
  slots = std::max(slots, 0);
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) {
    // The position is read before push_back adds the machine. Steps store these positions in
    // machines and avoid, so entries of machines_ must never be moved or removed.
    machine_index_[name] = static_cast<int>(machines_.size());
    Machine m;
    m.name = name;
    m.slots = slots;
    machines_.push_back(m);
    reviveRefused(nullptr);
    return;
  }
  Machine& m = machines_[it->second];
  // Only more slots can help a refused step. Fewer slots take nothing from placed steps: cut from
  // 4 to 2 with 3 used, freeSlots gives 0, not -1.
  if (slots > m.slots) reviveRefused(nullptr);
  m.slots = slots;
}

void StepPlacer::setMachineUp(const std::string& name, bool up) {
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) return;
  Machine& m = machines_[it->second];
  // Only the change from down to up revives refused steps; going down leaves placed steps as they
  // are.
  if (up && !m.up) reviveRefused(nullptr);
  m.up = up;
}

bool StepPlacer::machineUp(const std::string& name) const {
  auto it = machine_index_.find(name);
  return it != machine_index_.end() && machines_[it->second].up;
}

std::vector<std::string> StepPlacer::placedOn(const std::string& name) const {
  std::vector<std::string> out;
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) return out;
  for (const auto& s : steps_) {
    if (s.second.state != State::Starting && s.second.state != State::Active) continue;
    for (int m : s.second.machines)
      if (m == it->second) {
        out.push_back(s.first);
        break;
      }
  }
  // steps_ is a hash map, so the sort is what gives a steady order.
  std::sort(out.begin(), out.end());
  return out;
}

bool StepPlacer::setScheddOpen(const std::string& schedd, bool open) {
  if (!open) {
    refused_open_.erase(schedd);
    // closed_ must change before the steps are relisted, because relist consults it. Closing a
    // closed daemon returns false.
    if (!closed_.insert(schedd).second) return false;
    // Its idle steps leave the ready line.
    for (auto& e : steps_)
      if (e.second.in_ready && e.second.schedd == schedd) {
        // relist counts the step as idle again but, with the daemon closed, keeps it off the ready
        // line; its seq, and so its place, is unchanged.
        unlist(e);
        relist(e);
      }
    return true;
  }
  // A daemon thought open that refused a start may have been closed all
  // the same (a flush and a resume between two of its records): its word
  // that it runs offers its refused steps once more.
  bool refused_meanwhile = refused_open_.erase(schedd) != 0;
  bool was_closed = closed_.erase(schedd) != 0;
  if (!was_closed && !refused_meanwhile) return false;
  if (was_closed) {
    // Its idle steps that wait for nothing else come back to the line.
    for (auto& e : steps_)
      if (e.second.state == State::Idle && !e.second.in_ready && e.second.schedd == schedd) {
        unlist(e);
        relist(e);
      }
  }
  reviveRefused(&schedd);
  return true;
}

int StepPlacer::freeSlots(const std::string& name) const {
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) return 0;
  const Machine& m = machines_[it->second];
  return std::max(m.slots - m.used, 0);
}

// A repeat from the same daemon returns true and changes nothing, except that a Refused step takes
// the new node count and goes to the end of the line. An id held by another daemon is turned down.
bool StepPlacer::addStep(const std::string& id, const std::string& schedd, int nodes) {
  if (nodes < 1) return false;
  auto it = steps_.find(id);
  if (it != steps_.end()) {
    if (it->second.schedd != schedd) return false;
    if (it->second.state == State::Refused) {
      it->second.nodes = nodes;
      makeIdle(*it, 0, false);
    }
    return true;
  }
  auto& e = *steps_.emplace(id, StepRec()).first;
  e.second.schedd = schedd;
  e.second.nodes = nodes;
  makeIdle(e, 0, false);
  return true;
}

bool StepPlacer::stepState(const std::string& id, State& out) const {
  auto it = steps_.find(id);
  if (it == steps_.end()) return false;
  out = it->second.state;
  return true;
}

const std::string* StepPlacer::stepOwner(const std::string& id) const {
  auto it = steps_.find(id);
  return it == steps_.end() ? nullptr : &it->second.schedd;
}

// A step that cannot start now is passed over, not waited for. With two machines of one free slot
// each and steps A (3 nodes) and B (1 node) in line, A needs more than 2 and is skipped, and B
// takes the first machine. A max of 0 or less sets no limit.
std::vector<StepPlacer::Start> StepPlacer::place(time_t now, int max) {
  std::vector<Start> out;
  int available = 0;
  for (const Machine& m : machines_)
    if (m.canTake()) ++available;
  std::vector<int> chosen;
  for (auto it = ready_.begin(); it != ready_.end() && available > 0;) {
    if (max > 0 && static_cast<int>(out.size()) >= max) break;
    Entry& e = *it->second;
    StepRec& s = e.second;
    if (s.not_before > now || s.nodes > available) {
      ++it;
      continue;
    }
    chosen.clear();
    // The index moves on after each pick, so the nodes of one step go to different machines,
    // however many slots one has.
    for (int i = 0; i < static_cast<int>(machines_.size()) && static_cast<int>(chosen.size()) < s.nodes;
         ++i) {
      if (machines_[i].canTake() && !s.avoids(i, now)) chosen.push_back(i);
    }
    // available does not consider what this step avoids, so the choice can still fall short; no
    // slot has been taken yet and nothing needs undoing.
    if (static_cast<int>(chosen.size()) < s.nodes) {
      ++it;
      continue;
    }
    Start st;
    st.step_id = e.first;
    st.schedd = s.schedd;
    for (int i : chosen) {
      Machine& m = machines_[i];
      // A machine stops counting when its last slot goes: with 2 slots, used going from 0 to 1
      // keeps it, from 1 to 2 drops it.
      if (++m.used == m.slots) --available;
      st.machines.push_back(m.name);
    }
    s.machines = chosen;
    // Off the ready line here, where the walk stands.
    it = ready_.erase(it);
    // Cleared by hand so that unlist does not touch ready_ again; unlist still takes the step out
    // of idle_count_.
    s.in_ready = false;
    unlist(e);
    s.state = State::Starting;
    relist(e);
    // Each placement of a step gets its own dispatch time, so notices about
    // an earlier start are told apart.
    s.dispatch = std::max(now, s.dispatch + 1);
    // Two placements in the same second differ: with now at 100 and the last dispatch 100, the
    // step gets 101.
    st.dispatch_time = s.dispatch;
    out.push_back(std::move(st));
  }
  return out;
}

// Answer 1 makes the step Active; -4 returns it to its place in line, to wait until retry_after;
// every other answer refuses it.
void StepPlacer::startAnswered(const std::string& id, time_t dispatch, int answer, time_t retry_after) {
  auto it = steps_.find(id);
  if (it == steps_.end() || it->second.dispatch != dispatch) return;
  StepRec& s = it->second;
  // The daemon's reject notice about its own refusal may come before the
  // answer: the refusal still holds, or the step would be offered again.
  if (s.state == State::Idle && answer != 1 && answer != -4) {
    refuse(*it);
    return;
  }
  // A notice may have made the step Active before its answer came; nothing is left to do then.
  if (s.state != State::Starting) return;
  if (answer == 1) {
    s.state = State::Active;
    return;
  }
  // Both outcomes below leave the step without machines, so its slots go back first.
  release(s);
  if (answer == -4) {
    makeIdle(*it, retry_after, true);
    return;
  }
  refuse(*it);
}

void StepPlacer::refuse(Entry& e) {
  unlist(e);
  e.second.state = State::Refused;
  relist(e);
  // Remembered so that setScheddOpen revives the step at the daemon's next open report, even
  // though it was never marked closed here.
  if (!closed_.count(e.second.schedd)) refused_open_.insert(e.second.schedd);
}

void StepPlacer::giveBack(const std::string& id, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || it->second.state != State::Starting || it->second.dispatch != dispatch) return;
  release(it->second);
  makeIdle(*it, 0, true);
}

bool StepPlacer::matches(const StepRec& s, const std::string& schedd, time_t dispatch) const {
  // A dispatch of 0 matches any placement of the step.
  return s.schedd == schedd && (dispatch == 0 || dispatch == s.dispatch);
}

bool StepPlacer::running(const std::string& id, const std::string& schedd, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  // Neither state is on a list, so no relisting is needed. An Idle or Refused step stays as it is
  // and gives false.
  if (it->second.state == State::Starting) it->second.state = State::Active;
  return it->second.state == State::Active;
}

bool StepPlacer::ended(const std::string& id, const std::string& schedd, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  // Comes before forget, which erases the record holding the list of machines.
  release(it->second);
  forget(it);
  return true;
}

bool StepPlacer::vacated(const std::string& id, const std::string& schedd, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  StepRec& s = it->second;
  // Going through makeIdle again would reset not_before to 0 and cut short a delay already set.
  if (s.state == State::Idle) return true;
  release(s);
  makeIdle(*it, 0, true);
  return true;
}

bool StepPlacer::rejected(const std::string& id, const std::string& schedd, time_t dispatch,
                          const std::string& machine, time_t avoid_until) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  StepRec& s = it->second;
  // The delay of an idle step is carried over, so this notice can lengthen it but not shorten it.
  time_t not_before = s.state == State::Idle ? s.not_before : 0;
  auto m = machine_index_.find(machine);
  if (m == machine_index_.end()) {
    // An unknown machine has no position to avoid, so the whole step waits instead.
    not_before = std::max(not_before, avoid_until);
  } else {
    bool known = false;
    for (auto& a : s.avoid) {
      if (a.first != m->second) continue;
      // The later time wins: 500 stored and 300 reported leaves 500.
      a.second = std::max(a.second, avoid_until);
      known = true;
    }
    if (!known) s.avoid.emplace_back(m->second, avoid_until);
  }
  // A refused step stays refused: the notice goes with its daemon's refusal
  // of the start, and the step waits until something changes, not for a
  // while only.
  if (s.state == State::Idle) {
    s.not_before = not_before;
  } else if (s.state != State::Refused) {
    release(s);
    // Unlike a vacated step, a rejected one gets a new seq and goes to the end of the line.
    makeIdle(*it, not_before, false);
  }
  return true;
}

bool StepPlacer::setCancelling(const std::string& id, bool on) {
  auto it = steps_.find(id);
  if (it == steps_.end()) return false;
  // Taken off and put back around the change because relist reads the flag: an idle step being
  // cancelled still counts as idle but cannot be placed.
  unlist(*it);
  it->second.cancelling = on;
  relist(*it);
  return true;
}

bool StepPlacer::cancelling(const std::string& id) const {
  auto it = steps_.find(id);
  return it != steps_.end() && it->second.cancelling;
}

bool StepPlacer::setHeld(const std::string& id, const std::string& schedd, bool on) {
  auto it = steps_.find(id);
  if (it == steps_.end() || it->second.schedd != schedd) return false;
  unlist(*it);
  it->second.held = on;
  relist(*it);
  // Lifting a hold also offers a refused step again, at its old place.
  if (!on && it->second.state == State::Refused) makeIdle(*it, 0, true);
  return true;
}

bool StepPlacer::held(const std::string& id) const {
  auto it = steps_.find(id);
  return it != steps_.end() && it->second.held;
}

bool StepPlacer::StepRec::avoids(int machine, time_t now) const {
  // The end time itself is free: a machine avoided until 500 is skipped at 499 and usable at 500.
  for (const auto& a : avoid)
    if (a.first == machine && a.second > now) return true;
  return false;
}

std::vector<std::string> StepPlacer::forgetIdle(const std::string& schedd) {
  std::vector<std::string> gone;
  for (auto it = steps_.begin(); it != steps_.end();) {
    StepRec& s = it->second;
    if (s.schedd == schedd && (s.state == State::Idle || s.state == State::Refused)) {
      gone.push_back(it->first);
      // Taken first, because forget erases the element that it points to. Starting and Active
      // steps are kept, since they hold slots.
      auto next = std::next(it);
      forget(it);
      it = next;
    } else {
      ++it;
    }
  }
  return gone;
}

void StepPlacer::reviveRefused(const std::string* schedd) {
  // Each keeps its place in the line, so the order they come back in does
  // not matter.
  std::vector<Entry*> back;
  // The entries are copied out because makeIdle, through unlist, erases from the very sets walked
  // here. A null schedd means the steps of every daemon.
  if (schedd) {
    auto it = refused_.find(*schedd);
    if (it != refused_.end()) back.assign(it->second.begin(), it->second.end());
  } else {
    for (const auto& r : refused_) back.insert(back.end(), r.second.begin(), r.second.end());
  }
  for (Entry* e : back) makeIdle(*e, 0, true);
}

void StepPlacer::release(StepRec& s) {
  for (int i : s.machines) {
    Machine& m = machines_[i];
    if (m.used > 0) --m.used;
  }
  // With the list empty, a second release of the same step gives back nothing.
  s.machines.clear();
}

void StepPlacer::makeIdle(Entry& e, time_t not_before, bool keep_place) {
  StepRec& s = e.second;
  // Must come before seq changes, since unlist finds the step in ready_ by its old seq.
  unlist(e);
  s.state = State::Idle;
  s.not_before = not_before;
  // A seq of 0 counts as none yet, so such a step gets a number even when its place is to be kept.
  if (!keep_place || !s.seq) s.seq = next_seq_++;
  relist(e);
}

void StepPlacer::unlist(Entry& e) {
  StepRec& s = e.second;
  if (s.in_ready) {
    ready_.erase(s.seq);
    s.in_ready = false;
  }
  if (s.in_refused) {
    auto it = refused_.find(s.schedd);
    if (it != refused_.end()) {
      it->second.erase(&e);
      // Empty sets are dropped, so refused_ holds only daemons with refused steps.
      if (it->second.empty()) refused_.erase(it);
    }
    s.in_refused = false;
  }
  if (s.counted_idle) {
    --idle_count_;
    s.counted_idle = false;
  }
}

void StepPlacer::relist(Entry& e) {
  StepRec& s = e.second;
  if (s.state == State::Idle) {
    if (!s.counted_idle) {
      ++idle_count_;
      s.counted_idle = true;
    }
    // Held, cancelling and closed-daemon steps are counted above but not listed. The in_ready and
    // counted_idle flags make a repeated call change nothing.
    if (!s.in_ready && !s.held && !s.cancelling && !closed_.count(s.schedd)) {
      ready_[s.seq] = &e;
      s.in_ready = true;
    }
  }
  if (s.state == State::Refused && !s.in_refused) {
    refused_[s.schedd].insert(&e);
    s.in_refused = true;
  }
}

void StepPlacer::forget(std::unordered_map<std::string, StepRec>::iterator it) {
  // ready_ and refused_ hold pointers to the entry, so it must leave both before it is erased.
  unlist(*it);
  steps_.erase(it);
}
