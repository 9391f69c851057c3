#include "config/ChangeBits.h"

ChangeBits::ChangeBits(CV_Specification origin, CV_Specification max)
    : specOrigin(origin), specMax(max), _size(max - origin - 1 > 0 ? max - origin - 1 : 0) {
  _changebits.assign(static_cast<size_t>(_size), false);
}

ChangeBits::ChangeBits(const ChangeBits& other) : specOrigin(other.specOrigin), specMax(other.specMax) {
  std::lock_guard<std::mutex> g(other._lock);
  _changebits = other._changebits;
  _size = other._size;
}

ChangeBits& ChangeBits::operator=(const ChangeBits& other) {
  if (this == &other) return *this;
  std::vector<bool> bits;
  {
    std::lock_guard<std::mutex> g(other._lock);
    bits = other._changebits;
  }
  std::lock_guard<std::mutex> g(_lock);
  specOrigin = other.specOrigin;
  specMax = other.specMax;
  _changebits.swap(bits);
  _size = static_cast<int>(_changebits.size());
  return *this;
}

int ChangeBits::bit(CV_Specification s) const {
  long b = static_cast<long>(s) - specOrigin - 1;
  return (b >= 0 && b < _size) ? static_cast<int>(b) : -1;
}

void ChangeBits::setChangeBit(CV_Specification s) {
  int b = bit(s);
  std::lock_guard<std::mutex> g(_lock);
  if (b >= 0) _changebits[b] = true;
}

void ChangeBits::resetChangeBit(CV_Specification s) {
  int b = bit(s);
  std::lock_guard<std::mutex> g(_lock);
  if (b >= 0) _changebits[b] = false;
}

int ChangeBits::isChangeBitSet(CV_Specification s) const {
  int b = bit(s);
  std::lock_guard<std::mutex> g(_lock);
  return b >= 0 && _changebits[b] ? 1 : 0;
}

void ChangeBits::setAllChangeBits() {
  std::lock_guard<std::mutex> g(_lock);
  _changebits.assign(static_cast<size_t>(_size), true);
}

void ChangeBits::resetAllChangeBits() {
  std::lock_guard<std::mutex> g(_lock);
  _changebits.assign(static_cast<size_t>(_size), false);
}

int ChangeBits::anyChangeBitSet() const {
  std::lock_guard<std::mutex> g(_lock);
  for (bool b : _changebits)
    if (b) return 1;
  return 0;
}

std::vector<CV_Specification> ChangeBits::changedSpecifications() const {
  std::vector<CV_Specification> out;
  std::lock_guard<std::mutex> g(_lock);
  for (int b = 0; b < _size; ++b)
    if (_changebits[b]) out.push_back(specification(b));
  return out;
}

string& ChangeBits::changedNames(string& out) const {
  out = "";
  for (CV_Specification s : changedSpecifications()) {
    out += specification_name(s);
    out += ' ';
  }
  return out;
}

void ChangeBits::displayChangeBits(DebugFlags flags) const {
  string names;
  changedNames(names);
  dprintfx(flags, "%s\n", names.c_str());
}
