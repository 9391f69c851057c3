// install_cluster_ras_log makes a daemon's RAS log from the cluster's
// settings and installs it as the process's default RAS module: the file
// `file` in RAS_DIR, or in LOG when RAS_DIR is empty, with the sizes 10 and
// 1000, the loading program "/usr/bin/cvrasmrg", the configured interpreter
// (RAS_INTERPRETER; RASModule runs it only by its absolute path) and the
// open mode "w". The log is opened and the environment marked ready
// (processTraceFlags with RAS_TRACE_FLAGS), then the module is enabled.
// The module of an earlier call is finalized and kept for the life of the
// process, since a thread may still hold it: a write to it then fails.
//
// timer (may be null) is the daemon's RASModuleTimer: it is stopped while the
// modules change hands, then runs again every 10 s on the new module.
// Answers false, installing nothing, when neither directory is set (the log
// would land in the root directory); a log that cannot be opened is logged
// and the module is installed all the same (a later reread retries).
// REQUIRES: the caller holds the Configuration lock exclusive or runs before
// any transaction thread; no other thread installs a module meanwhile.
//
// write_machine_ras_error writes one RAS error record about machine `node`
// to the default RAS module: event_id, the message (a format with one %s,
// the node), subject, the node, and the reporter "<this host>:<program>".
// Queued even while RAS logging is switched off (RASModule::printBRISKMsg);
// skipped silently when there is no module or its environment is not ready.
// Thread-safe (the module's queue has its own lock).
#pragma once

class CvCluster;
class RASModuleTimer;

bool install_cluster_ras_log(CvCluster& cluster, const char* file, RASModuleTimer* timer);
void write_machine_ras_error(const char* event_id, const char* message, const char* subject, const char* node,
                             const char* program);
