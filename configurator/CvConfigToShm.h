// CvConfigToShm is the configurator's configuration object: it chooses the
// key of this machine's configuration segment, makes or re-uses the
// segment, tells whether it is current, reads the configuration from its
// source, encodes the stanza lists and writes them into the segment
// (CvShmConfig.h documents the layout), removes the machine's configuration
// segments and signals the machine's master.
//
// Sources (the master configuration file says which): the configuration
// database (CorvaDB: the pool is opened, the schema checked, the local
// cluster's stanzas read), files (the cluster configuration file the
// master file names), or configuration servers (CorvaConfigServers, the
// raw configuration exchange). A segment filled from files is current when
// its statistics (the stamps of the master and the cluster configuration
// file) equal the files' now; a segment filled from the database or a
// server is never current (neither keeps a stamp of its last change), its
// configuration is fetched every run.
//
// Failures: read, deleteShm and the raw-exchange forwards throw a CvError*
// (the caller deletes it); read ends the process with 1 when the database
// connection pool cannot be made. A segment held is always detached and its
// semaphore released before an error leaves read.
// It is the program's configuration object (CvConfigSource): the hooks a
// reader leaves at their defaults are the configurator's work here.
// Thread safety: none; the configurator is single-threaded.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "config/CvConfigSource.h"
#include "config/CvMasterConfig.h"
#include "util/String.h"

class CvConfigStats;
class CvShmConfig;

class CvConfigToShm : public CvConfigSource {
 public:
  CvConfigToShm();
  ~CvConfigToShm() override;

  // The master configuration data: read from the file CORVA_CONFIG (see
  // SecureEnv.h) or /etc/Corva.cfg names. False, with the reason printed
  // under the trace category, when it cannot be read.
  bool obtainMasterConfig();
  const CvMasterConfig* master() const { return master_.get(); }
  void dropMasterConfig() { master_.reset(); }
  string masterFilePath() const;

  // The refresh job: kind CV_MaxType writes the segment, another kind
  // prints its stanzas. Answers 0.
  int read(int kind) override;
  // Removes every configuration segment of the machine but the one of
  // stick_key (0: none kept), counting what was removed. Answers 0.
  int deleteShm(key_t stick_key, int* rm_sem_cnt, int* rm_shm_cnt) override;
  // Signals the running master by the update keyword; without a master,
  // the segments are removed. Answers 0, or 1 for an unknown keyword or a
  // signal that could not be sent.
  int updateShm() override;
  // The stanzas of kind, printed on standard output.
  void displayConfStanza(int kind) override;
  // The segment's buffers with the route flag 0xDA000000 | code: lists 0
  // to 5, then the machine, adapter and region stanzas and the fields the
  // files gave (throws).
  void prepareShmBuffers(int code);
  // Statistics, the segment's buffers, then mode 0744. Answers 0, or throws
  // a CvError* that says why: when nothing could be written the segment
  // keeps what it held; a write that stopped part-way leaves it unpublished
  // (0700); a mode that cannot be set is a failure too.
  int copyToSharedSegment(CvConfigStats* stats, CvShmConfig* shm);
  // Replaces the key line of master_file (ShmKeyLine.h). Answers 0 or -1.
  int saveShmKey(int key, const string& master_file);
  void clearDatumList() { datum_list.assign(datum_list.size(), std::string()); }

  // The raw exchange (RawConfigExchange.h).
  int getRawConfigFromServer();
  int prepareRawConfigBuffers();
  // The host leaves the registered hosts (database or configuration server).
  void deregisterLocalHost();

  // The configuration files: the master file again, then the cluster
  // configuration file it names (throws).
  void getRawConfigFromFiles();
  // The local cluster's stanzas in the configuration database (filled by
  // cvrconfig -i), read in one transaction through the process's pool and
  // applied as the parser applies a file's. Answers the cluster's id in
  // the database; throws a CvError* when there is no connection, no such
  // cluster, a read fails or a value is of the wrong kind (nothing is
  // applied then). REQUIRES: the pool is open (read opens it).
  int getRawConfigFromDB();

  // The key the machine's segment is looked for under first.
  key_t firstKey();
  // Makes the cluster stanzas of the machine's published segment (under
  // firstKey) the process's, the "default" one the local cluster; false
  // when there is no such segment or it does not decode.
  bool readClusterFromSegment();

  std::vector<std::string> datum_list;

 private:
  std::unique_ptr<CvMasterConfig> master_;
  string master_path_;
};
