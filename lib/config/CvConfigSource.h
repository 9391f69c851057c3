// CvConfigSource is the base of a program's configuration object, the one
// that owns the machine's configuration segment or reads it: the hooks of
// the configuration's life (write or print the configuration, remove the
// machine's segments, signal its master, the multicluster records). Every
// default does nothing and answers 0, which is what a reader of the segment
// needs; the configurator's object overrides them. A program starts the
// configurator with CvConfig::runConfigurator, which the configurator
// itself never calls.
// The stanza classes keep their own base (CvConfig).
// Thread safety: that of the derived object; the defaults touch nothing.
#pragma once

#include <sys/types.h>

class CvCluster;
class CvShmConfig;
struct _record_list;

class CvConfigSource {
 public:
  virtual ~CvConfigSource() = default;

  // Writes the configuration (kind CV_MaxType) or prints one kind of it.
  virtual int read(int /*kind*/) { return 0; }
  // Removes the machine's configuration segments but the one of stick_key,
  // counting what was removed into the counters given.
  virtual int deleteShm(key_t /*stick_key*/, int* /*rm_sem_cnt*/, int* /*rm_shm_cnt*/) { return 0; }
  // Signals the machine's master.
  virtual int updateShm() { return 0; }
  virtual void displayConfStanza(int /*kind*/) {}
  // The multicluster objects from the cluster and its records, or from a
  // segment.
  virtual void processRivido(CvCluster*, _record_list*) {}
  virtual void processRivido(CvShmConfig*, CvCluster*) {}
};
