// StepEnergy is the energy side of one StartdStep: the CPU frequency of a
// step with FLAG_ENERGY_ON on a node of its own (NOT_SHARED), the node's
// energy counters read at its start and at its end, and, on a first run
// (FLAG_ENERGY_FIRSTTIMERUN), the figures (cpi, gbs, gips) made from the
// hardware counters that the counter program wrote.
//
// start_job and unpreempt set the frequency (energySetFrequency) and take
// the start reading (energyStart); the status intake of the step's end
// runs energyAtEnd, which reports the energy used and the figures in the
// step's status and sets every CPU back to the nominal frequency unless
// ENERGY_KEEP_FREQ is set. A measured step that ends without that status
// (its starter killed or not recovered) gets the nominal frequency back
// from step_dies through restoreUnended.
//
// Ownership: the StartdStep owns its StepEnergy (a member) and outlives it;
// the StepEnergy reads the step's flags, frequency, energy tag, starter pid
// and status, and writes only its own members and the status's energy
// figures.
// Locks: every member function that is not static, and every data member,
// REQUIRES the step lock of the owning step ("Lock for Step %s"). The end
// (energyAtEnd, from receive_status) runs with the step lock and the
// step's status write lock held (the status intake holds it), so the
// wait for the counter file in check_hw_file holds both: every order and
// status for the step waits meanwhile. That wait is bounded by
// ENERGY_CHECK_NUMS polls (half a second apart) and skipped when the step
// has no counter file.
// Failures: a frequency that cannot be set, a counter that cannot be read
// and an energy reading that measures nothing are logged; the step goes on
// and reports no figure (0) for what was not measured.
#pragma once

#include <cstdint>
#include <ctime>

#include "job/CvEnergyUtil.h"
#include "util/String.h"

class StartdStep;

class StepEnergy {
 public:
  explicit StepEnergy(StartdStep& step) : step_(step) {}
  StepEnergy(const StepEnergy&) = delete;
  StepEnergy& operator=(const StepEnergy&) = delete;

  // Whether the step is measured here: FLAG_ENERGY_ON on a NOT_SHARED node.
  bool energyMeasured() const;
  // Sets every CPU to the step's frequency: directly on a first run or
  // when the cluster has no external frequency program, else through
  // set_freq_by_ext_progam. Directly, a frequency of 0 or below (none
  // chosen, or chosen outside with no program here) sets the nominal
  // frequency; a node that knows none keeps its own.
  void energySetFrequency();
  // The first energy reading: eru1 and start_time (energy_started when the
  // node's counters could be read). trace is the format of the reading's
  // log line ("%s: ... %ld\n", the step id and the reading).
  void energyStart(const char* trace);
  // The end of a measured step: the energy used into the status's _power
  // and, on a first run whose counters were all read, gips, gbs and cpi
  // too (the counter file removed); then every CPU back at the nominal
  // frequency unless ENERGY_KEEP_FREQ is set. Marks energy_ended.
  void energyAtEnd();
  // For a measured step that ends without energyAtEnd having run: every
  // CPU back at the nominal frequency unless ENERGY_KEEP_FREQ is set, and
  // a log line; nothing is reported, as nothing was measured. Does nothing
  // for a step that is not measured or whose end was measured.
  void restoreUnended();
  // Runs the cluster's external frequency program (through /bin/sh -c, its
  // configured command line as it is; the step's energy tag only in the
  // environment, as CVENERGYTAGINFO) and sets every CPU to the frequency
  // its first output line names, or to the nominal one when that is not a
  // number above 0 or the program cannot be run.
  void set_freq_by_ext_progam();
  // Waits, at most ENERGY_CHECK_NUMS polls, for the counter file to have
  // content and the starter to be gone.
  void check_hw_file();
  // check_hw_file, then the four counters into their members; 0 when every
  // one of them was read (a counter that cannot be read keeps its member).
  // -1 at once when the step has no counter file (a step rebuilt after a
  // restart of the daemon, or one not run behind the counter program).
  int collect_counters();
  // The value of the counter named counter (the third "|" field of its
  // " STAT" line) of hwcounter_file into value; 0 on success, else nonzero
  // and value unchanged. The file is read here: no program is run.
  int readHWVal(const char* counter, double& value);
  // A counter value: a decimal number, with an optional exponent after "e"
  // or "E" (1.5e3 is 1500).
  static double getNum(const char* text);
  // The number of polls of check_hw_file for the text of ENERGY_CHECK_NUMS:
  // a whole number above 0, else 10.
  static int checkNums(const char* text);
  // Computes cpi, readBW, writeBW, gbs and gips from the counters; 1 when
  // they were computed, 0 (nothing changed) unless all four counters were
  // read (counters_read), elapse_time is above 0 and instr_ret above 0.
  int cal_gips_gbs();

  // The hardware-counter output file of the current starter, or empty.
  string hwcounter_file;
  time_t start_time = 0;
  int elapse_time = 0;
  enrusage eru1;
  enrusage eru2;
  bool energy_started = false;
  // Whether energyAtEnd has run for the step.
  bool energy_ended = false;
  // The energy used between eru1 and eru2 (µJ).
  uint64_t energy_used = 0;
  bool counters_read = false;
  double instr_ret = 0;
  double unhalted_core_clcles = 0;
  double mem_read = 0;
  double write_full = 0;
  double cpi = 0;
  double readBW = 0;
  double writeBW = 0;
  double gbs = 0;
  double gips = 0;

 private:
  // Every CPU at the nominal frequency; false (logged) when it could not
  // be set.
  bool setNominal(const char* why);
  // The energy used between eru1 and eru2, the packages that measure
  // nothing left out (logged).
  uint64_t usedBetweenReadings();

  StartdStep& step_;
};
