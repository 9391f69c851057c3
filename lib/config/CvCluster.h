// CvCluster is the cluster stanza with the cluster-wide keywords: the daemon
// programs, logs and ports, the administrator and manager lists, the
// directories, prologs and epilogs, the intervals, limits and switches the
// daemons read (CvConfig::this_cluster is the local one). Values are read by
// the named accessors below or by identifier (get_int(CV_Var...) and the
// like); the setters record a change bit (origin CV_CvClusterORIGIN) only
// when the value changes. Ports default to the system's well-known ports.
//
// The cluster's own multicluster object (getMCluster) and the scale-across
// tests follow the multicluster switch (CV_VarMultiCluster, the environment
// flag): with the switch off or no multicluster object they answer false.
//
// Ownership: the cluster holds one reference on its multicluster object;
// getMCluster, getRemoteCluster and getMainCluster hand the caller one
// reference. Not thread-safe for the values (the process's Configuration
// lock guards them); requestRemoteCMContact takes the cluster's lock.
#pragma once

#include <vector>

#include "config/CvConfig.h"
#include "net/SocketTypes.h"
#include "sdo/CvType.h"
#include "util/Ref.h"

class ClusterStatus;
class CvMCluster;
struct datum;
struct EnergyCoefficientRow;
class CvRegion;

constexpr CV_Specification CV_CvClusterORIGIN = 17000;
constexpr CV_Specification CV_VarCvClusterName = 17001;
constexpr CV_Specification CV_VarAdministrators = 17002;
constexpr CV_Specification CV_VarAdapterHeartbeatInterval = 17003;
constexpr CV_Specification CV_VarAdapterHeartbeatPort = 17004;
constexpr CV_Specification CV_VarAdapterHeartbeatRetries = 17005;
// The reject limit: after MAX_JOB_REJECT rejects (default 3; negative: no
// limit) a step is cancelled (ACTION_ON_MAX_REJECT 0) or held (any other
// value, the default 1).
constexpr CV_Specification CV_VarActionOnMaxReject = 17006;
constexpr CV_Specification CV_VarMaxJobReject = 17007;
constexpr CV_Specification CV_VarCentralManagerList = 17008;
constexpr CV_Specification CV_VarCentralManagerExecutable = 17009;
constexpr CV_Specification CV_VarCentralManagerLog = 17010;
constexpr CV_Specification CV_VarNegotiatorCoreDumpDir = 17011;
constexpr CV_Specification CV_VarCentralManagerHeartbeatInterval = 17012;
constexpr CV_Specification CV_VarCentralManagerTimeout = 17013;
constexpr CV_Specification CV_VarCentralManagerStreamPort = 17014;
constexpr CV_Specification CV_VarCkptCleanupInterval = 17015;
constexpr CV_Specification CV_VarCkptCleanupProgram = 17016;
constexpr CV_Specification CV_VarClientTimeout = 17017;
constexpr CV_Specification CV_VarCommDirectory = 17018;
constexpr CV_Specification CV_VarConfigServicePort = 17019;
constexpr CV_Specification CV_VarCvClusterAllocExclusiveCpuPerJob = 17020;
constexpr CV_Specification CV_VarCvClusterBin = 17021;
constexpr CV_Specification CV_VarCvClusterEnforceCpu = 17022;
constexpr CV_Specification CV_VarCvClusterEnforceLargePageMemory = 17023;
constexpr CV_Specification CV_VarCvClusterEnforceMemory = 17024;
constexpr CV_Specification CV_VarCvClusterEnforceVMemory = 17025;
constexpr CV_Specification CV_VarCvClusterEnforceResources = 17026;
constexpr CV_Specification CV_VarCvClusterMemoryIncludesLargePages = 17027;
constexpr CV_Specification CV_VarCvClusterExecuteDirectory = 17028;
constexpr CV_Specification CV_VarCvClusterStaleEnergyTagCleanup = 17150;
constexpr CV_Specification CV_VarCvClusterEnergyFrequencyProgram = 17151;
constexpr CV_Specification CV_VarCvClusterFSInterval = 17029;
constexpr CV_Specification CV_VarCvClusterFSNotifyLow = 17030;
constexpr CV_Specification CV_VarCvClusterFSNotifyHigh = 17031;
constexpr CV_Specification CV_VarCvClusterFSSuspendLow = 17032;
constexpr CV_Specification CV_VarCvClusterFSSuspendHigh = 17033;
constexpr CV_Specification CV_VarCvClusterFSTerminateLow = 17034;
constexpr CV_Specification CV_VarCvClusterFSTerminateHigh = 17035;
constexpr CV_Specification CV_VarCvClusterInodeNotifyLow = 17036;
constexpr CV_Specification CV_VarCvClusterInodeNotifyHigh = 17037;
constexpr CV_Specification CV_VarCvClusterInodeSuspendLow = 17038;
constexpr CV_Specification CV_VarCvClusterInodeSuspendHigh = 17039;
constexpr CV_Specification CV_VarCvClusterInodeTerminateLow = 17040;
constexpr CV_Specification CV_VarCvClusterInodeTerminateHigh = 17041;
constexpr CV_Specification CV_VarCvClusterJobEpilog = 17042;
constexpr CV_Specification CV_VarCvClusterJobProlog = 17043;
constexpr CV_Specification CV_VarCvClusterJobUserEpilog = 17044;
constexpr CV_Specification CV_VarCvClusterJobUserProlog = 17045;
constexpr CV_Specification CV_VarCvClusterLogDirectory = 17046;
constexpr CV_Specification CV_VarCvClusterRASDirectory = 17047;
constexpr CV_Specification CV_VarCvClusterSshdPorts = 17048;
constexpr CV_Specification CV_VarStarterExecutable = 17049;
// The starter's program path goes by both names.
constexpr CV_Specification CV_VarCvClusterStarterExecutable = CV_VarStarterExecutable;
constexpr CV_Specification CV_VarStarterLog = 17050;
constexpr CV_Specification CV_VarStarterCoreDumpDir = 17051;
constexpr CV_Specification CV_VarHistoryPermission = 17052;
constexpr CV_Specification CV_VarJobAcctQPolicy = 17053;
constexpr CV_Specification CV_VarJobLimitPolicy = 17054;
constexpr CV_Specification CV_VarKbddExecutable = 17055;
constexpr CV_Specification CV_VarKbddLog = 17056;
constexpr CV_Specification CV_VarKbddCoreDumpDir = 17057;
constexpr CV_Specification CV_VarKbddRunsHere = 17058;
constexpr CV_Specification CV_VarMachineAuthenticate = 17059;
constexpr CV_Specification CV_VarMachineList = 17060;
constexpr CV_Specification CV_VarMachineUpdateInterval = 17061;
constexpr CV_Specification CV_VarMasterExecutable = 17062;
constexpr CV_Specification CV_VarMasterLog = 17063;
constexpr CV_Specification CV_VarMasterStreamPort = 17064;
constexpr CV_Specification CV_VarMasterDgramPort = 17065;
constexpr CV_Specification CV_VarMaxRegmgrLog = 17066;
constexpr CV_Specification CV_VarMaxStartdLog = 17067;
constexpr CV_Specification CV_VarMaxStartdLogBuffer = 17068;
constexpr CV_Specification CV_VarMultiCluster = 17069;
constexpr CV_Specification CV_VarObituaryLogLength = 17070;
constexpr CV_Specification CV_VarPublishObituaries = 17071;
constexpr CV_Specification CV_VarPreemptionBySuspend = 17072;
constexpr CV_Specification CV_VarProcessTracking = 17073;
constexpr CV_Specification CV_VarRegmgrExecutable = 17074;
constexpr CV_Specification CV_VarRegmgrLog = 17075;
constexpr CV_Specification CV_VarRegmgrCoreDumpDir = 17076;
constexpr CV_Specification CV_VarRegmgrFlags = 17077;
constexpr CV_Specification CV_VarRegmgrStreamPort = 17078;
constexpr CV_Specification CV_VarResourceManagerExecutable = 17079;
constexpr CV_Specification CV_VarResourceManagerLog = 17080;
constexpr CV_Specification CV_VarResourceManagerCoreDumpDir = 17081;
constexpr CV_Specification CV_VarResourceManagerList = 17082;
constexpr CV_Specification CV_VarResourceManagerStreamPort = 17083;
constexpr CV_Specification CV_VarResourceManager = 17084;
constexpr CV_Specification CV_VarRestartsPerHour = 17085;
constexpr CV_Specification CV_VarRASTraceFlags = 17086;
constexpr CV_Specification CV_VarSaveLogs = 17087;
constexpr CV_Specification CV_VarSaveLogsEnabled = 17088;
constexpr CV_Specification CV_VarScheddExecutable = 17089;
constexpr CV_Specification CV_VarScheddLog = 17090;
constexpr CV_Specification CV_VarScheddCoreDumpDir = 17091;
constexpr CV_Specification CV_VarScheddInterval = 17092;
constexpr CV_Specification CV_VarScheddStreamPort = 17093;
constexpr CV_Specification CV_VarHalcyonEnablement = 17094;
constexpr CV_Specification CV_VarScheddStatusPort = 17095;
constexpr CV_Specification CV_VarSecurityMechanism = 17096;
constexpr CV_Specification CV_VarSocketFamily = 17097;
constexpr CV_Specification CV_VarStartDaemons = 17098;
constexpr CV_Specification CV_VarStartdExecutable = 17099;
constexpr CV_Specification CV_VarStartdLog = 17100;
constexpr CV_Specification CV_VarStartdCoreDumpDir = 17101;
constexpr CV_Specification CV_VarStartdDebug = 17102;
constexpr CV_Specification CV_VarStartdStreamPort = 17103;
constexpr CV_Specification CV_VarStartdDgramPort = 17104;
constexpr CV_Specification CV_VarTruncStartdLogOnOpen = 17105;
constexpr CV_Specification CV_VarTruncRegmgrLogOnOpen = 17106;
constexpr CV_Specification CV_VarTopologyScheduling = 17107;
constexpr CV_Specification CV_VarCvClusterEnergyAwareEnabled = 17108;
constexpr CV_Specification CV_VarActiveRemoteCM = 17109;
constexpr CV_Specification CV_VarClusterUserMapper = 17110;
constexpr CV_Specification CV_VarClusterMetric = 17111;
constexpr CV_Specification CV_VarPollingFrequency = 17112;
constexpr CV_Specification CV_VarPollsPerUpdate = 17113;
constexpr CV_Specification CV_VarCkptExecuteDir = 17114;
constexpr CV_Specification CV_VarGlobalHistory = 17115;
constexpr CV_Specification CV_VarRshCommand = 17116;
constexpr CV_Specification CV_VarSecAdminGroup = 17117;
constexpr CV_Specification CV_VarCvClusterSpoolDirectory = 17118;
constexpr CV_Specification CV_VarScheddDebug = 17119;
constexpr CV_Specification CV_VarMaxScheddLog = 17120;
constexpr CV_Specification CV_VarTruncScheddLogOnOpen = 17121;
constexpr CV_Specification CV_VarCentralManagerCollectorPort = 17122;
constexpr CV_Specification CV_VarNegotiatorDebug = 17123;
constexpr CV_Specification CV_VarMasterDebug = 17124;
// The mail program (MAIL; empty: the mail spool) and the mail spool
// directory (MAIL_SPOOL) that LocalMailer is configured with.
constexpr CV_Specification CV_VarMailProgram = 17125;
constexpr CV_Specification CV_VarMailSpool = 17126;
// The resource manager's debug flags and log limits.
constexpr CV_Specification CV_VarResourceManagerDebug = 17127;
constexpr CV_Specification CV_VarMaxResourceManagerLog = 17128;
constexpr CV_Specification CV_VarTruncResourceManagerLogOnOpen = 17129;
// The release directory (RELEASEDIR) the execution daemon requires.
constexpr CV_Specification CV_VarCvClusterReleaseDir = 17130;
// The starter's debug flags (STARTER_DEBUG).
constexpr CV_Specification CV_VarStarterDebug = 17131;
// Accounting: ACCT (A_ON, A_DETAIL, A_RES) and the two history files.
constexpr CV_Specification CV_VarAcct = 17132;
constexpr CV_Specification CV_VarHistory = 17133;
constexpr CV_Specification CV_VarReservationHistory = 17134;
// The interpreter (an absolute path) that runs the RAS log loading program.
constexpr CV_Specification CV_VarRASInterpreter = 17135;
// The central manager's fair-share interval in seconds (0: fair share off).
constexpr CV_Specification CV_VarFairShareInterval = 17161;
// Whether the execution daemon reports between its regular records when
// something that matters changes (an X event, its START turning): 1, the
// default; 0 turns it off.
constexpr CV_Specification CV_VarEventDrivenMachineUpdates = 17170;
// The starter log's size limit in bytes (MAX_STARTER_LOG, 0: none) and
// whether the execution daemon empties it when it opens it
// (TRUNC_STARTER_LOG_ON_OPEN, 1: emptied).
constexpr CV_Specification CV_VarMaxStarterLog = 17171;
constexpr CV_Specification CV_VarTruncStarterLogOnOpen = 17172;
// The execution daemon's switch-table error handling: a command line run
// (ACTION_ON_SWITCH_TABLE_ERROR) and whether the node is drained
// (DRAIN_ON_SWITCH_TABLE_ERROR, 1: drained).
constexpr CV_Specification CV_VarActionOnSwitchTableError = 17180;
constexpr CV_Specification CV_VarDrainOnSwitchTableError = 17181;
// The run policy of the node's execution daemon, boolean expressions
// (util/PolicyExpression.h): START admits a step (unset: true); SUSPEND,
// CONTINUE, VACATE and KILL act on the running steps (unset: false).
constexpr CV_Specification CV_VarRunpolicyStart = 17190;
constexpr CV_Specification CV_VarRunpolicySuspend = 17191;
constexpr CV_Specification CV_VarRunpolicyContinue = 17192;
constexpr CV_Specification CV_VarRunpolicyVacate = 17193;
constexpr CV_Specification CV_VarRunpolicyKill = 17194;
// The fan-out of the scheduling daemon's hierarchical messages
// (HIERARCHICAL_FANOUT): how many machines each node of a step's tree
// passes a message on to; default 2, brought into 1..64 where it is used.
constexpr CV_Specification CV_VarHierarchicalFanout = 17185;
// The execution daemon's wait for a node's children in a status roll-up
// (seconds; below 1: 60).
constexpr CV_Specification CV_VarHierarchicalStatusWait = 17196;
// The directory of the cluster's key material (SEC_KEY_DIRECTORY): the key
// pair, the certificate and the authorized-keys directory.
constexpr CV_Specification CV_VarSecKeyDirectory = 17198;
constexpr CV_Specification CV_CvClusterMAX = 17200;

class CvCluster : public CvConfig {
 public:
  CvCluster();
  ~CvCluster() override;
  static CvCluster* createNew() { return new CvCluster; }

  CV_Type sub_type() const override { return CV_ClusterType; }
  const char* type_name() const override { return "CvCluster"; }
  CV_Specification nameSpecification() const override { return CV_VarCvClusterName; }
  ChangeBits* changeBits() const override { return const_cast<ChangeBits*>(&bits_); }

  // Multicluster.
  int multicluster() const { return get_int(CV_VarMultiCluster); }
  void set_multicluster(int on) { set_int(CV_VarMultiCluster, on); }
  // The cluster's own multicluster object with one reference, or null.
  CvMCluster* getMCluster();
  // Makes m the own multicluster object (taking a reference; null: none).
  void setMCluster(CvMCluster* m);
  int isScaleAcrossMain();
  int isScaleAcrossLocal();
  // Passes the request to the own multicluster object, under the cluster's
  // lock held shared.
  void requestRemoteCMContact(CvMCluster* target);
  // A remote cluster of the multicluster vector by name, or the main
  // scale-across one, with one reference; null when none.
  CvMCluster* getRemoteCluster(const string& cluster_name);
  CvMCluster* getMainCluster();

  // Daemon programs, logs and ports.
  const string& get_spool_directory() const { return get_string(CV_VarCvClusterSpoolDirectory); }
  const string& get_execute_directory() const { return get_string(CV_VarCvClusterExecuteDirectory); }
  const string& get_log_directory() const { return get_string(CV_VarCvClusterLogDirectory); }
  const string& get_schedd_log() const { return get_string(CV_VarScheddLog); }
  const string& get_schedd_debug() const { return get_string(CV_VarScheddDebug); }
  int get_max_schedd_log() const { return get_int(CV_VarMaxScheddLog); }
  int get_trunc_schedd_log_on_open() const { return get_int(CV_VarTruncScheddLogOnOpen); }
  int get_schedd_stream_port() const { return get_int(CV_VarScheddStreamPort); }
  int get_schedd_status_port() const { return get_int(CV_VarScheddStatusPort); }
  int get_startd_stream_port() const { return get_int(CV_VarStartdStreamPort); }
  int get_startd_dgram_port() const { return get_int(CV_VarStartdDgramPort); }
  int get_master_stream_port() const { return get_int(CV_VarMasterStreamPort); }
  int get_master_dgram_port() const { return get_int(CV_VarMasterDgramPort); }
  int get_resd_stream_port() const { return get_int(CV_VarResourceManagerStreamPort); }
  int get_regmgr_stream_port() const { return get_int(CV_VarRegmgrStreamPort); }
  int get_config_service_port() const { return get_int(CV_VarConfigServicePort); }
  const string& get_startd_log() const { return get_string(CV_VarStartdLog); }
  const string& get_startd_debug() const { return get_string(CV_VarStartdDebug); }
  int get_max_startd_log() const { return get_int(CV_VarMaxStartdLog); }
  int get_max_startd_logbuffer() const { return get_int(CV_VarMaxStartdLogBuffer); }
  int get_trunc_startd_log_on_open() const { return get_int(CV_VarTruncStartdLogOnOpen); }
  const string& get_resd_log() const { return get_string(CV_VarResourceManagerLog); }
  const string& get_resd_debug() const { return get_string(CV_VarResourceManagerDebug); }
  int get_max_resd_log() const { return get_int(CV_VarMaxResourceManagerLog); }
  int get_trunc_resd_log_on_open() const { return get_int(CV_VarTruncResourceManagerLogOnOpen); }
  const string& get_regmgr_log() const { return get_string(CV_VarRegmgrLog); }
  const string& get_regmgr_debug() const { return get_string(CV_VarRegmgrFlags); }
  int get_max_regmgr_log() const { return get_int(CV_VarMaxRegmgrLog); }
  int get_trunc_regmgr_log_on_open() const { return get_int(CV_VarTruncRegmgrLogOnOpen); }
  int get_machine_update_interval() const { return get_int(CV_VarMachineUpdateInterval); }
  SocketFamily internalDaemonSocketFamily() const;

  // Managers and administrators.
  const Vector<string>& get_administrator_list() const { return get_strings(CV_VarAdministrators); }
  const Vector<string>& get_central_manager_list() const { return get_strings(CV_VarCentralManagerList); }
  const Vector<string>& get_resource_manager_list() const { return get_strings(CV_VarResourceManagerList); }
  // The first name of the resource-manager list, or empty.
  string get_primary_resd() const;
  const string& get_resource_manager() const { return get_string(CV_VarResourceManager); }
  void set_resource_manager(const string& host) { set_string(CV_VarResourceManager, host); }
  void set_active_remote_cm(const string& host) { set_string(CV_VarActiveRemoteCM, host); }
  const string& get_active_remote_cm() const { return get_string(CV_VarActiveRemoteCM); }
  int get_machine_authenticate() const { return get_int(CV_VarMachineAuthenticate); }
  void set_machine_authenticate(int on) { set_int(CV_VarMachineAuthenticate, on); }

  // Logs and history.
  // The saved-logs directory while saving logs is on, else empty.
  string get_savelogs() const;
  void enableSavelogs(int on) { set_int(CV_VarSaveLogsEnabled, on ? 1 : 0); }
  const string& get_history_permission() const { return get_string(CV_VarHistoryPermission); }
  // The file mode an octal permission text gives (at most 0777); 0660 for a
  // text that is not one.
  static int CheckSetHistoryPermission(const string& text);

  // Accounting: the bits of the flag word ACCT sets (the words A_ON,
  // A_DETAIL and A_RES, without regard to case; an unknown word is logged
  // and ignored; without ACCT the word is 0: accounting off).
  static constexpr int A_ON = 0x1, A_DETAIL = 0x2, A_RES = 0x8;
  int get_acct_flags() const;
  // The job and reservation history files: HISTORY and RESERVATION_HISTORY,
  // or "history" and "reservation_history" in SPOOL when unset; empty when
  // neither the keyword nor SPOOL is set.
  string get_history_path() const;
  string get_reservation_history_path() const;

  // Execution.
  int get_client_timeout() const { return get_int(CV_VarClientTimeout); }
  int preemptionBySuspendEnabled() const { return get_int(CV_VarPreemptionBySuspend); }
  const string& get_alloc_exclusive_cpu_per_job() const {
    return get_string(CV_VarCvClusterAllocExclusiveCpuPerJob);
  }
  void setTopologyScheduling(int on) { set_int(CV_VarTopologyScheduling, on); }
  int get_energy_aware_enabled() const { return get_int(CV_VarCvClusterEnergyAwareEnabled); }
  const string& get_action_on_switch_table_error() const { return get_string(CV_VarActionOnSwitchTableError); }
  int get_drain_on_switch_table_error() const { return get_int(CV_VarDrainOnSwitchTableError); }
  void set_energy_aware_enabled(int on) { set_int(CV_VarCvClusterEnergyAwareEnabled, on); }
  // The cluster's energy coefficients, one row per CPU frequency in the
  // order read (empty: none). The resource manager sets them from the
  // configuration database; written under the process's Configuration lock
  // held exclusive, read under it held shared.
  const std::vector<EnergyCoefficientRow>& get_energy_coeffs() const { return energy_coeffs_; }
  // Replaces the set with the rows given: each a 56-byte datum of seven
  // doubles (the frequency, then coefficients a to f). A datum of another
  // length is skipped (logged).
  void set_energy_coeffs(const Vector<datum>& rows);
  void set_energy_coeffs(const std::vector<EnergyCoefficientRow>& rows);
  // The cluster's energy-coefficient status as the central manager takes
  // it: the energy-aware flag (an int), then the coefficients as one list of
  // doubles, ClusterStatus::kEnergyRowWidth per row. Decoding stores both;
  // a list that is not whole rows (or not doubles) is refused and nothing
  // changes. Nonzero on success.
  int route_energy_coeffs(CvStream& s);
  // Energy policy tags not used for this many days are removed by the
  // resource manager (STALE_ENERGY_TAG_CLEANUP; 0 or less: never).
  int get_stale_energy_tag_cleanup() const { return get_int(CV_VarCvClusterStaleEnergyTagCleanup); }
  // The command line that chooses the CPU frequency of an energy-aware step
  // (ENERGY_FREQUENCY_PROGRAM; empty: none, the step's own frequency is set).
  const string& get_energy_frequency_program() const { return get_string(CV_VarCvClusterEnergyFrequencyProgram); }

  // File-system monitoring (minutes; bytes; inodes): FS_INTERVAL and the
  // FS_* and INODE_* bounds, all 0 unless set.
  int filesystemInterval() const { return get_int(CV_VarCvClusterFSInterval); }
  int64_t filesystemNotifyLow() const { return get_int64(CV_VarCvClusterFSNotifyLow); }
  int64_t filesystemNotifyHigh() const { return get_int64(CV_VarCvClusterFSNotifyHigh); }
  int64_t filesystemSuspendLow() const { return get_int64(CV_VarCvClusterFSSuspendLow); }
  int64_t filesystemSuspendHigh() const { return get_int64(CV_VarCvClusterFSSuspendHigh); }
  int64_t filesystemTerminateLow() const { return get_int64(CV_VarCvClusterFSTerminateLow); }
  int64_t filesystemTerminateHigh() const { return get_int64(CV_VarCvClusterFSTerminateHigh); }
  int64_t inodeNotifyLow() const { return get_int64(CV_VarCvClusterInodeNotifyLow); }
  int64_t inodeNotifyHigh() const { return get_int64(CV_VarCvClusterInodeNotifyHigh); }
  int64_t inodeSuspendLow() const { return get_int64(CV_VarCvClusterInodeSuspendLow); }
  int64_t inodeSuspendHigh() const { return get_int64(CV_VarCvClusterInodeSuspendHigh); }
  int64_t inodeTerminateLow() const { return get_int64(CV_VarCvClusterInodeTerminateLow); }
  int64_t inodeTerminateHigh() const { return get_int64(CV_VarCvClusterInodeTerminateHigh); }

  // The table of the cluster's fields (keywords included).
  static const FieldTable& fieldTable();

  // The cluster-wide status (config/ClusterStatus.h); never null. Filled
  // on the resource manager by ClusterConsolidation, which takes
  // status_lock exclusive; the routing takes it shared.
  ClusterStatus* status() const { return status_.get(); }
  Semaphore status_lock;
  // Routes the cluster in its full form with the status as the nested
  // field CV_VarClusterStatus: the answer to the cluster query. Any other
  // routing of the cluster (configuration buffers, forwards) leaves the
  // status out. The choice is the calling thread's, so that other threads
  // routing the same cluster meanwhile are not affected. Nonzero on
  // success.
  int route_with_status(CvStream& s);
  // Reads the status in place (under status_lock exclusive); other fields
  // as every configuration object.
  int decode(CV_Specification id, CvStream& s) override;

  // The cluster's regions (config/CvRegion.h), in the order set. The
  // daemons that keep regions (the resource manager, the region manager)
  // make them from the region stanzas after each read (configureRegions).
  // regionList hands the caller one reference on each; getRegion the
  // region of that name with one reference, or null. Guarded by
  // cluster_lock (shared to read, exclusive to set).
  std::vector<CvRegion*> regionList();
  CvRegion* getRegion(const string& name);
  // Replaces the list; takes one reference on each region.
  void setRegions(const std::vector<CvRegion*>& regions);
  // Makes the region list from the region stanzas of the last read: one
  // CvRegion per stanza, in the stanzas' name order ("default" is no
  // region). A region that keeps its name across a reread keeps the active
  // region manager and the adapter heartbeat values the running daemon
  // learnt; its manager list is the one read now. A region whose stanza is
  // gone leaves the list.
  // REQUIRES: the Configuration lock held exclusive (no query walks the
  // stanza trees meanwhile). Takes the region tree's lock shared, then,
  // after releasing it, cluster_lock.
  void configureRegions();

  Semaphore cluster_lock;

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override;

 private:
  string history_path(CV_Specification key, const char* file) const;

  ChangeBits bits_;
  Ref<CvMCluster> mcluster_;
  Ref<ClusterStatus> status_;
  std::vector<CvRegion*> regions_;
  std::vector<EnergyCoefficientRow> energy_coeffs_;
};
