// The placement records of the programming interface: the machines, tasks,
// CPUs and networks an external scheduler chose for a step. They are plain
// records so that programs written against the interface can fill them.
//
// Ownership: every pointer in them is allocated with malloc/calloc/strdup;
// cvr_free_job_step_resouce frees the contents of a record (not the record
// itself) and leaves it empty. Not thread-safe.
#pragma once

#include <cstdint>

enum cvr_network_mode_t : int { CVR_IP_MODE = 0, CVR_US_MODE = 1 };
// Kept as sent: a value outside the enumerators is possible and is the
// receiver's to interpret.
enum cvr_network_type_t : int { CVR_SWITCH_NETWORK = 0, CVR_ETHERNET_NETWORK = 1, CVR_MULTILINK_NETWORK = 2 };

struct cvr_task_data {
  int task_id;
  int cpu_count;
  int* cpu_list;  // cpu_count CPU numbers, null when cpu_count is 0
};

struct cvr_machine_data {
  char* machine_name;
  int task_count;
  cvr_task_data* task_list;  // task_count entries, or null: no task list
};

struct cvr_network_usage {
  uint64_t network_id;
  int instances;
  int window_count;
  int adapter_memory;
  char* protocol;
  cvr_network_mode_t mode;
  cvr_network_type_t network_type;
  int collective_groups;
  int imm_send_buffers;
  int endpoints;
};

struct cvr_job_step_resouce {
  int machine_count;
  cvr_machine_data* machine_list;  // machine_count entries
  int network_usage_count;
  cvr_network_usage* network_usage_list;  // network_usage_count entries
};

// Frees what r points to and zeroes it; null is ignored.
void cvr_free_job_step_resouce(cvr_job_step_resouce* r);
