#include "StepPlacer.h"

#include <algorithm>

void StepPlacer::setMachine(const std::string& name, int slots) {
  slots = std::max(slots, 0);
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) {
    machine_index_[name] = static_cast<int>(machines_.size());
    Machine m;
    m.name = name;
    m.slots = slots;
    machines_.push_back(m);
    reviveRefused(nullptr);
    return;
  }
  Machine& m = machines_[it->second];
  if (slots > m.slots) reviveRefused(nullptr);
  m.slots = slots;
}

void StepPlacer::setMachineUp(const std::string& name, bool up) {
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) return;
  Machine& m = machines_[it->second];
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
  std::sort(out.begin(), out.end());
  return out;
}

bool StepPlacer::setScheddOpen(const std::string& schedd, bool open) {
  if (!open) {
    refused_open_.erase(schedd);
    return closed_.insert(schedd).second;
  }
  // A daemon thought open that refused a start may have been closed all
  // the same (a flush and a resume between two of its records): its word
  // that it runs offers its refused steps once more.
  bool refused_meanwhile = refused_open_.erase(schedd) != 0;
  if (!closed_.erase(schedd) && !refused_meanwhile) return false;
  reviveRefused(&schedd);
  return true;
}

int StepPlacer::freeSlots(const std::string& name) const {
  auto it = machine_index_.find(name);
  if (it == machine_index_.end()) return 0;
  const Machine& m = machines_[it->second];
  return std::max(m.slots - m.used, 0);
}

bool StepPlacer::addStep(const std::string& id, const std::string& schedd, int nodes) {
  if (nodes < 1) return false;
  auto it = steps_.find(id);
  if (it != steps_.end()) {
    if (it->second.schedd != schedd) return false;
    if (it->second.state == State::Refused) {
      it->second.nodes = nodes;
      makeIdle(id, it->second, 0, false);
    }
    return true;
  }
  StepRec& s = steps_[id];
  s.schedd = schedd;
  s.nodes = nodes;
  makeIdle(id, s, 0, false);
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

std::vector<StepPlacer::Start> StepPlacer::place(time_t now, int max) {
  std::vector<Start> out;
  int available = 0;
  for (const Machine& m : machines_)
    if (m.canTake()) ++available;
  std::vector<int> chosen;
  for (auto it = idle_.begin(); it != idle_.end() && available > 0;) {
    if (max > 0 && static_cast<int>(out.size()) >= max) break;
    StepRec& s = steps_[it->second];
    if (s.cancelling || s.held || s.not_before > now || s.nodes > available || closed_.count(s.schedd)) {
      ++it;
      continue;
    }
    chosen.clear();
    for (int i = 0; i < static_cast<int>(machines_.size()) && static_cast<int>(chosen.size()) < s.nodes;
         ++i) {
      if (machines_[i].canTake() && !s.avoids(i, now)) chosen.push_back(i);
    }
    if (static_cast<int>(chosen.size()) < s.nodes) {
      ++it;
      continue;
    }
    Start st;
    st.step_id = it->second;
    st.schedd = s.schedd;
    for (int i : chosen) {
      Machine& m = machines_[i];
      if (++m.used == m.slots) --available;
      st.machines.push_back(m.name);
    }
    s.machines = chosen;
    s.state = State::Starting;
    // Each placement of a step gets its own dispatch time, so notices about
    // an earlier start are told apart.
    s.dispatch = std::max(now, s.dispatch + 1);
    st.dispatch_time = s.dispatch;
    out.push_back(std::move(st));
    it = idle_.erase(it);
  }
  return out;
}

void StepPlacer::startAnswered(const std::string& id, time_t dispatch, int answer, time_t retry_after) {
  auto it = steps_.find(id);
  if (it == steps_.end() || it->second.dispatch != dispatch) return;
  StepRec& s = it->second;
  // The daemon's reject notice about its own refusal may come before the
  // answer: the refusal still holds, or the step would be offered again.
  if (s.state == State::Idle && answer != 1 && answer != -4) {
    idle_.erase(s.seq);
    refuse(s);
    return;
  }
  if (s.state != State::Starting) return;
  if (answer == 1) {
    s.state = State::Active;
    return;
  }
  release(s);
  if (answer == -4) {
    makeIdle(id, s, retry_after, true);
    return;
  }
  refuse(s);
}

void StepPlacer::refuse(StepRec& s) {
  s.state = State::Refused;
  if (!closed_.count(s.schedd)) refused_open_.insert(s.schedd);
}

void StepPlacer::giveBack(const std::string& id, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || it->second.state != State::Starting || it->second.dispatch != dispatch) return;
  release(it->second);
  makeIdle(id, it->second, 0, true);
}

bool StepPlacer::matches(const StepRec& s, const std::string& schedd, time_t dispatch) const {
  return s.schedd == schedd && (dispatch == 0 || dispatch == s.dispatch);
}

bool StepPlacer::running(const std::string& id, const std::string& schedd, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  if (it->second.state == State::Starting) it->second.state = State::Active;
  return it->second.state == State::Active;
}

bool StepPlacer::ended(const std::string& id, const std::string& schedd, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  release(it->second);
  idle_.erase(it->second.seq);
  steps_.erase(it);
  return true;
}

bool StepPlacer::vacated(const std::string& id, const std::string& schedd, time_t dispatch) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  StepRec& s = it->second;
  if (s.state == State::Idle) return true;
  release(s);
  makeIdle(id, s, 0, true);
  return true;
}

bool StepPlacer::rejected(const std::string& id, const std::string& schedd, time_t dispatch,
                          const std::string& machine, time_t avoid_until) {
  auto it = steps_.find(id);
  if (it == steps_.end() || !matches(it->second, schedd, dispatch)) return false;
  StepRec& s = it->second;
  time_t not_before = s.state == State::Idle ? s.not_before : 0;
  auto m = machine_index_.find(machine);
  if (m == machine_index_.end()) {
    not_before = std::max(not_before, avoid_until);
  } else {
    bool known = false;
    for (auto& a : s.avoid) {
      if (a.first != m->second) continue;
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
    makeIdle(id, s, not_before, false);
  }
  return true;
}

bool StepPlacer::setCancelling(const std::string& id, bool on) {
  auto it = steps_.find(id);
  if (it == steps_.end()) return false;
  it->second.cancelling = on;
  return true;
}

bool StepPlacer::cancelling(const std::string& id) const {
  auto it = steps_.find(id);
  return it != steps_.end() && it->second.cancelling;
}

bool StepPlacer::setHeld(const std::string& id, const std::string& schedd, bool on) {
  auto it = steps_.find(id);
  if (it == steps_.end() || it->second.schedd != schedd) return false;
  it->second.held = on;
  if (!on && it->second.state == State::Refused) makeIdle(it->first, it->second, 0, true);
  return true;
}

bool StepPlacer::held(const std::string& id) const {
  auto it = steps_.find(id);
  return it != steps_.end() && it->second.held;
}

bool StepPlacer::StepRec::avoids(int machine, time_t now) const {
  for (const auto& a : avoid)
    if (a.first == machine && a.second > now) return true;
  return false;
}

std::vector<std::string> StepPlacer::forgetIdle(const std::string& schedd) {
  std::vector<std::string> gone;
  for (auto it = steps_.begin(); it != steps_.end();) {
    StepRec& s = it->second;
    if (s.schedd == schedd && (s.state == State::Idle || s.state == State::Refused)) {
      idle_.erase(s.seq);
      gone.push_back(it->first);
      it = steps_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

void StepPlacer::reviveRefused(const std::string* schedd) {
  for (auto& [id, s] : steps_)
    if (s.state == State::Refused && (!schedd || s.schedd == *schedd)) makeIdle(id, s, 0, true);
}

void StepPlacer::release(StepRec& s) {
  for (int i : s.machines) {
    Machine& m = machines_[i];
    if (m.used > 0) --m.used;
  }
  s.machines.clear();
}

void StepPlacer::makeIdle(const std::string& id, StepRec& s, time_t not_before, bool keep_place) {
  if (s.state == State::Idle && s.seq) idle_.erase(s.seq);
  s.state = State::Idle;
  s.not_before = not_before;
  if (!keep_place || !s.seq) s.seq = next_seq_++;
  idle_[s.seq] = id;
}
