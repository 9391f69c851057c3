// TakeOverSteps: what the rig's tests of the manager roles' take-over share.
// A RigSteps fixture whose managers heartbeat every kHeartbeat seconds and
// are judged silent after kRetries missed heartbeats, with the masters'
// debug output on; the submit of a job that waits for a gate file, waits for
// its run and its end, and readers of what a master mails and writes to its
// RAS log.
//
// Every wait is bounded and reads the files afresh on each try; a helper
// that fails adds a gtest failure saying what did not come and answers ""
// or false. Offsets let a wait see only what was written after a point
// (a log grows; the rig's logs are never rotated in these tests). Used from
// a test's own thread only.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/system/rig/RigSteps.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

class TakeOverSteps : public RigSteps {
 protected:
  static constexpr int kHeartbeat = 5;
  static constexpr int kRetries = 2;
  // The time-out after which a silent holder is judged gone.
  static constexpr int kTimeoutSeconds = kHeartbeat * kRetries;
  // A take-over needs up to two checks a time-out apart (the first may
  // come just before the holder's silence counts) and the manager's start;
  // the bound leaves room for a busy machine.
  static constexpr int kTakeOverMs = (3 * kTimeoutSeconds + 90) * 1000;
  // A job's way from its submission to its start or its end.
  static constexpr int kJobMs = 120000;

  // The rig of a take-over test: three hosts with the roles given.
  static Rig::Options takeOverOptions(std::vector<std::pair<std::string, std::string>> roles) {
    Rig::Options o;
    o.hosts = 3;
    o.roles = std::move(roles);
    o.heartbeat = kHeartbeat;
    o.retries = kRetries;
    o.config = {"MASTER_DEBUG = D_FULLDEBUG"};
    return o;
  }

  // The size of host's daemon log now: a wait from it sees what comes next.
  size_t mark(const std::string& host, const std::string& daemon) const { return text(host, daemon).size(); }

  // Waits until host's daemon logged what at or after from: its offset, or
  // npos (with a failure naming why) after ms.
  size_t expectLog(const std::string& host, const std::string& daemon, const std::string& what, size_t from,
                   int ms, const std::string& why) const {
    size_t at = std::string::npos;
    if (!eventually(
            [&] {
              at = text(host, daemon).find(what, from);
              return at != std::string::npos;
            },
            ms))
      ADD_FAILURE() << host << "'s " << daemon << ".log never said \"" << what << "\" (" << why << ")";
    return at;
  }

  // Every mail that host's master wrote into its mail spool, one after the
  // other.
  std::string mail(const std::string& host) const {
    std::string all;
    if (DIR* d = opendir(rig.host_file(host, "mail").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("mail.", 0) == 0)
          all += read_file(rig.host_file(host, "mail/" + std::string(e->d_name))) + "\n";
      closedir(d);
    }
    return all;
  }
  bool expectMail(const std::string& host, const std::string& body) const {
    if (eventually([&] { return mail(host).find(body) != std::string::npos; }, kJobMs)) return true;
    ADD_FAILURE() << host << "'s master mailed no \"" << body << "\"; its mail:\n" << mail(host);
    return false;
  }

  // The lines of host's master RAS log that hold every one of parts, once
  // one is there (empty, with a failure, when none came).
  std::vector<std::string> expectRas(const std::string& host, const std::vector<std::string>& parts) const {
    std::string path = rig.host_file(host, "log/MASTER.RAS");
    std::vector<std::string> found;
    if (!eventually(
            [&] {
              found = lines_with(read_file(path), parts);
              return !found.empty();
            },
            kJobMs)) {
      std::string said;
      for (const std::string& p : parts) said += " \"" + p + "\"";
      ADD_FAILURE() << host << "'s MASTER.RAS has no line with" << said << ":\n" << read_file(path);
    }
    return found;
  }

  // Waits until program runs on host (running) or no longer runs there.
  bool expectRunning(const std::string& host, const std::string& program, bool running, int ms) const {
    if (eventually([&] { return (rig.pid_of(host, program) > 0) == running; }, ms)) return true;
    ADD_FAILURE() << program << (running ? " does not run" : " still runs") << " on " << host;
    return false;
  }

  // Submits, as the job owner on host, a job that writes where it runs into
  // <name>.out and then waits (at most two minutes) for the gate file "go"
  // in the shared home directory: its job id ("" after a failure).
  std::string submitGated(const std::string& host, const std::string& name) {
    std::string path = rig.home() + "/" + name + ".cmd";
    write_file(path, "#!/bin/sh\n#CORVA job_name = " + name + "\n#CORVA output = " + name +
                         ".out\n#CORVA error = " + name +
                         ".err\n#CORVA step\necho \"ran on $(hostname)\"\ni=0\n"
                         "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done\n");
    if (chown(path.c_str(), rig.owner_uid(), rig.owner_uid()) != 0) {
      ADD_FAILURE() << "cannot hand " << path << " to the job owner";
      return "";
    }
    std::string printed;
    if (rig.exec(host, {CVR_CVSUBMIT_BIN, name + ".cmd"}, printed, true) != 0) {
      ADD_FAILURE() << "cvsubmit on " << host << ": " << printed;
      return "";
    }
    for (const std::string& line : lines_with(printed, {host + "."}))
      if (line.find(' ') == std::string::npos) return line;
    ADD_FAILURE() << "cvsubmit printed no job id: " << printed;
    return "";
  }
  void openGate() { write_file(rig.home() + "/go", ""); }

  // Waits until job name has started (its output names its host).
  bool expectStarted(const std::string& name) const {
    std::string path = rig.home() + "/" + name + ".out";
    if (eventually([&] { return read_file(path).find("ran on host") != std::string::npos; }, kJobMs))
      return true;
    ADD_FAILURE() << "the job " << name << " did not start";
    return false;
  }
  // Waits until the central manager on cm_host heard that job id ended.
  bool expectEnded(const std::string& cm_host, const std::string& id) const {
    if (id.empty()) return false;
    return expectLog(cm_host, "negotiator", "Notice 10 for step " + id + ".0 ", 0, kJobMs,
                     "the end of " + id) != std::string::npos;
  }
};
