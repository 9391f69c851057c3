// for_each_task_instance visits every task instance of a step, node by
// node and task by task in the step's order, calling f(node, task,
// instance); f answers true to stop the walk. The step keeps what it holds;
// f must not change the step's nodes, tasks or instances. A null step has
// none.
#pragma once

#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

template <class F>
void for_each_task_instance(Step* step, F f) {
  if (!step) return;
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* task = node->tasks().next(tc); task; task = node->tasks().next(tc)) {
      ContextList<TaskInstance>::cursor_t ic = nullptr;
      for (TaskInstance* ti = task->taskInstances().next(ic); ti; ti = task->taskInstances().next(ic))
        if (f(node, task, ti)) return;
    }
  }
}
