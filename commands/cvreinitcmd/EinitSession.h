// EinitSession is what one run of cvreinitcmd knows of its cluster: the
// query interface opened for the configuration (once, on first use), the
// resource manager's host, and the cluster's id in the configuration
// database.
//
// becomeCVApiProcess(): 0 when the configuration is read and names a
// resource manager; -1 after OpenCommandQuery printed why not (the
// interface's error, 2512-023, or the missing resource manager). Later calls
// answer the first call's result.
// init_database(): -1 when becomeCVApiProcess fails; 1 after "DB is not
// configured for Corvan." (the master configuration file names no CorvaDB)
// or "Failed to initialize database." (no connection); 0 when the process's
// connection pool is open, local_cluster_id then being the cluster's id
// (-1 when the database has no row for the cluster).
// The interface is closed when the session goes. Not thread-safe; one
// session per process.
#pragma once

#include "api/query/QueryApi.h"
#include "util/String.h"

class CvCoEfficients;
class ResourceManagerApiProcess;

class EinitSession {
 public:
  EinitSession() = default;
  EinitSession(const EinitSession&) = delete;
  EinitSession& operator=(const EinitSession&) = delete;
  ~EinitSession();

  int becomeCVApiProcess();
  int init_database();

  ResourceManagerApiProcess* api_process = nullptr;
  string ResourceManager;
  int local_cluster_id = -1;

 private:
  cvr_resmgr_handle_t handle_ = nullptr;
  bool tried_ = false;
  int api_rc_ = -1;
};

// The database side of -l and -m, on the process's connection pool.
// load_coeffs_into_db(cluster_id, set): replaces the cluster's rows of
// TCVR_EnergyCoEfficients with one row per frequency of set in one
// transaction (all or nothing); 0 when committed, 1 on any failure (printed)
// or when set is empty or cluster_id is below 1.
// read_coeffs_from_db(cluster_id, set): appends the cluster's rows to set
// (in frequency order); 0, or 1 on failure (printed) and for a cluster_id
// below 1.
int load_coeffs_into_db(int cluster_id, const CvCoEfficients& set);
int read_coeffs_from_db(int cluster_id, CvCoEfficients& set);
