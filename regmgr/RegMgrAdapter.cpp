/*
 * Builds the region manager's record of one interface and counts the references on it. The
 * constructor copies the adapter data and takes a reference on the machine, so the record stays
 * usable apart from the interface it was made from; rel_ref deletes it at zero.
 */
#include "RegMgrAdapter.h"

#include <cstdlib>

#include "RegMgrMachine.h"
#include "net/Subnet.h"
#include "util/Debug.h"

RegMgrAdapter::RegMgrAdapter(const CvAdapter& interface, RegMgrMachine* m, SocketFamily family)
    : lock(1, 0, Semaphore::SEM_DEFAULT),
      family_(family),
      machine_(m, "RegMgrAdapter::RegMgrAdapter"),
      _lastHeartbeatTime(time(nullptr)) {
  name = interface.adapterName();
  mutableValues().copyFrom(interface.values());
}

RegMgrAdapter::~RegMgrAdapter() = default;

string RegMgrAdapter::subnet() const {
  return subnetText(address().c_str(), netmask().c_str(), family_);
}

int RegMgrAdapter::get_ref(const char* label) {
  int n = ++ref_count_;
  dprintfx(D_REFCOUNT, "+REF(RegMgrAdapter): %s: count incremented to %d, label %s.\n", address().c_str(), n,
           label ? label : "NULL");
  return n;
}

int RegMgrAdapter::rel_ref(const char* label) {
  // The trace comes after the record may be gone.
  string who = address();
  // From here only the locals n and who are used: with two holders releasing at once, the one that
  // sees 1 may trace after the other has deleted the record.
  int n = --ref_count_;
  if (n < 0) {
    dprintfx(D_ALWAYS, "-REF(RegMgrAdapter): %s: count decremented below zero (%d), label %s.\n", who.c_str(),
             n, label ? label : "NULL");
    abort();
  }
  if (n == 0) delete this;
  dprintfx(D_REFCOUNT, "-REF(RegMgrAdapter): %s: count decremented to %d, label %s.\n", who.c_str(), n,
           label ? label : "NULL");
  return n;
}
