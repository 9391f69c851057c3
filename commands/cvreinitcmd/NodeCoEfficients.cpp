/*
 * Keeps a list of distinct coefficient sets and a list of machines that refer to them by number.
 * addMachine fills both; the query and trace methods walk them, numbering the sets from 1.
 */
#include "NodeCoEfficients.h"

#include "util/Debug.h"

int NodeCoEfficients::addMachine(const std::string& name, const CvCoEfficients& set) {
  for (auto it = machines_.begin(); it != machines_.end(); ++it) {
    if (it->name == name) {
      // The set it leaves is kept even with no machine in it, so the numbers of the other sets do
      // not shift.
      machines_.erase(it);
      break;
    }
  }
  int number = 0;
  // A number of 0 means no match yet; index 0 becomes set 1, and the first match ends the search.
  for (size_t i = 0; i < sets_.size() && number == 0; ++i)
    if (sets_[i]->matches(set, false)) number = static_cast<int>(i) + 1;
  if (number == 0) {
    auto copy = std::make_unique<CvCoEfficients>();
    copy->assign(set);
    sets_.push_back(std::move(copy));
    number = static_cast<int>(sets_.size());
  }
  machines_.push_back({name, number});
  return number;
}

void NodeCoEfficients::getMachNames(int set_number, std::vector<std::string>& names) const {
  for (const Entry& e : machines_)
    if (e.set_number == set_number) names.push_back(e.name);
}

int NodeCoEfficients::MachNumOfNodeSet(int set_number) const {
  int n = 0;
  for (const Entry& e : machines_) n += e.set_number == set_number;
  return n;
}

void NodeCoEfficients::displayNodeCoEfficients(bool detail) const {
  dprintfx(D_FULLDEBUG, "=== Dump all coefficients data ===\n");
  for (int n = 1; n <= setCount(); ++n) {
    dprintfx(D_FULLDEBUG, "[%d] the number of nodes = %d\n", n, MachNumOfNodeSet(n));
    std::vector<std::string> names;
    getMachNames(n, names);
    for (const std::string& name : names) dprintfx(D_FULLDEBUG, "    %s\n", name.c_str());
    set(n).displayCoEfficients(detail ? 1 : 0);
  }
}
