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
  TestPeer() { instance() = this; }
  ~TestPeer() override {
    // Transactions that are still running find no peer from here on.
    instance() = nullptr;
    closeListeners();
    stopConnections(10000);
  }

 protected:
  // Null when no peer is up. Converted on each call: the constructor above
  // runs before Derived exists, so it cannot hold a Derived* yet.
  static Derived* self() { return static_cast<Derived*>(instance()); }

 private:
  static TestPeer*& instance() {
    static TestPeer* p = nullptr;
    return p;
  }
};
