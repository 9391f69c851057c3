// Test helper: builds cvr_job_step_resouce placements from short
// descriptions. The result owns malloc'd memory; free it with
// cvr_free_job_step_resouce or hand it to RmStartJobStepParms::setResource.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/common/cvr_job_step_resouce.h"

namespace placement {

// With no cpus the built task gets cpu_count 0 and a null cpu_list.
struct TaskSpec {
  int id;
  std::vector<int> cpus;
};

// task_count counts only while tasks is empty: {"n", 4, {}} gives a count of 4 with a null
// task_list, whereas two listed tasks give 2 whatever task_count says.
struct MachineSpec {
  std::string name;
  int task_count;
  std::vector<TaskSpec> tasks;  // empty: the entry has no task list
};

// The protocol string is allocated here and belongs to whichever placement the value is put into,
// so use each returned value for one placement only.
inline cvr_network_usage network(uint64_t id, int mode, int type, const char* protocol = "MPI") {
  cvr_network_usage n{};
  n.network_id = id;
  n.instances = 2;
  n.window_count = 7;
  n.adapter_memory = 4096;
  n.protocol = strdup(protocol);
  n.mode = static_cast<cvr_network_mode_t>(mode);
  n.network_type = static_cast<cvr_network_type_t>(type);
  n.collective_groups = 3;
  n.imm_send_buffers = 5;
  n.endpoints = 9;
  return n;
}

// Memory comes from calloc and strdup to suit the C-style free function, and zeroed entries leave
// lists that are not filled as null. Empty inputs likewise leave a null list with a count of 0.
inline cvr_job_step_resouce build(const std::vector<MachineSpec>& machines,
                                  const std::vector<cvr_network_usage>& networks = {}) {
  cvr_job_step_resouce r{};
  r.machine_count = static_cast<int>(machines.size());
  if (!machines.empty())
    r.machine_list = static_cast<cvr_machine_data*>(calloc(machines.size(), sizeof(cvr_machine_data)));
  for (size_t i = 0; i < machines.size(); ++i) {
    cvr_machine_data& m = r.machine_list[i];
    m.machine_name = strdup(machines[i].name.c_str());
    m.task_count = machines[i].task_count;
    const auto& tasks = machines[i].tasks;
    if (tasks.empty()) continue;
    m.task_count = static_cast<int>(tasks.size());
    m.task_list = static_cast<cvr_task_data*>(calloc(tasks.size(), sizeof(cvr_task_data)));
    for (size_t j = 0; j < tasks.size(); ++j) {
      cvr_task_data& t = m.task_list[j];
      t.task_id = tasks[j].id;
      t.cpu_count = static_cast<int>(tasks[j].cpus.size());
      if (t.cpu_count > 0) {
        t.cpu_list = static_cast<int*>(calloc(tasks[j].cpus.size(), sizeof(int)));
        for (size_t k = 0; k < tasks[j].cpus.size(); ++k) t.cpu_list[k] = tasks[j].cpus[k];
      }
    }
  }
  r.network_usage_count = static_cast<int>(networks.size());
  if (!networks.empty()) {
    r.network_usage_list =
        static_cast<cvr_network_usage*>(calloc(networks.size(), sizeof(cvr_network_usage)));
    // Copies the struct, not the protocol string behind it. Passing the same networks to a second
    // build would leave two placements owning one string.
    for (size_t i = 0; i < networks.size(); ++i) r.network_usage_list[i] = networks[i];
  }
  return r;
}

}  // namespace placement
