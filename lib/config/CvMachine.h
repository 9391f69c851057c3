// CvMachine is the configuration and reported state of one machine: the
// framework's peer Machine (name, reference count, protocol versions,
// transaction counters, record lock) and the routed machine record (a
// CvConfig) in one object. Each daemon derives its own machine class from it
// and installs it with Machine::setFactory; linking this class installs
// CvMachine itself as the registry's factory, so Machine::get_machine makes
// CvMachine objects unless a daemon installs its own.
//
// The record. Plain values (architecture, memory, load, paging, daemon
// states, scheduling-daemon counts, ...) are fields of the machine's
// FieldTable; the adapter list (CV_VarAdapterList, a ContextList<CvAdapter>)
// the protocol version (CV_VarProtocol, kept by Machine under its
// protocol lock) and the current run policy (CV_VarMachineRunpolicy, a
// CvRunpolicy that a decoding replaces whole; only in the changed-fields
// form, when its bit is set) are routed by the class itself, and so are the
// CPU, MCM and physical-core managers (CV_VarCpuManager, CV_VarMcmManager,
// CV_VarPCoreManager): each is made on first use from the allocator its
// class has installed (CpuManager::registerAlloc ...), owned by the record
// and ended with it, routed whole in the changed-fields form only once it
// exists, and decoded in place. Change bits run from
// CV_CvMachineORIGIN 25000 to CV_CvMachineMAX 25192. The typed setters store
// a value and record its change bit only when it differs from the stored one
// (texts compared by strcmpx, doubles by value so that a NaN counts as a
// change). encode() writes the full record; encodeChangedFields() only the
// fields whose bits are set; decoding into an existing machine merges the
// fields received and records the bits of those that changed.
//
// Ownership and locking: reference counting is Machine's (get_ref/rel_ref,
// traced "+REF(MACHINE)"); the registry holds one reference on each machine
// it made. The setters, the heartbeat value and the routing take no lock:
// callers hold the machine's record lock (recordLock(), traced "lock for
// machine %s"). The record lock comes before the protocol lock. The heartbeat
// value may also be read without the record lock (it is atomic), by code that
// holds locks that come after it.
#pragma once

#include <atomic>

#include "config/CpuManager.h"
#include "config/CvAdapter.h"
#include "config/CvConfig.h"
#include "config/McmManager.h"
#include "config/PCoreManager.h"
#include "config/CvRunpolicy.h"
#include "config/HeartbeatStatus.h"
#include "net/Machine.h"
#include "sdo/ContextList.h"
#include "sdo/CvType.h"

class CvMachineGroup;

constexpr CV_Specification CV_CvMachineORIGIN = 25000;
constexpr CV_Specification CV_VarAdapterList = 25003;
constexpr CV_Specification CV_VarAlias = 25005;
constexpr CV_Specification CV_VarArchitecture = 25006;
constexpr CV_Specification CV_VarCpus = 25007;
constexpr CV_Specification CV_VarCustomMetric = 25012;
constexpr CV_Specification CV_VarDisk = 25014;
constexpr CV_Specification CV_VarFeatureList = 25016;
constexpr CV_Specification CV_VarKeyboardIdle = 25029;
constexpr CV_Specification CV_VarLoadAverage = 25031;
constexpr CV_Specification CV_VarMachineLevel = 25033;
// The machine's current run policy (a CvRunpolicy routed whole).
constexpr CV_Specification CV_VarMachineRunpolicy = 25034;
constexpr CV_Specification CV_VarMachineSpeed = 25035;
constexpr CV_Specification CV_VarMachineTmp = 25037;
constexpr CV_Specification CV_VarMachineMachineGroup = 25038;
constexpr CV_Specification CV_VarMachineRegion = 25039;
constexpr CV_Specification CV_VarMasterNodeExclusive = 25041;
// The machine's starter slots (MAX_STARTERS): how many steps may run there
// at once. 1 unless the machine stanza or the default stanza says.
constexpr CV_Specification CV_VarMachineMaxStarters = 25043;
constexpr CV_Specification CV_VarMachineName = 25050;
constexpr CV_Specification CV_VarNQSDirectory = 25053;
constexpr CV_Specification CV_VarOpSys = 25054;
constexpr CV_Specification CV_VarPoolList = 25055;
// How many idle starters the execution daemon keeps ready for new steps
// (PRESTARTED_STARTERS); 0, none, unless the machine or default stanza says.
constexpr CV_Specification CV_VarPreStartedStartersPerMachine = 25057;
// CV_VarProtocol (25058) is Machine's.
constexpr CV_Specification CV_VarRealMemory = 25060;
constexpr CV_Specification CV_VarScheddCompleted = 25066;
constexpr CV_Specification CV_VarScheddHeld = 25067;
constexpr CV_Specification CV_VarScheddIdle = 25068;
constexpr CV_Specification CV_VarScheddNotRun = 25069;
constexpr CV_Specification CV_VarScheddPending = 25070;
constexpr CV_Specification CV_VarScheddRemovePending = 25071;
constexpr CV_Specification CV_VarScheddRemoved = 25072;
constexpr CV_Specification CV_VarScheddRunning = 25073;
constexpr CV_Specification CV_VarScheddRunsHere = 25074;
constexpr CV_Specification CV_VarScheddStarting = 25075;
constexpr CV_Specification CV_VarScheddState = 25076;
constexpr CV_Specification CV_VarScheddTotalJobs = 25077;
constexpr CV_Specification CV_VarScheddUnexpanded = 25078;
constexpr CV_Specification CV_VarSector = 25080;
constexpr CV_Specification CV_VarShuffleExchangeSegment = 25081;
constexpr CV_Specification CV_VarStartdConfigTime = 25083;
constexpr CV_Specification CV_VarStartdRunning = 25086;
constexpr CV_Specification CV_VarStartdRunsHere = 25087;
constexpr CV_Specification CV_VarStartdEnteredCurrentState = 25090;
constexpr CV_Specification CV_VarStartdState = 25091;
constexpr CV_Specification CV_VarStepList = 25092;
constexpr CV_Specification CV_VarSubnet = 25093;
constexpr CV_Specification CV_VarSuperNode = 25094;
constexpr CV_Specification CV_VarSuperSegment = 25095;
constexpr CV_Specification CV_VarSwapSpace = 25099;
constexpr CV_Specification CV_VarTimeStamp = 25100;
constexpr CV_Specification CV_VarTotalRealMemory = 25101;
constexpr CV_Specification CV_VarPagesPagedIn = 25116;
constexpr CV_Specification CV_VarPagesPagedOut = 25117;
constexpr CV_Specification CV_VarPagesFreed = 25118;
constexpr CV_Specification CV_VarPagesScanned = 25119;
constexpr CV_Specification CV_VarFreeRealMemory = 25120;
constexpr CV_Specification CV_VarMachineLevelDelay = 25132;
constexpr CV_Specification CV_VarLargePageSize = 25133;
constexpr CV_Specification CV_VarLargePageCount = 25134;
constexpr CV_Specification CV_VarLargePageRealMemory = 25135;
constexpr CV_Specification CV_VarLargePageFree = 25136;
constexpr CV_Specification CV_VarStartdMicroSecTime = 25149;
// The CPU and MCM managers (CpuManager, McmManager, routed whole).
constexpr CV_Specification CV_VarCpuManager = 25155;
constexpr CV_Specification CV_VarMcmManager = 25156;
constexpr CV_Specification CV_VarRSetSupType = 25157;
constexpr CV_Specification CV_VarSmtOriginalState = 25162;
constexpr CV_Specification CV_VarSmtState = 25163;
// The physical-core manager (PCoreManager, routed whole).
constexpr CV_Specification CV_VarPCoreManager = 25164;
constexpr CV_Specification CV_VarRefreshAdapterList = 25172;
constexpr CV_Specification CV_VarMachineRefreshMachine = 25173;
constexpr CV_Specification CV_VarMachineEnergyAwareEnabled = 25178;
constexpr CV_Specification CV_VarMachinePowerFrequency = 25179;
constexpr CV_Specification CV_VarMachineFrequencies = 25181;
constexpr CV_Specification CV_VarScheddFenced = 25182;
constexpr CV_Specification CV_VarSubmitOnly = 25183;
// Machine keyword schedd_public (0 or 1, default 1): whether the machine's
// scheduling daemon is a public one, handed out by the resource manager's
// list of active scheduling daemons (14).
constexpr CV_Specification CV_VarMachineScheddPublic = 25184;
constexpr CV_Specification CV_CvMachineMAX = 25192;

enum RSetSupportType { RSET_MCM_AFFINITY = 0, RSET_CONS_CPUS = 1, RSET_USER_DEFINED = 2, RSET_NONE = 3 };
enum SmtStateType { SMT_DISABLED = 0, SMT_ENABLED = 1, SMT_NOT_SUPPORT = 2, SMT_SMT2 = 3 };
// "SMT_DISABLED", "SMT_ENABLED", "SMT_NOT_SUPPORT", "SMT_SMT2"; "UNKNOWN" for
// any other value.
const char* enum_to_string(SmtStateType state);

class CvMachine : public CvConfig, public Machine {
 public:
  typedef ContextList<CvAdapter>::cursor_t AdapterCursor;

  explicit CvMachine(const char* machine_name = "");
  ~CvMachine() override;
  // The registry's factory: a new CvMachine of that name.
  static Machine* allocMachine(const char* machine_name);
  // A new unnamed machine from the installed factory, not in the registry
  // (count 0); a plain CvMachine when the factory makes none.
  static CvMachine* createNew();

  CV_Type sub_type() const override { return CV_MachineType; }
  const char* type_name() const override { return "CvMachine"; }
  string& to_string(string& out) override;
  CV_Specification nameSpecification() const override { return CV_VarMachineName; }
  int decode(CV_Specification id, CvStream& s) override;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* field_name) override { return CvConfig::fetch(field_name); }
  int do_insert(CV_Specification id, Element* value) override;
  int verify_content() override { return 1; }
  int enableRoute() override { return 1; }
  // In a forward (MachineGroupForward::Encoding on this thread) the record
  // carries its name and its changed fields only, and their marks are
  // cleared once written (a failed forward marks everything again); the
  // record lock is held shared while the fields are written. Otherwise the
  // full record, and no lock is taken.
  int encode(CvStream& s) override;
  void contextReadLock(CvStream* s) override;
  void contextUnLock(CvStream* s) override;

  // One name for both halves (the peer's name, in lower case).
  const char* name() const { return Machine::name(); }
  // Names an unnamed machine; a named machine keeps its name.
  void setMyName(const string& n) override;
  string getMyName() const override { return string(Machine::name()); }
  Element* key() override { return Element::allocate_string(Machine::name()); }
  // Nonzero when e names this machine (Machine::nameCompare).
  int matches(Element* e) override;

  // Reference counting is the peer machine's.
  int get_ref(const char* label) override { return Machine::get_ref(label); }
  int rel_ref(const char* label) override { return Machine::rel_ref(label); }
  int display_ref() override { return Machine::display_ref(); }

  ChangeBits* changeBits() const override { return const_cast<ChangeBits*>(&bits_); }
  void setChangeBit(int spec) override { CvConfig::setChangeBit(spec); }

  // The known machine the key names, with one reference; null when none.
  static CvMachine* locate(Element& key);
  // The registry's machine for the key (made when new); no reference is
  // handed over: the registry keeps it.
  static CvMachine* allocate(Element& key);
  // The machine named "default" (the registry keeps it), or null.
  static CvMachine* get_default_machine();

  // Change-recording setters.
  virtual void assign_machine_group(CvMachineGroup* group);
  virtual void set_architecture(const string& v) { set_string(CV_VarArchitecture, v); }
  // Empties the feature list, registers the element's names as features of
  // the configuration and takes them; marks the field changed in every case.
  virtual void set_feature_list(Element* e);
  virtual void set_machine_speed(double v) { set_double(CV_VarMachineSpeed, v); }
  virtual void set_pool_list(const Vector<int>& v) { set_ints(CV_VarPoolList, v); }
  virtual void set_cpus(int v) { set_int(CV_VarCpus, v); }
  virtual void set_large_page_size(long v) { set_int64(CV_VarLargePageSize, v); }
  virtual void set_large_page_count(long v) { set_int64(CV_VarLargePageCount, v); }
  virtual void set_large_page_real_memory(long v) { set_int64(CV_VarLargePageRealMemory, v); }
  virtual void set_total_real_memory(long v) { set_int64(CV_VarTotalRealMemory, v); }
  virtual void set_real_memory(long v) { set_int64(CV_VarRealMemory, v); }
  virtual void set_subnet(const string& v) { set_string(CV_VarSubnet, v); }
  virtual void set_custom_metric(int v) { set_int(CV_VarCustomMetric, v); }
  virtual void set_disk(long v) { set_int64(CV_VarDisk, v); }
  virtual void set_free_real_memory(long v) { set_int64(CV_VarFreeRealMemory, v); }
  virtual void set_swap_space(long v) { set_int64(CV_VarSwapSpace, v); }
  virtual void set_large_page_free(long v) { set_int64(CV_VarLargePageFree, v); }
  virtual void set_load_average(double v) { set_double(CV_VarLoadAverage, v); }
  virtual void set_master_node_exclusive(int v) { set_int(CV_VarMasterNodeExclusive, v); }
  void set_max_starters(int v) { set_int(CV_VarMachineMaxStarters, v); }
  void set_prestarted_starters(int v) { set_int(CV_VarPreStartedStartersPerMachine, v); }
  virtual void set_opsys(const string& v) { set_string(CV_VarOpSys, v); }
  virtual void set_super_node(int v) { set_int(CV_VarSuperNode, v); }
  virtual void set_super_segment(int v) { set_int(CV_VarSuperSegment, v); }
  virtual void set_shuffle_exchange_segment(int v) { set_int(CV_VarShuffleExchangeSegment, v); }
  virtual void set_sector(int v) { set_int(CV_VarSector, v); }
  virtual void set_pages_freed(long v) { set_int64(CV_VarPagesFreed, v); }
  virtual void set_pages_paged_in(long v) { set_int64(CV_VarPagesPagedIn, v); }
  virtual void set_pages_paged_out(long v) { set_int64(CV_VarPagesPagedOut, v); }
  virtual void set_pages_scanned(long v) { set_int64(CV_VarPagesScanned, v); }
  // The list itself (not routed, no change bit).
  virtual Vector<string>& get_reservation_list() { return reservation_list_; }
  virtual void set_startd_configtime(int v) { set_int(CV_VarStartdConfigTime, v); }
  virtual void set_startd_microsec_time(int v) { set_int(CV_VarStartdMicroSecTime, v); }
  virtual void set_startd_enteredstate(int v) { set_int(CV_VarStartdEnteredCurrentState, v); }
  virtual void set_startd_running(int v) { set_int(CV_VarStartdRunning, v); }
  virtual void set_startd_state(const string& v) { set_string(CV_VarStartdState, v); }
  virtual void set_keyboard_idle(int v) { set_int(CV_VarKeyboardIdle, v); }
  virtual void set_tmp(long v) { set_int64(CV_VarMachineTmp, v); }
  // A value not above 0, or not a number, is taken as 0.
  virtual void set_hierarchical_level_delay(double v);
  // Step list: no change bit is recorded. set_step_list empties the list and
  // takes the element's strings (when an element is given).
  virtual void set_step_list(Element* e);
  virtual void append_step_list(Element* e);
  virtual void append_step(const string& step_id);
  virtual int machineHeartbeatStatusValue();
  virtual void setMachineHeartbeatStatusValue(int status);

  // Further setters the daemons use.
  void set_time_stamp(int t) { set_int(CV_VarTimeStamp, t); }
  void set_regmgr_time_stamp(int t) { regmgr_time_stamp_ = t; }
  void set_schedd_state(int v) { set_int(CV_VarScheddState, v); }
  void set_schedd_runs_here(int v) { set_int(CV_VarScheddRunsHere, v); }
  void set_schedd_public(int v) { set_int(CV_VarMachineScheddPublic, v); }
  void set_startd_runs_here(int v) { set_int(CV_VarStartdRunsHere, v); }
  void set_energy_aware_enabled(int v) { set_int(CV_VarMachineEnergyAwareEnabled, v); }
  void set_power_frequency(int v) { set_int(CV_VarMachinePowerFrequency, v); }
  void set_supported_freqs(const Vector<int>& v) { set_ints(CV_VarMachineFrequencies, v); }
  void set_rset_support_type(int v) { set_int(CV_VarRSetSupType, v); }
  void set_smt_original_state(int v) { set_int(CV_VarSmtOriginalState, v); }
  void set_smt_state(int v) { set_int(CV_VarSmtState, v); }
  void refreshAdapterList(int on) { set_int(CV_VarRefreshAdapterList, on); }
  void refreshMachine(bool on) { set_int(CV_VarMachineRefreshMachine, on ? 1 : 0); }
  void setMyRegion(const string& region) { set_string(CV_VarMachineRegion, region); }

  // Plain accessors.
  const string& get_architecture() const { return get_string(CV_VarArchitecture); }
  const string& get_opsys() const { return get_string(CV_VarOpSys); }
  const Vector<string>& get_alias_list() const { return get_strings(CV_VarAlias); }
  const Vector<string>& get_feature_list() const { return get_strings(CV_VarFeatureList); }
  const Vector<string>& get_step_list() const { return get_strings(CV_VarStepList); }
  const Vector<int>& get_pool_list() const { return get_ints(CV_VarPoolList); }
  double get_machine_speed() const { return get_double(CV_VarMachineSpeed); }
  int get_cpus() const { return get_int(CV_VarCpus); }
  long get_large_page_size() const { return get_int64(CV_VarLargePageSize); }
  long get_large_page_count() const { return get_int64(CV_VarLargePageCount); }
  long get_large_page_real_memory() const { return get_int64(CV_VarLargePageRealMemory); }
  long get_total_real_memory() const { return get_int64(CV_VarTotalRealMemory); }
  long get_real_memory() const { return get_int64(CV_VarRealMemory); }
  const string& get_subnet() const { return get_string(CV_VarSubnet); }
  int get_custom_metric() const { return get_int(CV_VarCustomMetric); }
  long get_disk() const { return get_int64(CV_VarDisk); }
  long get_free_real_memory() const { return get_int64(CV_VarFreeRealMemory); }
  long get_swap_space() const { return get_int64(CV_VarSwapSpace); }
  long get_large_page_free() const { return get_int64(CV_VarLargePageFree); }
  double get_load_average() const { return get_double(CV_VarLoadAverage); }
  int get_master_node_exclusive() const { return get_int(CV_VarMasterNodeExclusive); }
  int get_max_starters() const { return get_int(CV_VarMachineMaxStarters); }
  int get_prestarted_starters() const { return get_int(CV_VarPreStartedStartersPerMachine); }
  int get_super_node() const { return get_int(CV_VarSuperNode); }
  int get_super_segment() const { return get_int(CV_VarSuperSegment); }
  int get_shuffle_exchange_segment() const { return get_int(CV_VarShuffleExchangeSegment); }
  int get_sector() const { return get_int(CV_VarSector); }
  long get_pages_freed() const { return get_int64(CV_VarPagesFreed); }
  long get_pages_paged_in() const { return get_int64(CV_VarPagesPagedIn); }
  long get_pages_paged_out() const { return get_int64(CV_VarPagesPagedOut); }
  long get_pages_scanned() const { return get_int64(CV_VarPagesScanned); }
  int get_startd_configtime() const { return get_int(CV_VarStartdConfigTime); }
  int get_startd_microsec_time() const { return get_int(CV_VarStartdMicroSecTime); }
  int get_startd_enteredstate() const { return get_int(CV_VarStartdEnteredCurrentState); }
  int get_startd_running() const { return get_int(CV_VarStartdRunning); }
  const string& get_startd_state() const { return get_string(CV_VarStartdState); }
  int get_keyboard_idle() const { return get_int(CV_VarKeyboardIdle); }
  long get_tmp() const { return get_int64(CV_VarMachineTmp); }
  double get_hierarchical_level_delay() const { return get_double(CV_VarMachineLevelDelay); }
  int get_machine_level() const { return get_int(CV_VarMachineLevel); }
  const string& get_nqs_directory() const { return get_string(CV_VarNQSDirectory); }
  int get_time_stamp() const { return get_int(CV_VarTimeStamp); }
  int get_regmgr_time_stamp() const { return regmgr_time_stamp_; }
  int get_schedd_state() const { return get_int(CV_VarScheddState); }
  int get_schedd_runs_here() const { return get_int(CV_VarScheddRunsHere); }
  // Whether the machine's scheduling daemon is public (schedd_public not 0).
  bool is_public_schedd() const { return get_int(CV_VarMachineScheddPublic) != 0; }
  int get_startd_runs_here() const { return get_int(CV_VarStartdRunsHere); }
  int get_schedd_fenced() const { return get_int(CV_VarScheddFenced); }
  int get_submit_only() const { return get_int(CV_VarSubmitOnly); }
  int get_schedd_running() const { return get_int(CV_VarScheddRunning); }
  int get_schedd_pending() const { return get_int(CV_VarScheddPending); }
  int get_schedd_starting() const { return get_int(CV_VarScheddStarting); }
  int get_schedd_idle() const { return get_int(CV_VarScheddIdle); }
  int get_schedd_unexpanded() const { return get_int(CV_VarScheddUnexpanded); }
  int get_schedd_held() const { return get_int(CV_VarScheddHeld); }
  int get_schedd_removed() const { return get_int(CV_VarScheddRemoved); }
  int get_schedd_removepending() const { return get_int(CV_VarScheddRemovePending); }
  int get_schedd_completed() const { return get_int(CV_VarScheddCompleted); }
  int get_schedd_notrun() const { return get_int(CV_VarScheddNotRun); }
  int get_schedd_totaljobs() const { return get_int(CV_VarScheddTotalJobs); }
  int get_energy_aware_enabled() const { return get_int(CV_VarMachineEnergyAwareEnabled); }
  int get_power_frequency() const { return get_int(CV_VarMachinePowerFrequency); }
  const Vector<int>& get_supported_freqs() const { return get_ints(CV_VarMachineFrequencies); }
  int get_rset_support_type() const { return get_int(CV_VarRSetSupType); }
  int get_smt_original_state() const { return get_int(CV_VarSmtOriginalState); }
  int get_smt_state() const { return get_int(CV_VarSmtState); }
  int refreshAdapterList() const { return get_int(CV_VarRefreshAdapterList); }
  bool refreshMachine() const { return get_int(CV_VarMachineRefreshMachine) != 0; }
  // The name of the machine's region (empty when none).
  string getMyRegion() const { return get_string(CV_VarMachineRegion); }
  // The machine's group with one reference the caller releases, or null.
  CvMachineGroup* get_machine_group();

  // Reads one machine-group instance off s and drops it; 0 when it cannot be
  // read or carries more than kMaxInstanceFields fields.
  static int read_machine_group_instance(CvStream& s);
  static constexpr int kMaxInstanceFields = 256;

  // Puts the machine into the machine group its configuration names, or,
  // when it names none that exists, into a generated group of its own
  // ("+" and its name), so that every reporting machine belongs to one
  // group. Nothing changes for a machine already in its group.
  // REQUIRES: neither the machine lock nor a group lock held.
  void joinMachineGroup();

  // Adapters, in list order. The list holds one reference on each adapter.
  ContextList<CvAdapter>& adapterList() { return adapters_; }
  CvAdapter* getFirstAdapter(AdapterCursor& c);
  CvAdapter* getNextAdapter(AdapterCursor& c);
  // The adapter with that interface name, or null.
  CvAdapter* get_adapter_by_ifname(const string& ifname);

  // The run policy. The current one, without a new reference (valid while
  // the caller holds the record lock and the policy stays current), or null.
  CvRunpolicy* getCurrentRunpolicy() const { return runpolicy_.get(); }
  // Makes p the current policy (one reference taken) and attaches the one
  // it replaces to it, for the merge of a re-read to take over its counts
  // and classes (CvRunpolicy::attachPrevious); marks
  // CV_VarMachineRunpolicy. REQUIRES: the record lock.
  virtual void setCurrentRunpolicy(CvRunpolicy* p);

  // The CPU, MCM and physical-core managers, made on first use (owned by
  // the record; never null). REQUIRES: the record lock, as for the fields.
  CpuManager* cpuManager();
  McmManager* mcmManager();
  PCoreManager* pcoreManager();

  // The table of the machine's plain fields.
  static const FieldTable& fieldTable();

  // Whether the configuration made this record a machine stanza
  // (CvConfig::add_stanza). A record the registry made for a peer or a
  // queue is none: CvConfig::find_stanza does not take it for one.
  bool isStanza() const { return stanza_.load(); }
  void markStanza() { stanza_.store(true); }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override;
  int acceptsValue(CV_Specification id, Element* e) const override;

 private:
  ChangeBits bits_;
  ContextList<CvAdapter> adapters_;
  Vector<string> reservation_list_;
  std::atomic<int> heartbeat_status_{HB_UNKNOWN};
  int regmgr_time_stamp_ = 0;
  Ref<CvRunpolicy> runpolicy_;
  Ref<CpuManager> cpu_mgr_;
  Ref<McmManager> mcm_mgr_;
  Ref<PCoreManager> pcore_mgr_;
  std::atomic<bool> stanza_{false};
};
