// KparCleanup stops the workload partitions that a step of the
// checkpoint/restart product leaves on the node. It lists the node's
// partitions ("lskpar -c": one "name:state" line each) and, per line in
// order: a partition in state B is stopped ("stopkpar -F name") whatever its
// job; one whose name up to the first '-' is the job's identifier is, in
// state F, resumed ("resumekpar name") and then stopped, in state P killed
// ("killkpar name"), in state A stopped; any other is left alone.
//
// Every program runs from an argument vector, never through a shell
// (BoundedChild), with the process's environment, standard output and error,
// standard input /dev/null and none of its other descriptors; each is waited
// for in turn, and one still running after kProgramTimeLimit is killed. The
// programs' exit statuses are not judged: whatever could not be stopped
// stays as it was.
//
// Not thread-safe; the starter runs it under its lock, as root.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class KparCleanup {
 public:
  struct Programs {
    std::string list = "/usr/sbin/lskpar";
    std::string stop = "/usr/sbin/stopkpar";
    std::string resume = "/opt/hcr/bin/resumekpar";
    std::string kill = "/opt/hcr/bin/killkpar";
  };
  using Command = std::vector<std::string>;  // argv, program first
  static constexpr std::chrono::seconds kProgramTimeLimit{120};
  // The most of the listing that is read (its lines beyond are ignored).
  static constexpr size_t kListingCap = 4u << 20;

  KparCleanup() = default;
  explicit KparCleanup(Programs programs) : programs_(std::move(programs)) {}

  // The commands for the listing's lines, in the order they run.
  std::vector<Command> plan(const std::string& listing, const std::string& job_id) const;
  // Lists the partitions and runs the plan for job_id.
  void run(const std::string& job_id) const;

 private:
  Programs programs_;
};
