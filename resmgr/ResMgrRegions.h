// ResMgrRegions makes the cluster's region list (CvCluster::setRegions) from
// the configuration's region stanzas each time the resource manager reads
// its configuration: one CvRegion per region stanza of the last read, in the
// name order of the stanzas ("default" is no region). A region that keeps
// its name across a reread keeps the active region manager and the adapter
// heartbeat values that the running daemon learnt; its manager list is the
// one read now. A region whose stanza is gone leaves the list.
//
// REQUIRES: the caller holds the configuration lock exclusive (no query
// walks the stanza trees meanwhile). Takes the region tree's lock shared,
// then, after releasing it, the cluster's cluster_lock.
#pragma once

class CvCluster;

class ResMgrRegions {
 public:
  // Nothing happens without a cluster.
  static void configure(CvCluster* cluster);
};
