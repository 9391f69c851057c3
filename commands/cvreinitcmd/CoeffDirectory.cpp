#include "CoeffDirectory.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "CoEffsFromFile.h"
#include "CoeffAgreement.h"
#include "NodeCoEfficients.h"
#include "job/CvCoEfficients.h"
#include "util/Debug.h"

namespace {

constexpr const char kPrefix[] = "coeff.";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
constexpr size_t kNameAt = kPrefixLen + 3;  // the machine name's first character

// The directory's entries but "." and "..", in name order; false when it
// cannot be opened.
bool entries(const char* dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir);
  if (!d) return false;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

int analyzeCoeffDir(const char* dir, CvCoEfficients& result, std::vector<std::string>& bad,
                    ThreadingModeCount& tmodecnt) {
  result.clear();
  std::vector<std::string> names;
  if (!dir || !entries(dir, &names)) {
    dprintfx(D_ALWAYS, "Error: bad coefficinets directory name %s\n", dir ? dir : "");
    return -1;
  }
  NodeCoEfficients groups;
  std::vector<std::string> unreadable;
  int rc = 0;
  for (const std::string& entry : names) {
    const char* name = entry.c_str();
    if (entry.compare(0, kPrefixLen, kPrefix) != 0 || entry.size() <= kNameAt) {
      dprintfx(D_ALWAYS, "WARN: %s is not an energy coefficients file!\n", name);
      continue;
    }
    std::string mode = entry.substr(kPrefixLen, 3);
    if (mode == "st.") {
      ++tmodecnt.single;
    } else if (mode == "ht.") {
      ++tmodecnt.hyper;
    } else {
      dprintfx(D_ALWAYS, "WARN: %s is not an energy coefficients file!\n", name);
      continue;
    }
    if (tmodecnt.single > 0 && tmodecnt.hyper > 0) {
      dprintfx(D_ALWAYS, "ERROR: The threading mode is not same in the cluster! Please check!\n");
      return -1;
    }
    std::string machine = entry.substr(kNameAt);
    std::string path = std::string(dir) + "/" + entry;
    CoEffsFromFile file;
    rc = file.ReadCoefficientsFromFile(path.c_str());
    if (rc != 0) {
      // The other machines are still checked; the administrator learns
      // which file was left out.
      dprintfx(D_ALWAYS, "WARN: %s is left out: %s\n", name, file.energy_err_reason.c_str());
      unreadable.push_back(machine);
      continue;
    }
    file.print_file_coefficients();
    CvCoEfficients set;
    if (file.VecToCoEfficients(set) != 0) {
      dprintfx(D_ALWAYS, "WARN: %s is left out: it holds no coefficients\n", name);
      unreadable.push_back(machine);
      continue;
    }
    groups.addMachine(machine, set);
  }
  if (groups.empty()) return rc;

  groups.displayNodeCoEfficients(true);
  if (!sameFrequencies(groups, bad)) {
    dprintfx(D_FULLDEBUG, "Error: The frequencies are not the same on every node!\n");
    return -2;
  }
  CvCoEfficients averages;
  cal_coeff_avg(groups, averages);
  dprintfx(D_FULLDEBUG, "step 1: === dump the standard value of the coefficients ===\n");
  averages.displayCoEfficients(1);
  dprintfx(D_FULLDEBUG, "step 2: get error range!\n");
  std::vector<CvCoeffRange> ranges;
  for (int i = 0; i < groups.set(1).size(); ++i) ranges.push_back(cal_CvCoeffRange(groups, i));
  check_all_coeff(groups, ranges, averages, bad);
  dprintfx(D_FULLDEBUG, "step 3: after check error range, nodes num = %d\n",
           groups.machineCount() - static_cast<int>(bad.size()));
  if (!bad.empty()) {
    dprintfx(D_FULLDEBUG, "Error: The coefficients are not same!\n");
    return -2;
  }
  cal_coeff_avg(groups, result);
  dprintfx(D_FULLDEBUG, "step 4: display the final result:\n");
  result.displayCoEfficients(1);
  return 0;
}
