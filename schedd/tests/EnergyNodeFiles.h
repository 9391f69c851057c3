// Test helper: the cpufreq files of a node with one CPU below a temporary
// root, for CvEnergyUtil::setRoot. The frequencies are kHz; the first one
// is the nominal frequency.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

inline void write_energy_node_files(const TempDir& root, const std::vector<int>& freqs) {
  std::string dir = root.path();
  for (const char* part : {"sys", "devices", "system", "cpu", "cpu0", "cpufreq"}) {
    dir += std::string("/") + part;
    mkdir(dir.c_str(), 0755);
  }
  std::string list;
  for (int f : freqs) list += (list.empty() ? "" : " ") + std::to_string(f);
  write_file(dir + "/scaling_available_frequencies", list + "\n");
  write_file(dir + "/base_frequency", std::to_string(freqs.empty() ? 0 : freqs[0]) + "\n");
  write_file(dir + "/scaling_cur_freq", std::to_string(freqs.empty() ? 0 : freqs[0]) + "\n");
}
