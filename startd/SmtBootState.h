// smt_boot_state finds the machine's simultaneous multithreading state from
// the kernel's CPU files below root (startd_proc_root() when empty):
// SMT_NOT_SUPPORT when the CPUs or their cores cannot be counted or every
// core has one CPU; SMT_DISABLED when a sibling CPU is off line; else
// SMT_ENABLED. A core is a distinct (physical package, core id) pair of
// the CPUs' topology files. Reads only; any thread.
#pragma once

#include "config/CvMachine.h"
#include "util/String.h"

SmtStateType smt_boot_state(const string& root = string());
// "SMT_DISABLED", "SMT_ENABLED", "SMT_NOT_SUPPORT", "SMT_SMT2", "UNKNOWN".
const char* smt_state_name(int state);
