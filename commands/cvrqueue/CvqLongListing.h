// The long listing of cvrqueue (-l, and -m whose step records carry no node
// or task records): one block of labelled lines per job step, printed only
// from the display records that the command built from the queried jobs.
//
// Every line goes through the catalogued output of the default printer.
// The formatters that answer a char* hand back a static buffer that the next
// call overwrites; the caller neither frees nor keeps it. Not thread-safe:
// cvrqueue is single-threaded and the listing uses the program's globals
// (step_all_machines, hic_fan_out, query_main).
// Nothing here fails: missing parts of a record print their empty forms.
#pragma once

#include "util/String.h"

class Job;
class Step;
struct _cvq_step;
struct _cvq_adapter_req;
struct _cvq_task_inst;
struct _cvq_task_cpu;
typedef struct _cvq_step CVQ_STEP;
typedef struct _cvq_adapter_req CVQ_ADAPTER_REQ;
typedef struct _cvq_task_inst CVQ_TASK_INST;
typedef struct _cvq_task_cpu CVQ_TASK_CPU;

// Prints the block of one step: identity, times, state, checkpoint and
// restart settings, files, resources and limits, adapters, energy data and,
// for running parallel and PVM steps, the node sections and host trees.
// Only cvq_step is read; a null step or one without its job record prints
// nothing. showType, minor_opt and cvjob are accepted for the driver's
// calling form.
void DisplayStepLong(int showType, CVQ_STEP* cvq_step, int minor_opt, Job* cvjob);

// Clears result and fills it with the step's network usages, one entry per
// usage, each "id(instances,protocol,mode,windows,memory,imm,groups,ends),\n",
// the entries after the first indented by 21 blanks. A null step or one
// without usages gives an empty text.
void FormatNetworkUsage(Step* step, string& result);

// The adapter requirement texts of the first adapter_req_num records joined
// with ","; cut to 1019 characters followed by "...)" when longer. Empty for
// a null list or a count below 1. Static 1024-byte buffer.
char* FormatAdapterReqList(CVQ_ADAPTER_REQ** cvq_adapter_req_list, int adapter_req_num);

// "host:id:cpus" of one task instance: the short machine name ("null"
// without a machine; cut to 47 characters and "-" beyond 48), the instance
// id and the instance's cpu list. Empty for a null instance. Static text.
char* FormatTaskInstance(CVQ_TASK_INST* cvq_task_inst);

// Appends "," and the cpu text of each of the first cpu_usage_num records
// (a null record or text adds "," alone) to cpu_usage_string.
void FormatCpuList(CVQ_TASK_CPU** cvq_cpu_list, int cpu_usage_num, string& cpu_usage_string);

// Prints the energy lines of the step (policy tag, performance degradation,
// requested savings, cpu frequency, estimated power and time). Nothing for a
// null step.
void display_step_etag_info(CVQ_STEP* cv_job_step);

class CvClusterAttribute;

// The host trees of a scale-across step, one per cluster that gave the step
// hosts: count pairs of a cluster name and the attribute holding the
// machines that cluster gave (with their Status), walked in step. Clusters
// whose attribute holds no machine are named afterwards in one line. The
// machine records made here are freed before it returns.
void DisplayScaleAcrossHostTrees(CVQ_STEP* cvq_step, char** cluster_names, CvClusterAttribute** attributes,
                                 int count);

// Set by the query library when the command runs on the main cluster of a
// scale-across step; the listing only reads it.
extern int query_main;
