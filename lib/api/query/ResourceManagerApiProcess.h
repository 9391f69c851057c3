// ResourceManagerApiProcess is the query interface's process object: what a
// command process knows of the cluster it queries once cvr_init_resmgr has
// read the configuration (the local cluster stanza, CvConfig::this_cluster),
// and which resource manager its last query connection used.
//
// theResourceManagerApiProcess points to the one object while the interface
// is open (cvr_init_resmgr sets it, cvr_free_resmgr deletes it and sets it to
// NULL). The command process's configuration object is the local cluster
// stanza: config() is CvConfig::this_cluster, NULL when the configuration
// gave no cluster.
//
// Not thread-safe: the commands are single-threaded.
#pragma once

#include "util/String.h"

class CvCluster;

class ResourceManagerApiProcess {
 public:
  ResourceManagerApiProcess() = default;
  ResourceManagerApiProcess(const ResourceManagerApiProcess&) = delete;
  ResourceManagerApiProcess& operator=(const ResourceManagerApiProcess&) = delete;

  static ResourceManagerApiProcess* theResourceManagerApiProcess;

  // The local cluster stanza (no reference for the caller), NULL when the
  // configuration has none.
  CvCluster* config() const;

  // The host of the resource manager the last query went to: the one that
  // answered it, or, when the query failed, the one whose failure the error
  // tells (the first of the list when none could be reached); empty before
  // the first query.
  const string& get_resource_manager() const { return resource_manager_; }
  void set_resource_manager(const string& host) { resource_manager_ = host; }

 private:
  string resource_manager_;
};
