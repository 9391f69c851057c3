#include "api/common/cvr_job_step_resouce.h"

#include <cstdlib>
#include <cstring>

void cvr_free_job_step_resouce(cvr_job_step_resouce* r) {
  if (!r) return;
  for (int i = 0; r->machine_list && i < r->machine_count; ++i) {
    cvr_machine_data& m = r->machine_list[i];
    free(m.machine_name);
    for (int j = 0; m.task_list && j < m.task_count; ++j) free(m.task_list[j].cpu_list);
    free(m.task_list);
  }
  free(r->machine_list);
  for (int i = 0; r->network_usage_list && i < r->network_usage_count; ++i)
    free(r->network_usage_list[i].protocol);
  free(r->network_usage_list);
  memset(r, 0, sizeof *r);
}
