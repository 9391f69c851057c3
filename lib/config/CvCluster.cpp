/*
 * Keeps the cluster-wide settings in one table of typed fields and adds what the table does not
 * hold: the cluster's status, the multicluster object, the regions and the energy coefficients.
 * Ordinary fields are encoded and decoded by CvConfig. The status takes its own path:
 * route_with_status() marks the cluster for the calling thread, and nestedSpecifications() and
 * encodeField() consult that mark, with status_lock held while the status itself is written or
 * read. The last getters turn raw settings into usable values, with a fallback for unset or
 * malformed ones.
 */
#include "config/CvCluster.h"

#include <strings.h>

#include <cstring>

#include "config/CvMCluster.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "sdo/FieldRoute.h"
#include "sdo/NetStream.h"
#include "config/ClusterStatus.h"
#include "config/CvRegion.h"

namespace {
// The cluster that this thread routes with its status (route_with_status).
thread_local const CvCluster* g_routes_status = nullptr;

// The argument order differs by kind. field_int, field_int64 and field_string take the default
// third and the keyword fourth, while field_strings and field_ints take the keyword third and no
// default. A field_string with a keyword must therefore spell out its default, even an empty one,
// or the keyword would become the default value. SCHEDD_STREAM_PORT, for example, reads 9605 until
// it is set.
constexpr FieldSpec kFields[] = {
    field_strings(CV_VarAdministrators, "CV_VarAdministrators", "CORVA_ADMIN"),
    field_int(CV_VarAdapterHeartbeatInterval, "CV_VarAdapterHeartbeatInterval", 30),
    field_int(CV_VarAdapterHeartbeatPort, "CV_VarAdapterHeartbeatPort"),
    field_int(CV_VarAdapterHeartbeatRetries, "CV_VarAdapterHeartbeatRetries", 2),
    // A step its machines keep refusing is held, not placed again for ever.
    field_int(CV_VarActionOnMaxReject, "CV_VarActionOnMaxReject", 1, "ACTION_ON_MAX_REJECT"),
    field_int(CV_VarMaxJobReject, "CV_VarMaxJobReject", 3, "MAX_JOB_REJECT"),
    field_strings(CV_VarCentralManagerList, "CV_VarCentralManagerList", "CENTRAL_MANAGER_LIST"),
    field_string(CV_VarCentralManagerExecutable, "CV_VarCentralManagerExecutable", "", "NEGOTIATOR"),
    field_string(CV_VarCentralManagerLog, "CV_VarCentralManagerLog", "", "NEGOTIATOR_LOG"),
    field_string(CV_VarNegotiatorCoreDumpDir, "CV_VarNegotiatorCoreDumpDir", "", "NEGOTIATOR_COREDUMP_DIR"),
    field_int(CV_VarCentralManagerHeartbeatInterval, "CV_VarCentralManagerHeartbeatInterval", 0,
              "CENTRAL_MANAGER_HEARTBEAT_INTERVAL"),
    field_int(CV_VarCentralManagerTimeout, "CV_VarCentralManagerTimeout", 0, "CENTRAL_MANAGER_TIMEOUT"),
    field_int(CV_VarCentralManagerStreamPort, "CV_VarCentralManagerStreamPort", 9614,
              "CENTRAL_MANAGER_STREAM_PORT"),
    field_int(CV_VarCkptCleanupInterval, "CV_VarCkptCleanupInterval", 0, "CKPT_CLEANUP_INTERVAL"),
    field_string(CV_VarCkptCleanupProgram, "CV_VarCkptCleanupProgram", "", "CKPT_CLEANUP_PROGRAM"),
    field_int(CV_VarClientTimeout, "CV_VarClientTimeout"),
    field_string(CV_VarCommDirectory, "CV_VarCommDirectory", "", "COMM"),
    field_int(CV_VarConfigServicePort, "CV_VarConfigServicePort", 9601, "CONFIG_SERVICE_PORT"),
    field_string(CV_VarCvClusterAllocExclusiveCpuPerJob, "CV_VarCvClusterAllocExclusiveCpuPerJob"),
    field_string(CV_VarCvClusterBin, "CV_VarCvClusterBin", "", "BIN"),
    field_int(CV_VarCvClusterEnforceCpu, "CV_VarCvClusterEnforceCpu"),
    field_int(CV_VarCvClusterEnforceLargePageMemory, "CV_VarCvClusterEnforceLargePageMemory"),
    field_int(CV_VarCvClusterEnforceMemory, "CV_VarCvClusterEnforceMemory"),
    field_int(CV_VarCvClusterEnforceVMemory, "CV_VarCvClusterEnforceVMemory"),
    // Whether the cluster enforces its consumable resources at all (0: no).
    field_int(CV_VarCvClusterEnforceResources, "CV_VarCvClusterEnforceResources", 0, "ENFORCE_RESOURCES"),
    field_int(CV_VarCvClusterMemoryIncludesLargePages, "CV_VarCvClusterMemoryIncludesLargePages"),
    field_string(CV_VarCvClusterExecuteDirectory, "CV_VarCvClusterExecuteDirectory", "", "EXECUTE"),
    // The file-system monitor: minutes between checks (below 1: off) and the
    // bounds in bytes and inodes (0: a lower bound that never fires).
    field_int(CV_VarCvClusterFSInterval, "CV_VarCvClusterFSInterval", 0, "FS_INTERVAL"),
    field_int64(CV_VarCvClusterFSNotifyLow, "CV_VarCvClusterFSNotifyLow", 0, "FS_NOTIFY_LOW"),
    field_int64(CV_VarCvClusterFSNotifyHigh, "CV_VarCvClusterFSNotifyHigh", 0, "FS_NOTIFY_HIGH"),
    field_int64(CV_VarCvClusterFSSuspendLow, "CV_VarCvClusterFSSuspendLow", 0, "FS_SUSPEND_LOW"),
    field_int64(CV_VarCvClusterFSSuspendHigh, "CV_VarCvClusterFSSuspendHigh", 0, "FS_SUSPEND_HIGH"),
    field_int64(CV_VarCvClusterFSTerminateLow, "CV_VarCvClusterFSTerminateLow", 0, "FS_TERMINATE_LOW"),
    field_int64(CV_VarCvClusterFSTerminateHigh, "CV_VarCvClusterFSTerminateHigh", 0, "FS_TERMINATE_HIGH"),
    field_int64(CV_VarCvClusterInodeNotifyLow, "CV_VarCvClusterInodeNotifyLow", 0, "INODE_NOTIFY_LOW"),
    field_int64(CV_VarCvClusterInodeNotifyHigh, "CV_VarCvClusterInodeNotifyHigh", 0, "INODE_NOTIFY_HIGH"),
    field_int64(CV_VarCvClusterInodeSuspendLow, "CV_VarCvClusterInodeSuspendLow", 0, "INODE_SUSPEND_LOW"),
    field_int64(CV_VarCvClusterInodeSuspendHigh, "CV_VarCvClusterInodeSuspendHigh", 0, "INODE_SUSPEND_HIGH"),
    field_int64(CV_VarCvClusterInodeTerminateLow, "CV_VarCvClusterInodeTerminateLow", 0,
                "INODE_TERMINATE_LOW"),
    field_int64(CV_VarCvClusterInodeTerminateHigh, "CV_VarCvClusterInodeTerminateHigh", 0,
                "INODE_TERMINATE_HIGH"),
    field_string(CV_VarCvClusterJobEpilog, "CV_VarCvClusterJobEpilog", "", "JOB_EPILOG"),
    field_string(CV_VarCvClusterJobProlog, "CV_VarCvClusterJobProlog", "", "JOB_PROLOG"),
    field_string(CV_VarCvClusterJobUserEpilog, "CV_VarCvClusterJobUserEpilog", "", "JOB_USER_EPILOG"),
    field_string(CV_VarCvClusterJobUserProlog, "CV_VarCvClusterJobUserProlog", "", "JOB_USER_PROLOG"),
    field_string(CV_VarCvClusterLogDirectory, "CV_VarCvClusterLogDirectory", "", "LOG"),
    field_string(CV_VarCvClusterRASDirectory, "CV_VarCvClusterRASDirectory", "", "RAS_DIR"),
    field_ints(CV_VarCvClusterSshdPorts, "CV_VarCvClusterSshdPorts", "SSHD_PORT_LIST"),
    field_string(CV_VarStarterExecutable, "CV_VarStarterExecutable", "", "STARTER"),
    field_string(CV_VarStarterLog, "CV_VarStarterLog", "", "STARTER_LOG"),
    field_string(CV_VarStarterCoreDumpDir, "CV_VarStarterCoreDumpDir", "", "STARTER_COREDUMP_DIR"),
    field_string(CV_VarHistoryPermission, "CV_VarHistoryPermission"),
    field_int(CV_VarJobAcctQPolicy, "CV_VarJobAcctQPolicy", 0, "JOB_ACCT_Q_POLICY"),
    field_int(CV_VarJobLimitPolicy, "CV_VarJobLimitPolicy", 0, "JOB_LIMIT_POLICY"),
    field_string(CV_VarKbddExecutable, "CV_VarKbddExecutable", "", "KBDD"),
    field_string(CV_VarKbddLog, "CV_VarKbddLog", "", "KBDD_LOG"),
    field_string(CV_VarKbddCoreDumpDir, "CV_VarKbddCoreDumpDir", "", "KBDD_COREDUMP_DIR"),
    field_int(CV_VarKbddRunsHere, "CV_VarKbddRunsHere", 0, "KBDD_RUNS_HERE"),
    field_int(CV_VarMachineAuthenticate, "CV_VarMachineAuthenticate", 0, "MACHINE_AUTHENTICATE"),
    field_strings(CV_VarMachineList, "CV_VarMachineList"),
    field_int(CV_VarMachineUpdateInterval, "CV_VarMachineUpdateInterval", 0, "MACHINE_UPDATE_INTERVAL"),
    field_string(CV_VarMasterExecutable, "CV_VarMasterExecutable", "", "MASTER"),
    field_string(CV_VarMasterLog, "CV_VarMasterLog", "", "MASTER_LOG"),
    field_int(CV_VarMasterStreamPort, "CV_VarMasterStreamPort", 9616, "MASTER_STREAM_PORT"),
    field_int(CV_VarMasterDgramPort, "CV_VarMasterDgramPort", 9617, "MASTER_DGRAM_PORT"),
    field_int(CV_VarMaxRegmgrLog, "CV_VarMaxRegmgrLog", 0, "MAX_REGION_MGR_LOG"),
    field_int(CV_VarMaxStartdLog, "CV_VarMaxStartdLog"),
    field_int(CV_VarMaxStartdLogBuffer, "CV_VarMaxStartdLogBuffer"),
    field_int(CV_VarMultiCluster, "CV_VarMultiCluster"),
    field_int(CV_VarObituaryLogLength, "CV_VarObituaryLogLength", 0, "OBITUARY_LOG_LENGTH"),
    field_int(CV_VarPublishObituaries, "CV_VarPublishObituaries", 0, "PUBLISH_OBITUARIES"),
    field_int(CV_VarPreemptionBySuspend, "CV_VarPreemptionBySuspend"),
    field_int(CV_VarProcessTracking, "CV_VarProcessTracking", 0, "PROCESS_TRACKING"),
    field_string(CV_VarRegmgrExecutable, "CV_VarRegmgrExecutable", "", "REGION_MGR"),
    field_string(CV_VarRegmgrLog, "CV_VarRegmgrLog", "", "REGION_MGR_LOG"),
    field_string(CV_VarRegmgrCoreDumpDir, "CV_VarRegmgrCoreDumpDir", "", "REGION_MGR_COREDUMP_DIR"),
    field_string(CV_VarRegmgrFlags, "CV_VarRegmgrFlags", "", "REGION_MGR_DEBUG"),
    field_int(CV_VarRegmgrStreamPort, "CV_VarRegmgrStreamPort", 9680, "REGION_MGR_STREAM_PORT"),
    field_string(CV_VarResourceManagerExecutable, "CV_VarResourceManagerExecutable", "", "RESOURCE_MGR"),
    field_string(CV_VarResourceManagerLog, "CV_VarResourceManagerLog", "", "RESOURCE_MGR_LOG"),
    field_string(CV_VarResourceManagerCoreDumpDir, "CV_VarResourceManagerCoreDumpDir", "", "RESOURCE_MGR_COREDUMP_DIR"),
    field_strings(CV_VarResourceManagerList, "CV_VarResourceManagerList", "RESOURCE_MANAGER_LIST"),
    field_int(CV_VarResourceManagerStreamPort, "CV_VarResourceManagerStreamPort", 9618,
              "RESOURCE_MANAGER_STREAM_PORT"),
    field_string(CV_VarResourceManager, "CV_VarResourceManager"),
    // Unset, a crashed daemon is still restarted a few times; 0 (the first
    // death ends the master) must be asked for.
    field_int(CV_VarRestartsPerHour, "CV_VarRestartsPerHour", 5, "RESTARTS_PER_HOUR"),
    field_string(CV_VarRASTraceFlags, "CV_VarRASTraceFlags"),
    field_string(CV_VarSaveLogs, "CV_VarSaveLogs"),
    field_int(CV_VarSaveLogsEnabled, "CV_VarSaveLogsEnabled"),
    field_string(CV_VarScheddExecutable, "CV_VarScheddExecutable", "", "SCHEDD"),
    field_string(CV_VarScheddLog, "CV_VarScheddLog", "", "SCHEDD_LOG"),
    field_string(CV_VarScheddCoreDumpDir, "CV_VarScheddCoreDumpDir", "", "SCHEDD_COREDUMP_DIR"),
    field_int(CV_VarScheddInterval, "CV_VarScheddInterval", 0, "SCHEDD_INTERVAL"),
    field_int(CV_VarScheddStreamPort, "CV_VarScheddStreamPort", 9605, "SCHEDD_STREAM_PORT"),
    field_int(CV_VarHalcyonEnablement, "CV_VarHalcyonEnablement"),
    field_int(CV_VarScheddStatusPort, "CV_VarScheddStatusPort", 9606, "SCHEDD_STATUS_PORT"),
    field_int(CV_VarSecurityMechanism, "CV_VarSecurityMechanism"),
    field_int(CV_VarSocketFamily, "CV_VarSocketFamily", AfInet),
    field_int(CV_VarStartDaemons, "CV_VarStartDaemons", 1, "START_DAEMONS"),
    field_string(CV_VarStartdExecutable, "CV_VarStartdExecutable", "", "STARTD"),
    field_string(CV_VarStartdLog, "CV_VarStartdLog", "", "STARTD_LOG"),
    field_string(CV_VarStartdCoreDumpDir, "CV_VarStartdCoreDumpDir", "", "STARTD_COREDUMP_DIR"),
    field_string(CV_VarStartdDebug, "CV_VarStartdDebug", "", "STARTD_DEBUG"),
    field_int(CV_VarStartdStreamPort, "CV_VarStartdStreamPort", 9611, "STARTD_STREAM_PORT"),
    field_int(CV_VarStartdDgramPort, "CV_VarStartdDgramPort", 9615, "STARTD_DGRAM_PORT"),
    field_int(CV_VarTruncStartdLogOnOpen, "CV_VarTruncStartdLogOnOpen"),
    field_int(CV_VarTruncRegmgrLogOnOpen, "CV_VarTruncRegmgrLogOnOpen", 0, "TRUNC_REGION_MGR_LOG_ON_OPEN"),
    field_int(CV_VarTopologyScheduling, "CV_VarTopologyScheduling"),
    field_int(CV_VarCvClusterEnergyAwareEnabled, "CV_VarCvClusterEnergyAwareEnabled"),
    field_string(CV_VarActiveRemoteCM, "CV_VarActiveRemoteCM"),
    field_string(CV_VarClusterUserMapper, "CV_VarClusterUserMapper", "", "cluster_user_mapper"),
    field_string(CV_VarClusterMetric, "CV_VarClusterMetric", "", "CLUSTER_METRIC"),
    field_int(CV_VarPollingFrequency, "CV_VarPollingFrequency", 0, "POLLING_FREQUENCY"),
    field_int(CV_VarPollsPerUpdate, "CV_VarPollsPerUpdate", 0, "POLLS_PER_UPDATE"),
    field_string(CV_VarCkptExecuteDir, "CV_VarCkptExecuteDir", "", "CKPT_EXECUTE_DIR"),
    field_string(CV_VarGlobalHistory, "CV_VarGlobalHistory", "", "GLOBAL_HISTORY"),
    field_string(CV_VarRshCommand, "CV_VarRshCommand", "", "CV_RSH_COMMAND"),
    field_string(CV_VarSecAdminGroup, "CV_VarSecAdminGroup", "", "SEC_ADMIN_GROUP"),
    field_string(CV_VarCvClusterSpoolDirectory, "CV_VarCvClusterSpoolDirectory", "", "SPOOL"),
    field_string(CV_VarScheddDebug, "CV_VarScheddDebug", "", "SCHEDD_DEBUG"),
    field_int(CV_VarMaxScheddLog, "CV_VarMaxScheddLog", 0, "MAX_SCHEDD_LOG"),
    field_int(CV_VarTruncScheddLogOnOpen, "CV_VarTruncScheddLogOnOpen", 0, "TRUNC_SCHEDD_LOG_ON_OPEN"),
    field_int(CV_VarCentralManagerCollectorPort, "CV_VarCentralManagerCollectorPort", 0,
              "CENTRAL_MANAGER_COLLECTOR_PORT"),
    field_string(CV_VarNegotiatorDebug, "CV_VarNegotiatorDebug", "", "NEGOTIATOR_DEBUG"),
    field_string(CV_VarMasterDebug, "CV_VarMasterDebug", "", "MASTER_DEBUG"),
    field_string(CV_VarMailProgram, "CV_VarMailProgram", "/usr/sbin/sendmail -oi --", "MAIL"),
    field_string(CV_VarMailSpool, "CV_VarMailSpool", "", "MAIL_SPOOL"),
    field_string(CV_VarResourceManagerDebug, "CV_VarResourceManagerDebug", "", "RESOURCE_MGR_DEBUG"),
    field_int(CV_VarMaxResourceManagerLog, "CV_VarMaxResourceManagerLog", 0, "MAX_RESOURCE_MGR_LOG"),
    field_int(CV_VarTruncResourceManagerLogOnOpen, "CV_VarTruncResourceManagerLogOnOpen", 0,
              "TRUNC_RESOURCE_MGR_LOG_ON_OPEN"),
    field_string(CV_VarCvClusterReleaseDir, "CV_VarCvClusterReleaseDir", "", "RELEASEDIR"),
    field_string(CV_VarStarterDebug, "CV_VarStarterDebug", "", "STARTER_DEBUG"),
    field_strings(CV_VarAcct, "CV_VarAcct", "ACCT"),
    field_string(CV_VarHistory, "CV_VarHistory", "", "HISTORY"),
    field_string(CV_VarReservationHistory, "CV_VarReservationHistory", "", "RESERVATION_HISTORY"),
    // Never a bare name: the daemons run it as root, and a PATH search could
    // pick up any program of that name.
    field_string(CV_VarRASInterpreter, "CV_VarRASInterpreter", "/usr/bin/python", "RAS_INTERPRETER"),
    field_int(CV_VarCvClusterStaleEnergyTagCleanup, "CV_VarCvClusterStaleEnergyTagCleanup", 0,
              "STALE_ENERGY_TAG_CLEANUP"),
    field_string(CV_VarCvClusterEnergyFrequencyProgram, "CV_VarCvClusterEnergyFrequencyProgram", "",
                 "ENERGY_FREQUENCY_PROGRAM"),
    field_int(CV_VarFairShareInterval, "CV_VarFairShareInterval", 0, "FAIR_SHARE_INTERVAL"),
    field_int(CV_VarEventDrivenMachineUpdates, "CV_VarEventDrivenMachineUpdates", 1,
              "EVENT_DRIVEN_MACHINE_UPDATES"),
    field_int(CV_VarMaxStarterLog, "CV_VarMaxStarterLog", 0, "MAX_STARTER_LOG"),
    field_int(CV_VarTruncStarterLogOnOpen, "CV_VarTruncStarterLogOnOpen", 0, "TRUNC_STARTER_LOG_ON_OPEN"),
    field_string(CV_VarActionOnSwitchTableError, "CV_VarActionOnSwitchTableError", "",
                 "ACTION_ON_SWITCH_TABLE_ERROR"),
    field_int(CV_VarDrainOnSwitchTableError, "CV_VarDrainOnSwitchTableError", 0, "DRAIN_ON_SWITCH_TABLE_ERROR"),
    field_int(CV_VarHierarchicalFanout, "CV_VarHierarchicalFanout", 2, "HIERARCHICAL_FANOUT"),
    field_string(CV_VarRunpolicyStart, "CV_VarRunpolicyStart", "", "START"),
    field_string(CV_VarRunpolicySuspend, "CV_VarRunpolicySuspend", "", "SUSPEND"),
    field_string(CV_VarRunpolicyContinue, "CV_VarRunpolicyContinue", "", "CONTINUE"),
    field_string(CV_VarRunpolicyVacate, "CV_VarRunpolicyVacate", "", "VACATE"),
    field_string(CV_VarRunpolicyKill, "CV_VarRunpolicyKill", "", "KILL"),
    field_int(CV_VarHierarchicalStatusWait, "CV_VarHierarchicalStatusWait", 0, "HIERARCHICAL_STATUS_WAIT"),
    field_string(CV_VarSecKeyDirectory, "CV_VarSecKeyDirectory", "/var/corva/security", "SEC_KEY_DIRECTORY"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_CvClusterORIGIN, "CV_CvClusterORIGIN"},
    {CV_VarCvClusterName, "CV_VarCvClusterName"},
    {CV_CvClusterMAX, "CV_CvClusterMAX"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
ContextRegistrar g_reg(CV_ClusterType, [] { return static_cast<Context*>(new CvCluster); });
}  // namespace

// The status object is made here, so encodeField() and decode() dereference status_ without a null
// test. The multicluster object comes later, through setMCluster(), and its users do test for it.
CvCluster::CvCluster()
    : CvConfig(kTable),
      status_lock(1, 0, Semaphore::SEM_DEFAULT),
      cluster_lock(1, 0, Semaphore::SEM_DEFAULT),
      bits_(CV_CvClusterORIGIN, CV_CvClusterMAX),
      status_(new ClusterStatus, __PRETTY_FUNCTION__) {}

CvCluster::~CvCluster() {
  mcluster_.reset(__PRETTY_FUNCTION__);
  status_.reset(__PRETTY_FUNCTION__);
  // regions_ holds bare pointers, each with one reference that belongs to the cluster, so they
  // must be given back by hand.
  for (CvRegion* r : regions_) r->rel_ref(__PRETTY_FUNCTION__);
}

// Marks this cluster for the length of one route, so that its status is listed and written. The
// mark is per thread: another thread routing the same cluster meanwhile sends it without the
// status. An enclosing call's mark is saved and put back, so when routing one cluster leads to
// routing a second, the first is marked again afterwards. Without the restore, later plain routes
// on this thread would carry the status too.
int CvCluster::route_with_status(CvStream& s) {
  const CvCluster* outer = g_routes_status;
  g_routes_status = this;
  Element* e = this;
  int rc = s.route(e);
  g_routes_status = outer;
  return rc;
}

// Turns raw records of doubles into coefficient rows. A record with a null pointer or the wrong
// size is logged and skipped, and those after it are still taken. The rows are collected aside and
// replace the old ones at the end, so a call with no usable record leaves the cluster with no
// rows, not with its former ones.
void CvCluster::set_energy_coeffs(const Vector<datum>& rows) {
  // At a width of 7 and with 8-byte doubles, a record would be 56 bytes. The code below reads v[0]
  // to v[6], so the width must not fall below 7.
  constexpr int kRowBytes = ClusterStatus::kEnergyRowWidth * static_cast<int>(sizeof(double));
  std::vector<EnergyCoefficientRow> out;
  for (int i = 0; i < rows.size(); ++i) {
    const datum& d = const_cast<Vector<datum>&>(rows)[i];
    if (!d.dptr || d.dsize != kRowBytes) {
      dprintfx(D_ALWAYS, "%s: an energy coefficient row of %d bytes is not used.\n", __PRETTY_FUNCTION__,
               d.dsize);
      continue;
    }
    double v[ClusterStatus::kEnergyRowWidth];
    memcpy(v, d.dptr, sizeof v);
    EnergyCoefficientRow r;
    r.power_frequency = v[0];
    r.factor_a = v[1];
    r.factor_b = v[2];
    r.factor_c = v[3];
    r.factor_d = v[4];
    r.factor_e = v[5];
    r.factor_f = v[6];
    out.push_back(r);
  }
  energy_coeffs_ = std::move(out);
}

void CvCluster::set_energy_coeffs(const std::vector<EnergyCoefficientRow>& rows) {
  energy_coeffs_ = rows;
}

// Serves both directions, and both must keep the same order: the enabled flag, then all rows as
// one flat list of doubles. When encoding, the element is a temporary, released whether or not the
// route worked. When decoding, nothing is stored until the flag, the list and its split into rows
// have all succeeded, so a failed read answers 0 and leaves the flag and the rows as they were.
int CvCluster::route_energy_coeffs(CvStream& s) {
  if (s.encoding()) {
    int enabled = get_energy_aware_enabled();
    Element* e = make_doubles(ClusterStatus::flat_of(energy_coeffs_));
    int rc = s.route(enabled) && s.route(e);
    release_element(e);
    return rc;
  }
  int enabled = 0;
  if (!s.route(enabled)) return 0;
  Element* e = nullptr;
  if (!Element::route_decode(s, e) || !e) return 0;
  std::vector<double> flat;
  std::vector<EnergyCoefficientRow> rows;
  int rc = take_doubles(e, flat) && ClusterStatus::rows_of(flat, rows);
  release_element(e);
  if (!rc) return 0;
  set_energy_aware_enabled(enabled);
  energy_coeffs_ = std::move(rows);
  return 1;
}

// The status travels in the full form of route_with_status only: it has no
// change bit.
int CvCluster::encodeField(CvStream& s, CV_Specification id) {
  if (id != CV_VarClusterStatus) return CvConfig::encodeField(s, id);
  // Compared with this and not just with null: a cluster reached while another is being routed
  // with its status does not send its own. Nothing is written to the stream in that case.
  if (g_routes_status != this) return -1;
  // Held for the whole write, so decode() cannot change the status halfway through; a stream that
  // blocks keeps decode() waiting as long.
  TracedLock g(status_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "cluster status");
  return put_member(s, id, *status_);
}

// The condition must match the one in encodeField(). If this listed the status without the mark,
// the route would ask for a field that encodeField() answers with -1.
void CvCluster::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  CvConfig::nestedSpecifications(ids);
  if (g_routes_status == this) ids.push_back(CV_VarClusterStatus);
}

// Does not look at the mark, which exists only in the sending thread: an arriving status is taken
// whenever it appears.
int CvCluster::decodesInPlace(CV_Specification id) const {
  return id == CV_VarClusterStatus || CvConfig::decodesInPlace(id);
}

// Reads the status into the object the cluster already has, so status_ keeps pointing at the same
// ClusterStatus and its other holders see the new contents. Other specifications go to CvConfig
// without this lock.
int CvCluster::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarClusterStatus) return CvConfig::decode(id, s);
  TracedLock g(status_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "cluster status");
  return take_member(s, *status_);
}

const FieldTable& CvCluster::fieldTable() {
  return kTable;
}

// Takes a new reference, which release() hands over without dropping it. isScaleAcrossMain() and
// isScaleAcrossLocal() show the pattern for callers: adopt the pointer into a Ref, which gives the
// reference back at the end of its scope, and test it for null.
CvMCluster* CvCluster::getMCluster() {
  // The caller releases the reference.
  return Ref<CvMCluster>(mcluster_.get(), __PRETTY_FUNCTION__).release();
}

void CvCluster::setMCluster(CvMCluster* m) {
  // The new Ref is built before the old one is replaced, so passing the object already held does
  // not drop its last reference in between.
  mcluster_ = Ref<CvMCluster>(m, __PRETTY_FUNCTION__);
}

int CvCluster::isScaleAcrossMain() {
  if (!multicluster()) return 0;
  auto m = Ref<CvMCluster>::adopt(getMCluster(), __PRETTY_FUNCTION__);
  if (!m) return 0;
  return (m->flags() & CvMCluster::MAIN_SCALE_ACROSS) != 0;
}

// Answers 1 for a scale-across member that is not the main cluster. With SCALE_ACROSS_MEMBER alone
// the result is 1; with MAIN_SCALE_ACROSS set too it is 0, and isScaleAcrossMain() answers 1
// instead. For the same flags the two are never both nonzero.
int CvCluster::isScaleAcrossLocal() {
  if (!multicluster()) return 0;
  int f;
  {
    // The block gives the reference back as soon as the flags are copied, and both bits are then
    // tested on that one copy.
    auto m = Ref<CvMCluster>::adopt(getMCluster(), __PRETTY_FUNCTION__);
    if (!m) return 0;
    f = m->flags();
  }
  return (f & CvMCluster::SCALE_ACROSS_MEMBER) && !(f & CvMCluster::MAIN_SCALE_ACROSS);
}

// The read lock stays held through the forwarded call, so nothing in that call may wait for
// cluster_lock as a writer. Without a multicluster object the request is dropped and the caller is
// not told.
void CvCluster::requestRemoteCMContact(CvMCluster* target) {
  static const char kFunction[] = "void CvCluster::requestRemoteCMContact(CvMCluster*)";
  TracedLock g(cluster_lock, TracedLock::READ, kFunction, 1953, kFunction, 1957);
  if (mcluster_) mcluster_->requestRemoteCMContact(target);
}

// Returns the first entry whose name strcmpx() finds equal, skipping null slots. The reference
// taken before the return belongs to the caller, who must release it; an unknown name gives null
// and no reference.
CvMCluster* CvCluster::getRemoteCluster(const string& cluster_name) {
  SimpleVector<CvMCluster*>& v = getMClusterVector();
  for (int i = 0; i < v.size(); ++i) {
    CvMCluster* m = v[i];
    if (m && strcmpx(m->getMyName().c_str(), cluster_name.c_str()) == 0) {
      m->get_ref(__PRETTY_FUNCTION__);
      return m;
    }
  }
  return nullptr;
}

// Searches like getRemoteCluster(), with the same duty to release the result, but by flag. If
// several entries carried MAIN_SCALE_ACROSS, the first in the vector would win.
CvMCluster* CvCluster::getMainCluster() {
  SimpleVector<CvMCluster*>& v = getMClusterVector();
  for (int i = 0; i < v.size(); ++i) {
    CvMCluster* m = v[i];
    if (m && m->flagIsSet(CvMCluster::MAIN_SCALE_ACROSS)) {
      m->get_ref(__PRETTY_FUNCTION__);
      return m;
    }
  }
  return nullptr;
}

// Folds every stored value other than AfInet6 into AfInet, so callers have just two cases to
// handle.
SocketFamily CvCluster::internalDaemonSocketFamily() const {
  return get_int(CV_VarSocketFamily) == AfInet6 ? AfInet6 : AfInet;
}

// The first name in RESOURCE_MANAGER_LIST is the primary, so the order of that list matters. An
// empty list gives an empty string.
string CvCluster::get_primary_resd() const {
  const Vector<string>& list = get_resource_manager_list();
  if (list.size() == 0) return string();
  return const_cast<Vector<string>&>(list)[0];
}

// With the switch off the answer is empty, even though the text itself is still stored.
string CvCluster::get_savelogs() const {
  return get_int(CV_VarSaveLogsEnabled) ? get_string(CV_VarSaveLogs) : string();
}

// Reads an octal mode and falls back to 0660 for text it cannot use: empty, longer than four
// characters, holding anything but the digits 0 to 7, or above 0777. For "640" mode goes 6, then
// 6*8+4 = 52, then 52*8+0 = 416, which is 0640. "1777" passes the digit test but comes to 1023,
// above 511, and so yields 0660.
int CvCluster::CheckSetHistoryPermission(const string& text) {
  const char* p = text.c_str();
  // Four characters allow a leading zero, as in "0640", and keep the sum too small to overflow.
  if (!*p || text.length() > 4) return 0660;
  int mode = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '7') return 0660;
    mode = mode * 8 + (*p - '0');
  }
  return mode <= 0777 ? mode : 0660;
}

// Combines the words into a bit mask, ignoring case. Order and repeats make no difference, since
// bits are only or'ed in: "a_on" and "A_DETAIL" give A_ON | A_DETAIL. An unknown word adds
// nothing, and an empty list gives 0. The list is parsed on each call, so an unknown word is
// logged each time.
int CvCluster::get_acct_flags() const {
  // The words of ACCT and the bits they set.
  struct AcctWord {
    const char* word;
    int bit;
  };
  static constexpr AcctWord kAcctWords[] = {{"A_ON", A_ON}, {"A_DETAIL", A_DETAIL}, {"A_RES", A_RES}};
  int flags = 0;
  const Vector<string>& words = get_strings(CV_VarAcct);
  for (int i = 0; i < words.size(); ++i) {
    const char* word = const_cast<Vector<string>&>(words)[i].c_str();
    bool known = false;
    for (const AcctWord& w : kAcctWords)
      if (strcasecmp(word, w.word) == 0) {
        flags |= w.bit;
        known = true;
      }
    if (!known) dprintfx(D_ALWAYS, "ACCT: unknown accounting setting \"%s\" ignored.\n", word);
  }
  return flags;
}

// A configured path wins; otherwise the file goes into the spool directory. With no path set and a
// spool of "/var/spool", the file "history" gives "/var/spool/history". With neither set the
// result is empty and not "/history" in the root directory, so callers must be ready for an empty
// path.
string CvCluster::history_path(CV_Specification key, const char* file) const {
  string path = get_string(key);
  if (!path.empty()) return path;
  const string& spool = get_spool_directory();
  return spool.empty() ? string() : spool + "/" + file;
}

string CvCluster::get_history_path() const {
  return history_path(CV_VarHistory, "history");
}

// Has its own key and file name, so the two histories stay apart when both fall back to the spool
// directory.
string CvCluster::get_reservation_history_path() const {
  return history_path(CV_VarReservationHistory, "reservation_history");
}
