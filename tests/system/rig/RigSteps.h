// RigSteps: what the rig's tests of multi-node steps share. A RigFixture
// whose manager host (kManager: central manager, resource manager and
// scheduling daemon) takes the jobs, with readers of the hosts' logs, bounded
// waits for lines in them, and the submit of a job followed by the wait for
// its start order on every node.
//
// Every wait is bounded by the milliseconds it is given and reads the logs
// afresh on each try. A helper that fails adds a gtest failure (saying what
// did not come) and answers "" or false; the test decides whether to go on.
// Used from a test's own thread only.
//
// Free helpers on text: lines_with answers the lines holding every one of
// the parts; between the text between head and tail on the first line that
// holds head ("" when there is none).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rig/RigFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

inline std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    bool all = true;
    for (const std::string& p : parts)
      if (line.find(p) == std::string::npos) all = false;
    if (all) out.push_back(line);
  }
  return out;
}

inline std::string between(const std::string& text, const std::string& head, const std::string& tail) {
  size_t at = text.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  size_t end = text.find(tail, at);
  size_t nl = text.find('\n', at);
  if (end == std::string::npos || (nl != std::string::npos && nl < end)) return "";
  return text.substr(at, end - at);
}

class RigSteps : public RigFixture {
 protected:
  static constexpr const char* kManager = "host1";
  // The bound of a job's way to its nodes: the execution daemons'
  // registration, the placement, the start order down the node tree.
  static constexpr int kStartMs = 90000;

  // A daemon's log on host ("startd", "schedd", "negotiator",
  // "resource_mgr", "master"): its path and its text.
  std::string log(const std::string& host, const std::string& daemon) const {
    return rig.host_file(host, "log/" + daemon + ".log");
  }
  std::string text(const std::string& host, const std::string& daemon) const {
    return read_file(log(host, daemon));
  }
  std::string schedd_log() const { return text(kManager, "schedd"); }
  // Every starter's log on host (each starter writes its own, its pid after
  // the configured name, which the execution daemon merges into the
  // configured name once the starter has ended), one after the other in the
  // order of their names.
  std::string starter_text(const std::string& host) const {
    std::vector<std::string> names;
    if (DIR* d = opendir(rig.host_file(host, "log").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("starter.log", 0) == 0) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names) all += read_file(rig.host_file(host, "log/" + n));
    return all;
  }

  // Waits until host's daemon logged what (at or after the offset from).
  bool has(const std::string& host, const std::string& daemon, const std::string& what, int ms,
           size_t from = 0) const {
    return eventually([&] { return text(host, daemon).find(what, from) != std::string::npos; }, ms);
  }
  std::vector<std::string> hosts() const {
    std::vector<std::string> out;
    for (const Rig::Host& h : rig.hosts()) out.push_back(h.name);
    return out;
  }

  // Waits until every host in hs logged what, each in its daemon's log;
  // false (with the hosts that did not, in missing) after ms.
  bool allHave(const std::vector<std::string>& hs, const std::string& daemon, const std::string& what, int ms,
               std::string& missing) const {
    bool all = eventually(
        [&] {
          for (const std::string& h : hs)
            if (text(h, daemon).find(what) == std::string::npos) return false;
          return true;
        },
        ms);
    missing.clear();
    for (const std::string& h : hs)
      if (text(h, daemon).find(what) == std::string::npos) missing += " " + h;
    return all;
  }

  // Submits the job (written to file in the shared home directory) as the
  // job owner on the manager host once the resource manager knows the
  // execution daemon of every node (the scheduling daemon learns the nodes'
  // protocol versions from it), and waits until the central manager placed
  // it on as many machines as nodes has and every execution daemon of nodes
  // took its part of the start order and logged its place in the node tree:
  // the step id, "" after a failure.
  std::string submitAndSpread(const std::string& file, const std::string& job,
                              const std::vector<std::string>& nodes) {
    return submitAndSpread(file, job, nodes, nodes.size());
  }
  // The same for a job of count nodes on some of the candidates: waits
  // until count of them took the start order and their place in the tree.
  std::string submitAndSpread(const std::string& file, const std::string& job,
                              const std::vector<std::string>& candidates, size_t count) {
    const std::vector<std::string>& nodes = candidates;
    std::string rm_log = log(kManager, "resource_mgr");
    for (const std::string& h : nodes)
      if (!file_has(rm_log, "@@@ StartdInfo machine " + h, kStartMs)) {
        ADD_FAILURE() << h << "'s execution daemon did not register";
        return "";
      }
    std::string path = rig.home() + "/" + file;
    write_file(path, job);
    EXPECT_EQ(chown(path.c_str(), rig.owner_uid(), rig.owner_uid()), 0);
    std::string printed;
    if (rig.exec(kManager, {CVR_CVSUBMIT_BIN, file}, printed, true) != 0) {
      ADD_FAILURE() << "cvsubmit: " << printed;
      return "";
    }
    // The job id is the line of its own after any warning.
    std::string sid;
    for (const std::string& line : lines_with(printed, {std::string(kManager) + "."}))
      if (line.find(' ') == std::string::npos) sid = line + ".0";
    if (sid.empty()) {
      ADD_FAILURE() << "cvsubmit printed no job id: " << printed;
      return "";
    }
    std::string placed = "NEGOTIATE: Step " + sid + " placed on " + std::to_string(count) + " machine(s)";
    if (!has(kManager, "negotiator", placed, kStartMs)) {
      ADD_FAILURE() << "the central manager did not place " << sid << " on " << count << " machines";
      return "";
    }
    // A node has taken the step once its log has this step's start order
    // and, after it, its place in the tree (an earlier step's place in the
    // tree says nothing of this one).
    const std::string start = "JOB_START: Step " + sid + " (dispatched at";
    const std::string tree = "My current level in Hierarchical Tree is (";
    auto spread = [&](std::string* missing) {
      size_t n = 0;
      for (const std::string& h : nodes) {
        std::string t = text(h, "startd");
        size_t at = t.find(start);
        if (at != std::string::npos && t.find(tree, at) != std::string::npos)
          ++n;
        else if (missing)
          *missing += " " + h + (at == std::string::npos ? " (no start order)" : " (no place in the tree)");
      }
      return n == count;
    };
    if (!eventually([&] { return spread(nullptr); }, kStartMs)) {
      std::string missing;
      spread(&missing);
      ADD_FAILURE() << sid << " did not reach " << count << " nodes; not on" << missing;
      return "";
    }
    return sid;
  }

  // The job owner's cvrqueue -l of the step, on the manager host.
  std::string longListing(const std::string& sid) {
    std::string printed;
    rig.exec(kManager, {CVR_CVRQUEUE_BIN, "-l", sid}, printed, true);
    return printed;
  }
};
