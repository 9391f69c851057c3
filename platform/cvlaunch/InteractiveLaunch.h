// runInteractive: the launcher of an interactive parallel job
// (cvlaunch -i job_command_file command...), run on the job's submit host.
//
// 1. The job command file is parsed as the submit command parses it; the
//    job is made interactive, its submit host this machine, its API port
//    that of a StepNoticeListener of this process.
// 2. It is submitted to this machine's scheduling daemon (SubmitClient);
//    the job id is printed on `out`.
// 3. The daemon's step notices are acknowledged until the first step runs;
//    a step that ends before it ran ends the launcher with 1.
// 4. The command runs as every task of the step (runParallelMaster, the
//    step's task instances' hosts as nodes).
// 5. The daemon is asked to complete the job (CompleteJobCmd 89 with the
//    job's queue date); its answer is printed on `err` when it is not 0.
//
// Answers runParallelMaster's result, or 1 when the job could not be
// submitted, its step did not run or the completion was not answered; the
// reason is on `err`. One thread; once per process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct InteractiveRun {
  std::string job_file;
  std::vector<std::string> command;
  std::string self;
  FILE* out = stdout;
  FILE* err = stderr;
};

int runInteractive(const InteractiveRun& run);
