// JobControlArgs is the command line of cvjobctl, read without touching the
// system: "cvjobctl <order> [options] id...", where the order is one of
//   cancel   [-H host] id...            remove the jobs or steps
//   cancel   -u user...                 remove every job of the users (the
//                                       central manager orders the removals)
//   hold     [-s] [-H host] id...       put them on user hold (-s: system
//                                       hold, for administrators)
//   release  id...                      release their hold
//   prio     value id...                set their priority (an integer)
//   modify   [-w limit] [-W minutes] [-s] [-c class] id...
//                                       set the hard wall-clock limit
//                                       ([[hh:]mm:]ss), lengthen it by whole
//                                       minutes, or change the class; -s
//                                       applies the wall-clock change to the
//                                       soft limit too
//   preempt  [-H host] id...            preempt running steps
//   resume   [-H host] id...            resume preempted steps
//   idle     [-H host] id...            put vacated, rejected or held steps
//                                       back to idle
// An id is a job id (host.number) or a step id (host.number.step). -H names
// the host of the scheduling daemon that holds the jobs (default: this
// machine's).
//
// parseJobControlArgs answers false with a one-line reason (no trailing
// newline) for a usage error; "-?" or "help" as the order is no error and
// sets help. Not thread-safe only in that it fills `out`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class JobOrder { Cancel, Hold, Release, Priority, Modify, Preempt, Resume, Idle };

struct JobControlArgs {
  JobOrder order = JobOrder::Cancel;
  bool help = false;
  bool system_hold = false;  // hold -s
  int priority = 0;          // prio
  // modify: at most one of the two wall-clock changes, and/or a class.
  bool set_wall_clock = false;
  int64_t wall_clock_seconds = 0;
  bool add_wall_clock = false;
  int64_t wall_clock_minutes = 0;
  bool soft_too = false;
  std::string job_class;
  std::string host;  // -H; empty for this machine's daemon
  // cancel -u: the users whose jobs go (the words are user names, not ids).
  bool by_user = false;
  std::vector<std::string> ids;
};

bool parseJobControlArgs(int argc, char** argv, JobControlArgs& out, std::string& why);
// The order's word on the command line.
const char* jobOrderName(JobOrder order);
// Whether the order goes to the central manager rather than to the
// scheduling daemon.
bool goesToCentralManager(JobOrder order);
bool goesToCentralManager(const JobControlArgs& args);
// The usage text, one line per order.
const char* jobControlUsage();
// A wall-clock limit in seconds from "ss", "mm:ss" or "hh:mm:ss" (each part
// digits only; minutes and seconds below 60 after the first part); false for
// anything else or a value above 2^31-1 seconds.
bool parseWallClock(const std::string& text, int64_t& seconds);
