// StartdRunpolicyMerge makes the local machine's run policy (CvRunpolicy)
// from a reading of the configuration, and after a re-read merges the
// policy of the reading before into the new one (StartdMachine::
// setCurrentRunpolicy, in the hold of the record lock that makes it current).
//
// The policy of a reading: the machine's max_starters as its maximum
// starters (no data-staging starters on this node), PRESTARTED_STARTERS as
// the reading corrects it, the START, SUSPEND, CONTINUE, VACATE and KILL
// texts of the cluster configuration, and one run class for each class
// stanza of the reading (and the default class), each with the machine's
// maximum starters as its maximum.
//
// The merge: the new policy takes over the starters in use, the class
// flags RunclassDrain, the classes' starters in use and running steps; a
// class whose new maximum is below the starters its steps use drains
// partially (RunclassDrainPartially); a class gone from the configuration
// whose steps still run stays, RunclassDefunct with maximum 0; the others
// go with the old policy, which is detached.
//
// Thread safety: stateless. build() touches only the new policy; merge()
// REQUIRES the record lock of the machine whose policy it merges.
#pragma once

#include <vector>

#include "config/CvMachine.h"
#include "config/CvRunpolicy.h"
#include "util/String.h"

class CvCluster;

class StartdRunpolicyMerge {
 public:
  // A new policy for m (one reference for the caller) from this reading
  // of the configuration (cluster c may be null: no expressions).
  // REQUIRES: m's record lock (its configured values are read).
  static CvRunpolicy* build(CvMachine& m, CvCluster* c);
  // The run classes a machine may run at this reading: every class stanza
  // the last read found, and the default class, in name order.
  static std::vector<string> configuredClasses();
  // Merges now's previous policy into now and detaches it; nothing when
  // now has none. REQUIRES: the machine's record lock.
  static void merge(CvRunpolicy& now);
};
