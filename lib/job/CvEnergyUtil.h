// CvEnergyUtil reads and sets what the node's kernel offers for energy
// accounting: the CPU frequencies of the cpufreq interface, the energy
// counters of the powercap (RAPL) interface and the number of CPUs; and it
// fits the energy model's coefficients by linear regression.
//
// Files, below the root (root(): CV_ENERGY_SYS_ROOT when set and not
// empty, else "/"; tests point it at a fixture directory):
//   sys/devices/system/cpu/cpu<N>/cpufreq/scaling_available_frequencies
//       the frequencies (kHz) the node offers, blank separated;
//   .../cpufreq/base_frequency, else .../cpufreq/cpuinfo_max_freq
//       the nominal frequency;
//   .../cpufreq/scaling_cur_freq      the current frequency;
//   .../cpufreq/scaling_setspeed      written to set a frequency (the
//                                     userspace governor; needs root);
//   sys/class/powercap/intel-rapl:<N>/energy_uj
//       the energy counter (µJ) of package N (its sub-domains, whose names
//       carry a second ":", are not counted: the package holds them);
//   .../intel-rapl:<N>/max_energy_range_uj
//       where that counter wraps to 0 (the counter is narrower than 64
//       bits).
// No file is ever run or handed to a shell.
//
// Results: the readers answer the value, or -1 when the file is missing or
// holds no number; get_available_freqs answers the number of frequencies
// (-1, list empty, when none can be read); set_all_cpu_freqs answers 0 when
// every CPU that has a cpufreq directory took the frequency (at least one),
// else -1 (CPUs that took it keep it). getearusage answers 0, the sum over
// the packages and each package's reading, -1 and zero counters when the
// node has no counter. energy_between answers the energy used between two
// readings, package by package: a package whose end reading is below its
// start has wrapped once and gets its range added; a package that wrapped
// with no range known (or a start beyond it), or that is missing from one
// of the readings, is left out and named in left_out.
// cal_coefficients fits y = p·x1 + q·x2 + r by least squares and appends
// p, q, r to result; -1 (result unchanged) when the series differ in
// length, hold fewer than three points or do not determine a fit.
//
// Thread safety: all functions may run on any thread; setting frequencies
// from two threads at once leaves each CPU at one of the two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/String.h"

// The node's energy counters at one moment.
struct enrusage {
  // The sum of the packages' counters, µJ. Each counter wraps at its own
  // range: take differences with energy_between, never of this sum.
  uint64_t energy1_input = 0;
  struct Package {
    std::string name;     // the powercap entry, "intel-rapl:<N>"
    uint64_t energy = 0;  // its energy_uj
    uint64_t range = 0;   // its max_energy_range_uj, 0 when unknown
  };
  std::vector<Package> packages;
};

class CvEnergyUtil {
 public:
  CvEnergyUtil() = delete;

  static string root();
  // Overrides the root for this process (tests); empty: back to root().
  static void setRoot(const string& root);

  static int get_nominal_freq(int cpu);
  static int get_cur_freq(int cpu);
  static int get_available_freqs(std::vector<int>& freqs);
  static int set_all_cpu_freqs(int freq);
  static int get_node_threads(int cpu);
  static int getearusage(enrusage& usage);
  static uint64_t energy_between(const enrusage& start, const enrusage& end,
                                 std::vector<std::string>& left_out);
  static int cal_coefficients(const std::vector<double>& y, const std::vector<double>& x1,
                              const std::vector<double>& x2, std::vector<double>& result);
};
