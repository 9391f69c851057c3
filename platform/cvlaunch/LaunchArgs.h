// LaunchArgs is the command line of cvlaunch, read without touching the
// system:
//   cvlaunch [--] command [arg...]
//       as a parallel step's master task: run the command as every task of
//       the step (the hosts of CORVA_HOSTFILE), one start request per node
//   cvlaunch --node ids -- command [arg...]
//       as started by a node's starter: run the node's tasks, ids being the
//       task ids (a comma list of distinct numbers from 0)
//   cvlaunch -m [-S] [-s spawner] [--] command [arg...]
//       as an MPICH step's master task: run the command as every task of
//       the step through the task spawner (default "cvspawn" on PATH; -S:
//       the spawner's ".stdio" form, whose tasks' output comes back)
//   cvlaunch -i job_command_file [--] command [arg...]
//       on a submit host: submit the file as an interactive job and run the
//       command as every task of its step once it runs
// parseLaunchArgs answers false with a one-line reason (no trailing
// newline) for a usage error. Not thread-safe only in that it fills `out`.
#pragma once

#include <string>
#include <vector>

enum class LaunchMode { Master, Node, Mpich, Interactive };

struct LaunchArgs {
  LaunchMode mode = LaunchMode::Master;
  std::vector<int> task_ids;  // --node
  std::string spawner = "cvspawn";  // -m -s
  bool stdio = false;               // -m -S
  std::string job_file;             // -i
  std::vector<std::string> command;
};

bool parseLaunchArgs(int argc, char** argv, LaunchArgs& out, std::string& why);
// The comma list of task ids as --node takes it.
std::string taskIdList(const std::vector<int>& ids);
bool parseTaskIdList(const std::string& text, std::vector<int>& ids, std::string& why);
const char* launchUsage();
