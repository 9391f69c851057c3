// ResourceAmount<T> is a countable resource of a machine part (a core's
// CPUs, for instance): its real amount, its value in each virtual space of
// the shared VirtualSpaces, and the requirement of the work being placed.
// Its connotation says what the numbers count: FREE_CONNOTATION, what is
// left (a value fits while value - required >= limit, the worst of two
// values is the smaller), or USED_CONNOTATION, what is taken (value +
// required <= limit, the worst is the larger).
//
// The value of virtual space v lives in amountResolved at slot
// vs.vs_map[v]. A read of a slot that is negative or beyond the vector's
// capacity reads slot 0, and a slot never written reads 0; a write grows
// the vector to hold the slot, and the slots it skips read 0.
//
// The amount keeps a reference to the VirtualSpaces it was built on, which
// must outlive it; assignment copies the numbers, never that reference. The
// machine code reaches it through its virtual operations only; the class
// has no virtual destructor, so it is never deleted through a pointer to a
// base. Not thread-safe: the machine's lock guards it with its virtual
// spaces. Built for int.
#pragma once

#include "config/VirtualSpaces.h"
#include "util/SimpleVector.h"
#include "util/String.h"

enum _amount_connotation { FREE_CONNOTATION = 0, USED_CONNOTATION = 1 };

template <class T>
class ResourceAmount {
 public:
  explicit ResourceAmount(VirtualSpaces& spaces)
      : vs(spaces), amountReal(), amountRequirement(), amountConnotation(FREE_CONNOTATION) {}
  ResourceAmount(const ResourceAmount& other)
      : vs(other.vs),
        amountReal(other.amountReal),
        amountResolved(other.amountResolved),
        amountRequirement(other.amountRequirement),
        amountConnotation(other.amountConnotation) {}

  virtual ResourceAmount& operator=(const ResourceAmount& other) {
    if (&other == this) return *this;
    amountReal = other.amountReal;
    amountResolved = other.amountResolved;
    amountRequirement = other.amountRequirement;
    amountConnotation = other.amountConnotation;
    return *this;
  }

  // "cVS:<current> Real:<real> Req:<requirement>", then " V<slot>:<value>"
  // for every virtual space in order.
  virtual operator string() const {
    string s("cVS:");
    s += vs.currentVirtualSpace;
    s += " Real:";
    s += string(static_cast<long long>(amountReal));
    s += " Req:";
    s += string(static_cast<long long>(amountRequirement));
    for (int i = 0; i < vs.numberVirtualSpaces; i++) {
      int slot = vs.slot(i);
      s += " V";
      s += slot;
      s += ":";
      s += string(static_cast<long long>(readSlot(slot)));
    }
    return s;
  }

  virtual int testVirtual(const T& required, const T& limit) const {
    int interrupted;
    return testVirtual(required, limit, interrupted);
  }
  // 1 when the requirement fits in every virtual space from the current to
  // the last interfering one, the value of each being the worst met so far;
  // else 0 with interrupted = the first virtual space where it did not fit.
  // interrupted is -1 on a fit.
  virtual int testVirtual(const T& required, const T& limit, int& interrupted) const {
    interrupted = -1;
    int current = vs.currentVirtualSpace;
    int last = vs.lastInterferingVirtualSpace;
    T v = getVirtual(current);
    if (!fits(v, required, limit)) {
      interrupted = current;
      return 0;
    }
    for (int i = current + 1; i <= last; i++) {
      v = boundByAmountConnotation(v, getVirtual(i));
      if (!fits(v, required, limit)) {
        interrupted = i;
        return 0;
      }
    }
    return 1;
  }

  virtual const T& getReal() const { return amountReal; }
  virtual T getVirtual() const {
    int current = vs.currentVirtualSpace;
    int last = vs.lastInterferingVirtualSpace;
    if (current == last) return getVirtual(current);
    return getVirtual(current, last);
  }
  virtual T getVirtual(int v) const { return readSlot(vs.slot(v)); }
  // The worst value of the virtual spaces from to to.
  virtual T getVirtual(int from, int to) const {
    T r = getVirtual(from);
    for (int i = from + 1; i <= to; i++) r = boundByAmountConnotation(r, getVirtual(i));
    return r;
  }
  virtual T getBoundedAmountRequirement() const { return amountRequirement < T() ? T() : amountRequirement; }
  virtual const T& getAmountRequirement() const { return amountRequirement; }

  virtual void increaseReal(const T& d) { increaseReal(d, vs.lastInterferingVirtualSpace); }
  virtual void increaseReal(const T& d, int last) {
    amountReal += d;
    for (int i = 0; i <= last; i++) writeSpace(i, getVirtual(i) + d);
  }
  virtual void decreaseReal(const T& d) { decreaseReal(d, vs.lastInterferingVirtualSpace); }
  virtual void decreaseReal(const T& d, int last) {
    amountReal -= d;
    for (int i = 0; i <= last; i++) writeSpace(i, getVirtual(i) - d);
  }
  virtual void setReal(const T& a) { setReal(a, vs.lastInterferingVirtualSpace); }
  virtual void setReal(const T& a, int last) {
    amountReal = a;
    for (int i = 0; i <= last; i++) writeSpace(i, a);
  }

  virtual void increaseVirtual(const T& d) {
    increaseVirtual(d, vs.currentVirtualSpace, vs.lastInterferingVirtualSpace);
  }
  virtual void increaseVirtual(const T& d, int from, int to) {
    for (int i = from; i <= to; i++) writeSpace(i, getVirtual(i) + d);
  }
  virtual void decreaseVirtual(const T& d) {
    decreaseVirtual(d, vs.currentVirtualSpace, vs.lastInterferingVirtualSpace);
  }
  virtual void decreaseVirtual(const T& d, int from, int to) {
    for (int i = from; i <= to; i++) writeSpace(i, getVirtual(i) - d);
  }
  // Virtual space v takes the value of v - 1, or the real amount for v 0.
  virtual void resetVirtual(int v) { writeSpace(v, v == 0 ? amountReal : getVirtual(v - 1)); }

  // "Resources" here are what is available: raising the resources of a used
  // amount lowers the amount used. The bounded requirement is applied.
  virtual void increaseVirtualResourcesByRequirements() {
    if (amountConnotation == FREE_CONNOTATION)
      increaseVirtual(getBoundedAmountRequirement());
    else
      decreaseVirtual(getBoundedAmountRequirement());
  }
  virtual void decreaseVirtualResourcesByRequirements() {
    if (amountConnotation == FREE_CONNOTATION)
      decreaseVirtual(getBoundedAmountRequirement());
    else
      increaseVirtual(getBoundedAmountRequirement());
  }
  virtual void increaseRealResourcesByRequirements() {
    if (amountConnotation == FREE_CONNOTATION)
      increaseReal(getBoundedAmountRequirement());
    else
      decreaseReal(getBoundedAmountRequirement());
  }
  virtual void decreaseRealResourcesByRequirements() {
    if (amountConnotation == FREE_CONNOTATION)
      decreaseReal(getBoundedAmountRequirement());
    else
      increaseReal(getBoundedAmountRequirement());
  }

  virtual void resetRequirement() { amountRequirement = T(); }
  virtual void increaseRequirement(const T& d) { amountRequirement += d; }
  virtual void decreaseRequirement(const T& d) { amountRequirement -= d; }
  virtual void setAmountConnotation(_amount_connotation c) { amountConnotation = c; }
  // The worse of two values: the smaller when free, the larger when used.
  virtual T boundByAmountConnotation(const T& a, const T& b) const {
    if (amountConnotation == FREE_CONNOTATION) return b < a ? b : a;
    return a < b ? b : a;
  }

  VirtualSpaces& vs;
  T amountReal;
  Vector<T> amountResolved;
  T amountRequirement;
  _amount_connotation amountConnotation;

 private:
  bool fits(const T& value, const T& required, const T& limit) const {
    if (amountConnotation == FREE_CONNOTATION) return !(value - required < limit);
    return !(limit < value + required);
  }
  T readSlot(int slot) const {
    if (slot < 0 || slot >= amountResolved.capacity()) slot = 0;
    if (slot >= amountResolved.size()) return T();
    return const_cast<Vector<T>&>(amountResolved)[slot];
  }
  void writeSpace(int v, const T& value) {
    int slot = vs.slot(v);
    // A negative slot is slot 0, as the vector's own access has it; the
    // slots a growth skips are given a value, so that no read finds one
    // that was never set.
    if (slot < 0) slot = 0;
    for (int i = amountResolved.size(); i < slot; i++) amountResolved[i] = T();
    amountResolved[slot] = value;
  }
};
