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
//       carry a second ":", are not counted: the package holds them).
// No file is ever run or handed to a shell.
//
// Results: the readers answer the value, or -1 when the file is missing or
// holds no number; get_available_freqs answers the number of frequencies
// (-1, list empty, when none can be read); set_all_cpu_freqs answers 0 when
// every CPU that has a cpufreq directory took the frequency (at least one),
// else -1 (CPUs that took it keep it). getearusage answers 0 and the sum
// over the packages, -1 and zero counters when the node has no counter.
// cal_coefficients fits y = p·x1 + q·x2 + r by least squares and appends
// p, q, r to result; -1 (result unchanged) when the series differ in
// length, hold fewer than three points or do not determine a fit.
//
// Thread safety: all functions may run on any thread; setting frequencies
// from two threads at once leaves each CPU at one of the two.
#pragma once

#include <cstdint>
#include <vector>

#include "util/String.h"

// The node's energy counters at one moment.
struct enrusage {
  // Energy used since the counters started, µJ (wraps with the hardware
  // counter: take differences as unsigned numbers).
  uint64_t energy1_input = 0;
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
  static int cal_coefficients(const std::vector<double>& y, const std::vector<double>& x1,
                              const std::vector<double>& x2, std::vector<double>& result);
};
