// The roles' part of the master's configuration pass: the candidate lists,
// the heartbeat and time-out values, the role timers, MachineType and the
// master's RAS log while it takes part in a role.
#include "Master.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvRegion.h"
#include "config/CvMachine.h"
#include "fwork/RASModule.h"
#include "net/LocalHost.h"
#include "util/Debug.h"

ManagerRole& Master::role(RoleKind k) {
  switch (k) {
    case RoleKind::RESD:
      return resd_role;
    case RoleKind::REGMGR:
      return regmgr_role;
    case RoleKind::CM:
      break;
  }
  return cm_role;
}

namespace {
std::vector<string> names_of(const Vector<string>& list) {
  std::vector<string> out;
  for (int i = 0; i < list.size(); ++i) out.push_back(const_cast<Vector<string>&>(list)[i]);
  return out;
}

// The region manager list of a region stanza: names separated by commas or
// blanks, in order.
std::vector<string> region_managers(const char* list) {
  Vector<string> names = CvRegion::parseRegionMgrList(list);
  std::vector<string> out;
  for (int i = 0; i < names.size(); ++i) out.push_back(names[i]);
  return out;
}

// This machine's region and its manager list: false when the machine names
// no region or the region has no stanza.
bool this_region(string& region, std::vector<string>& managers) {
  const char* fn = __PRETTY_FUNCTION__;
  std::string name;
  if (CvConfig* m = CvConfig::get_stanza(local_host_name(), CV_MachineType)) {
    name = m->get_string(CV_VarMachineRegion).c_str();
    m->rel_ref(fn);
  }
  if (name.empty()) return false;
  CvConfig* r = CvConfig::get_stanza(name.c_str(), CV_RegionType);
  if (!r) return false;
  if (auto* k = dynamic_cast<CvKeywordStanza*>(r)) managers = region_managers(k->keyword("region_mgr_list"));
  r->rel_ref(fn);
  region = string(name.c_str());
  return true;
}

// The master's RAS log (MASTER.RAS in the RAS directory, else the log
// directory), made again at every pass, as the resource manager does;
// the module of an earlier pass is replaced.
void start_master_ras(CvCluster* c, RASModuleTimer& timer) {
  string dir = c->get_string(CV_VarCvClusterRASDirectory);
  if (dir.empty()) dir = c->get_log_directory();
  if (dir.empty()) return;
  const string path = dir + "/MASTER.RAS";
  string interpreter = c->get_string(CV_VarRASInterpreter);
  // The loading program needs an absolute interpreter; without one the
  // module keeps its rotated logs and says so.
  if (interpreter.empty()) interpreter = "python";
  auto* ras = new RASModule(path.c_str(), 10, 1000, "/usr/bin/cvrasmrg", interpreter.c_str(), "w");
  // The timer flushes the default module: it rests while the module goes.
  timer.update_interval(0);
  timer.wait_till_inactive();
  RASModule* old = RASModule::getDefRASModule();
  RASModule::setDefRASModule(ras);
  ras->setRASTimer(&timer);
  // Opens the log and marks the environment ready: without it no take-over
  // record would ever be written.
  if (ras->processTraceFlags(c->get_string(CV_VarRASTraceFlags).c_str()) != 0)
    dprintfx(D_ALWAYS, "%s: cannot open the RAS log %s.\n", __PRETTY_FUNCTION__, path.c_str());
  ras->setEnable(true);
  timer.update_interval(10000);
  if (old) {
    old->finalize();
    delete old;
  }
}
}  // namespace

void Master::configureRoles(CvCluster* c) {
  struct Role {
    ManagerRole& role;
    const char* heartbeat_trace;
    const char* timeout_trace;
    const char* heartbeat_warning;
    const char* timeout_warning;
  } roles[] = {
      {cm_role, "CONFIG - Master::init_params - CM_heartbeat = %d\n",
       "CONFIG - Master::init_params - CM_timeout = %d\n",
       "WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL\n",
       "WARNING: Value specified for CENTRAL_MANAGER_TIMEOUT (%d) \n"},
      {resd_role, "CONFIG - Master::init_params - RESD_heartbeat = %d\n",
       "CONFIG - Master::init_params - RESD_timeout = %d\n",
       "WARNING: Value specified for RESOURCE_MANAGER_HEARTBEAT_INTERVAL\n",
       "WARNING: Value specified for RESOURCE_MANAGER_TIMEOUT (%d) \n"},
      {regmgr_role, "CONFIG - Master::init_params - REGMGR_heartbeat = %d\n",
       "CONFIG - Master::init_params - REGMGR_timeout = %d\n",
       "WARNING: Value specified for FAILOVER_HEARTBEAT_INTERVAL\n",
       "WARNING: Value specified for FAILOVER_HEARTBEAT_RETRIES (%d) \n"},
  };
  // One interval and one count serve the three roles.
  int heartbeat = c->get_int(CV_VarCentralManagerHeartbeatInterval);
  int count = c->get_int(CV_VarCentralManagerTimeout);
  const bool heartbeat_given = c->is_given(CV_VarCentralManagerHeartbeatInterval);
  const bool count_given = c->is_given(CV_VarCentralManagerTimeout);
  MachineType = 0;
  for (Role& r : roles) {
    ManagerRole::Config config;
    config.log_dir = c->get_log_directory();
    if (r.role.kind() == RoleKind::CM) config.candidates = names_of(c->get_central_manager_list());
    if (r.role.kind() == RoleKind::RESD) config.candidates = names_of(c->get_resource_manager_list());
    if (r.role.kind() == RoleKind::REGMGR) config.has_region = this_region(config.region, config.candidates);
    config.heartbeat = heartbeat;
    dprintfx(D_FULLDEBUG, r.heartbeat_trace, config.heartbeat);
    if (config.heartbeat < 1) {
      if (heartbeat_given) {
        dprintfx(D_ALWAYS, "%s", r.heartbeat_warning);
        dprintfx(D_ALWAYS, "%8s (%d) is invalid. Default value (%d) will be used.\n\n", " ", heartbeat, 300);
      }
      config.heartbeat = 300;
    }
    dprintfx(D_FULLDEBUG, r.timeout_trace, count);
    config.count = count;
    if (count < 1) {
      if (count_given) {
        dprintfx(D_ALWAYS, r.timeout_warning, count);
        dprintfx(D_ALWAYS, "%8s is invalid. Default value (%d) will be used.\n\n", " ", 6 * config.heartbeat);
      }
      config.count = 6;
    }
    r.role.init(config);
    MachineType |= r.role.machineTypeBits();
  }
  if (CM_state() != 0 || RESD_state() != 0 || RegMgr_state() != 0) start_master_ras(c, _ras_timer);
}
