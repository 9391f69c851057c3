// VirtualSpaces is the sequence of virtual spaces that a planner steps
// through: points in the future (systemTimeAtVirtualSpace) at which it asks
// whether a machine's resources still suffice. Every ResourceAmount built on
// one VirtualSpaces reads the same map from a virtual space to the slot that
// holds its value (vs_map), the virtual space now being looked at
// (currentVirtualSpace) and the last one the work being placed reaches
// (lastInterferingVirtualSpace).
//
// A plain record: its owner fills it and keeps it alive for as long as any
// amount built on it. Not thread-safe; the owner's lock guards it together
// with the amounts.
#pragma once

#include "util/SimpleVector.h"

struct VirtualSpaces {
  // Never routed, so the plain vector: the routing knows no long elements.
  SimpleVector<long> systemTimeAtVirtualSpace;
  Vector<int> vs_map;
  Vector<int> free_vs_map_addr;
  int currentVirtualSpace = 0;
  int lastInterferingVirtualSpace = 0;
  int numberVirtualSpaces = 0;

  // The slot of virtual space v: vs_map[v], or slot 0 for a virtual space
  // the map does not reach (the map itself never grows on a read).
  int slot(int v) const {
    if (v < 0 || v >= vs_map.size()) return 0;
    return const_cast<Vector<int>&>(vs_map)[v];
  }
};
