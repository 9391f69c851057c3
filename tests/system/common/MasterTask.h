// add_master_task: gives a node of a test step its one master task, which
// runs executable as one instance (id 0) on this machine, as the submit
// command names it. The node owns the task; nothing can fail.
#pragma once

#include <string>

#include "net/LocalHost.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

inline Task* add_master_task(Node* node, const std::string& executable) {
  auto* t = new Task;
  t->name(string("master"));
  t->taskType(Task::MASTER);
  t->numTasks(1);
  t->taskVars().executable(string(executable.c_str()));
  auto* ti = new TaskInstance;
  ti->id(0);
  ti->machineName(local_host_name());
  t->addTaskInstance(ti);
  node->addTask(t);
  return t;
}
