// The roles' part of the master's configuration pass.
#include "Master.h"
#include "config/CvCluster.h"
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
    // The region's list comes with the region role.
    if (r.role.kind() == RoleKind::REGMGR) config.has_region = false;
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
}
