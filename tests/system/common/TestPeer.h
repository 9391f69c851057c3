// TestPeer<Derived>: the frame of an in-process peer that plays one of the
// system's programs in a system test: one instance of Derived at a time,
// reachable from its inbound transactions through self(); its listeners
// and connections are stopped when it goes. Derived registers its commands
// in the table made by initialize() and opens its listeners.
#pragma once

#include "fwork/CvNetProcess.h"

template <class Derived>
class TestPeer : public CvNetProcess {
 public:
  TestPeer() { self() = static_cast<Derived*>(this); }
  ~TestPeer() override {
    closeListeners();
    stopConnections(10000);
    self() = nullptr;
  }

 protected:
  static Derived*& self() {
    static Derived* p = nullptr;
    return p;
  }
};
