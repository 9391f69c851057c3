// CvConfig is the base of the configuration stanza classes (class, cluster,
// machine, machine group, adapter, multicluster partner) and of each
// process's own configuration object. Besides the hooks' defaults it keeps
// the process-wide stanza model that the configuration reader fills:
//
// - Stanzas by kind (a CV_Type code) and name, one tree per kind in name
//   order, each with its own read/write lock ("CvClass", "CvCluster",
//   "CvGroup", "CvUser", "CvAdapter"); machines are the machine registry's
//   (Machine::get_machine) and machine groups CvMachineGroup's. A kind's
//   default stanza is the one named "default". A machine is a stanza only
//   once add_stanza made (or took) it as one; a record the registry made for
//   a peer is not found as a stanza.
// - find_stanza(name, kind): the stanza, with one reference the caller
//   releases (rel_ref), or null when there is none. get_stanza(name, kind):
//   the same, falling back to the kind's default stanza; null when neither
//   exists. add_stanza(name, kind): the existing stanza of that name or a new
//   one of the kind's class; the tree keeps the only reference (the caller
//   takes its own to keep it past a reset); null for a kind without a class.
// - this_cluster: the local cluster stanza (one reference held, see
//   set_this_cluster); global_config_count counts configuration reads and
//   isCurrent() compares an object's count with it under "config_count_lock".
//
// Thread-safe: tree operations take the kind's lock (traced); initialize()
// must not race with users of the stanzas it drops (callers hold the
// process's Configuration lock exclusively).
#pragma once

#include <sys/types.h>

#include <atomic>

#include "config/ConfigContext.h"
#include "thread/BTreePath.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class CvCluster;
class CvConfigStats;
class CvMasterConfig;
class CvMCluster;
class CvShmConfig;

// Stanza kinds and string-list types the model adds to the type codes.
constexpr int CV_FeatureType = 4;

class CvConfig : public ConfigContext {
 public:
  explicit CvConfig(const FieldTable& table);
  // Releases the references of the multicluster vector.
  ~CvConfig() override;

  const char* type_name() const override { return "CvConfig"; }
  using ConfigContext::type_name;

  // Runs do_insert, then releases value (also when do_insert fails).
  int insert(CV_Specification id, Element* value) override;
  // The name, then the values of the kind's default stanza (when there is
  // one and it is not this object).
  int init(const string& new_name) override;
  // Nonzero when the kind's default stanza exists.
  int default_is_initialized() override;

  virtual void deleteShm() {}
  virtual void updateShm() {}
  virtual void displayConfStanza(int) {}
  virtual void clearSubstanzas() {}
  // Nonzero when this object was read by the current configuration read.
  virtual int isCurrent();
  // Nonzero when someone besides its owner holds the object.
  virtual int inUse() { return display_ref() > 1; }
  // 1 at once for a hybrid kind; else 0 without a default stanza; else
  // init(name) and 1.
  virtual int reInit();
  virtual int merge(CvConfig*) { return 1; }
  virtual int isUptoDate() { return 0; }
  // The object's own multicluster vector (not a copy); each entry holds one
  // reference, released when this object goes.
  SimpleVector<CvMCluster*>& getMClusterVector() { return mcluster_vector_; }
  virtual Context* select_substanza_list(int) { return nullptr; }

  int get_config_count();
  void set_config_count(int n);

  // Process-wide configuration state.
  static std::atomic<int> global_config_count;
  static CvCluster* this_cluster;
  // Makes c the local cluster (taking a reference) and releases the old one.
  static void set_this_cluster(CvCluster* c);
  // Logs (D_FULLDEBUG) the shape of the scheduling daemon's job, step and
  // reservation trees: the node width and the split and merge fills.
  static void print_SCHEDD_btree_info();

  static CvConfig* find_stanza(const string& name, int kind);
  static CvConfig* get_stanza(const string& name, int kind);
  static CvConfig* add_stanza(const string& name, int kind);
  // A new object of the kind's stanza class named name, in no tree and not
  // in the machine registry (a plain CvMachine for machines, a
  // CvMachineGroup for machine groups), with no reference yet: hold it
  // through a Ref. Null for a kind without a class. For decoding into an
  // object of a read's own before the tables are touched.
  static CvConfig* new_stanza(const string& name, int kind);
  // The name-ordered tree of a stanza kind with its lock (walk it under the
  // lock, each reader with its own level vector); null for machines, machine
  // groups and unknown kinds.
  static BTreePath<CvConfig, string>* select_tree(int kind);
  // Makes make the class of a stanza kind (a new kind gets the lock label).
  static void register_stanza_kind(int kind, CvConfig* (*make)(), const char* label);
  // Drops every stanza of the trees and the local cluster.
  static void initialize();
  // Adds the missing default stanza of every kind that has a class, the
  // default machine and the default machine group.
  static void initialize_default();
  // Kinds whose stanzas are not re-initialised from a default (none here).
  static int isHybrid(int type);

  // Registers the strings of e (a string or an array of strings) as names of
  // the given type (CV_FeatureType: the configuration's features); answers
  // how many were new.
  static int add_stringlist(Element* e, int type);
  // Appends the strings of e to list; 0 when e holds none.
  static int insert_stringlist(Element* e, Vector<string>& list);
  // The registered names of a type, in order of registration.
  static Vector<string> stringlist(int type);

  // The key of this machine's configuration segment for try n (1 to 255):
  // ftok of the master configuration file (path(), or the path given) with
  // the low byte of n; when the file cannot be used, 0x43560000 + n. Never
  // IPC_PRIVATE.
  static key_t generateShmKey(int n);
  static key_t generateShmKey(int n, const string& master_file);
  // The key a machine's configuration segment is looked for under first,
  // the same for its writer and its readers: the master file's
  // CorvaConfigShmKey; for key 0, shm_key_env (the CORVA_SHM_KEY value the
  // caller read, null when unset) when it reads as a number other than 0;
  // otherwise generateShmKey(1) of the master file.
  static key_t firstShmKey(const CvMasterConfig& master, const char* shm_key_env);
  // Nonzero when the configuration segment of handle (attached) is current:
  // published (mode 0744), its content complete and its configuration
  // statistics equal to now's.
  static int isUpToDate(CvShmConfig& handle, const CvConfigStats& now);

  // Runs the configurator program (the master configuration file's
  // CorvaConfigurator) with no options, from an argument vector without a
  // shell, so that this machine's configuration segment holds what the
  // configuration source holds now; waits for it at most wait_ms
  // milliseconds. The program inherits the caller's environment (so the same
  // master configuration file), reads nothing and writes its standard output
  // and error into output (the first kConfiguratorOutputLimit bytes).
  // Answers the program's exit status (0: the segment is current), 128 + the
  // signal that ended it, -1 when it could not be started, -2 when it did
  // not end in time (it is then killed and reaped). A failure is logged with
  // the program, the result and its output; the caller then reads whatever
  // segment is published.
  // REQUIRES: the process manager (ProcessQueuedInterrupt::process_manager)
  // is installed; without it the answer is -1. Blocks the calling thread,
  // which gives the thread control up while it waits for the program.
  static int runConfigurator(const string& program, string& output, int wait_ms = kConfiguratorWaitMs);
  static constexpr int kConfiguratorWaitMs = 120000;
  static constexpr size_t kConfiguratorOutputLimit = 65536;

  // Tree order of stanzas (element, key): the names compared as text.
  static int compare_stanza_name(void* stanza, void* key);

 protected:
  int config_count_ = 0;
  Semaphore config_count_lock;
  SimpleVector<CvMCluster*> mcluster_vector_;
};
