/*
 * Brings the node to a measured step's CPU frequency, reads the energy counters at both ends of
 * the step, and turns the difference and the hardware counter file into figures in the step's
 * status. energyStart leaves eru1, start_time and energy_started behind, and energyAtEnd needs
 * them to report a difference. On a first run the end goes on to collect_counters, which waits for
 * the file and parses it, and then to cal_gips_gbs, which relies on counters_read and elapse_time
 * being set by then. energy_ended joins the two ways out: once energyAtEnd has run, restoreUnended
 * leaves the frequency alone.
 */
#include "StepEnergy.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "EnergyFrequencyProgram.h"
#include "HwCounterFile.h"
#include "StartdStep.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/CvEnergyUtil.h"
#include "util/Debug.h"

namespace {
constexpr int kDefaultCheckNums = 10;
// Between two looks at the counter file: the counter program writes it
// only once the starter it ran has ended.
constexpr auto kCheckPause = std::chrono::milliseconds(500);

// With no cluster configuration the result is an empty string, which energySetFrequency takes as
// "no program" and so sets the frequency directly.
string frequency_program() {
  CvCluster* c = CvConfig::this_cluster;
  return c ? c->get_energy_frequency_program() : string();
}
}  // namespace

// The readings and the frequency cover the whole node, so the use of a step that shares it could
// not be told apart from its neighbours'.
bool StepEnergy::energyMeasured() const {
  return (step_._energy_flag & Step::FLAG_ENERGY_ON) && step_.sharingType() == Step::NOT_SHARED;
}

void StepEnergy::energySetFrequency() {
  // With a program configured, a step without the first-run flag skips this branch, and its own
  // _cpu_frequency plays no part.
  if ((step_._energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN) || frequency_program().empty()) {
    int freq = step_._cpu_frequency;
    if (freq <= 0) {
      // None chosen (the scheduling daemon's host knows no nominal
      // frequency), or chosen outside with no program on this node: the
      // step runs at the nominal frequency, not at whatever the last step
      // left.
      int nominal = CvEnergyUtil::get_nominal_freq(0);
      if (nominal <= 0) {
        dprintfx(
            D_ALWAYS,
            "%s: the step's frequency is %d and the node knows no nominal frequency: it keeps its own.\n",
            step_.id().c_str(), freq);
        return;
      }
      dprintfx(D_ALWAYS, "%s: the step's frequency is %d: setting the nominal frequency %d.\n",
               step_.id().c_str(), freq, nominal);
      freq = nominal;
    }
    if (CvEnergyUtil::set_all_cpu_freqs(freq) != 0)
      dprintfx(D_ALWAYS, "%s: Error: Can't set the node frequency to %d.\n", step_.id().c_str(), freq);
    return;
  }
  set_freq_by_ext_progam();
}

void StepEnergy::energyStart(const char* trace) {
  eru1 = enrusage();
  // When this reading fails, energyAtEnd finds energy_started false and reports 0 instead of a
  // difference from an empty eru1.
  energy_started = CvEnergyUtil::getearusage(eru1) == 0;
  // A resumed step is measured anew: its end is still to come.
  energy_ended = false;
  start_time = time(nullptr);
  dprintfx(D_FULLDEBUG, trace, step_.id().c_str(), static_cast<long>(eru1.energy1_input));
}

void StepEnergy::set_freq_by_ext_progam() {
  string program = frequency_program();
  dprintfx(D_FULLDEBUG, "%s: cmd_buf: %s.\n", step_.id().c_str(), program.c_str());
  string line;
  EnergyFrequencyProgram::run(program, step_.getStepVars().energy_policy_tag, line);
  int freq = EnergyFrequencyProgram::frequency(line);
  // The outcome of the run is not looked at separately: a program that gives no usable line ends
  // here like one that names 0.
  if (freq <= 0) freq = CvEnergyUtil::get_nominal_freq(0);
  dprintfx(D_FULLDEBUG, "%s: Current freq = %d, need to set node frequency to %d.\n", step_.id().c_str(),
           CvEnergyUtil::get_cur_freq(0), freq);
  if (CvEnergyUtil::set_all_cpu_freqs(freq) != 0)
    dprintfx(D_ALWAYS, "%s: Error: Can't set the node frequency to %d.\n", step_.id().c_str(), freq);
  dprintfx(D_FULLDEBUG, "%s: After set, current freq = %d.\n", step_.id().c_str(),
           CvEnergyUtil::get_cur_freq(0));
}

int StepEnergy::checkNums(const char* text) {
  if (!text || !*text) return kDefaultCheckNums;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  // Refuses text without digits ("abc"), text after the number ("20x" or "20 "), overflow of a
  // long, and values an int cannot hold or that are not above 0. So "20" gives 20 and "20x" gives
  // 10.
  if (end == text || *end || errno != 0 || v <= 0 || v > INT_MAX) return kDefaultCheckNums;
  return static_cast<int>(v);
}

void StepEnergy::check_hw_file() {
  // Static, so the environment is read at the first call in the process; a later change of the
  // variable has no effect on any step.
  static const int loops = checkNums(getenv("ENERGY_CHECK_NUMS"));
  const char* sid = step_.id().c_str();
  dprintfx(D_FULLDEBUG, "%s: loops = %d\n", sid, loops);
  for (int i = 0; i < loops; ++i) {
    struct stat st;
    // An empty file counts as not written yet, so the wait goes on.
    if (stat(hwcounter_file.c_str(), &st) == 0 && st.st_size > 0) {
      dprintfx(D_FULLDEBUG, "%s: [%d] sz = %d\n", sid, i, static_cast<int>(st.st_size));
      // No pid is no process (0 or -1 would ask about whole groups).
      int pid = step_.StarterPid;
      // Signal 0 only asks whether the process exists. Only ESRCH means it is gone; a failure such
      // as EPERM still means a living process, and the polling continues.
      if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
        dprintfx(D_FULLDEBUG, "%s: pid %d has exit\n", sid, pid);
        return;
      }
    } else {
      sched_yield();
    }
    // No pause follows the last poll: 10 polls have 9 pauses, about 4.5 seconds at most.
    if (i + 1 < loops) std::this_thread::sleep_for(kCheckPause);
  }
}

int StepEnergy::collect_counters() {
  if (hwcounter_file.empty()) {
    // Not run behind the counter program in this process: no file to wait for.
    dprintfx(D_ALWAYS, "%s: the step has no hardware counter file.\n", step_.id().c_str());
    counters_read = false;
    return -1;
  }
  // Returns nothing, also when the polls run out; the reads below are tried all the same and fail
  // on their own if the file is not there.
  check_hw_file();
  bool all = readHWVal("INSTR_RETIRED_ANY", instr_ret) == 0;
  // The read stands left of "&& all" so that it runs even after an earlier failure, and each
  // counter that cannot be read gets its own log line.
  all = readHWVal("CPU_CLK_UNHALTED_CORE", unhalted_core_clcles) == 0 && all;
  all = readHWVal("UNC_QMC_NORMAL_READS_ANY", mem_read) == 0 && all;
  all = readHWVal("UNC_QMC_WRITES_FULL_ANY", write_full) == 0 && all;
  counters_read = all;
  return all ? 0 : -1;
}

int StepEnergy::readHWVal(const char* counter, double& value) {
  const char* sid = step_.id().c_str();
  dprintfx(D_FULLDEBUG, "%s: Enter.\n", sid);
  dprintfx(D_FULLDEBUG, "%s: The counter: %s\n", sid, counter ? counter : "");
  struct stat st;
  if (stat(hwcounter_file.c_str(), &st) != 0) {
    dprintfx(D_ALWAYS, "%s: Error: Can't stat() the hardware counter file %s(%d).\n", sid,
             hwcounter_file.c_str(), errno);
    return -1;
  }
  dprintfx(D_FULLDEBUG, "%s: The hardware counter file size = %d\n", sid, static_cast<int>(st.st_size));
  string text;
  HwCounterFile::Result rc = HwCounterFile::field(hwcounter_file, counter, text);
  if (rc != HwCounterFile::OK) {
    dprintfx(D_ALWAYS, "%s: Error: Can't read the counter %s from %s(%d).\n", sid, counter ? counter : "",
             hwcounter_file.c_str(), static_cast<int>(rc));
    return -1;
  }
  dprintfx(D_FULLDEBUG, "%s: buf = %s\n", sid, text.c_str());
  // strtod turns text without digits into 0, which would pass for a real count, so isNumber is
  // asked first and -1 marks the failure.
  double v = HwCounterFile::isNumber(text.c_str()) ? getNum(text.c_str()) : -1;
  // Also stops a value too large for a double: getNum makes infinity of 1e400.
  if (!std::isfinite(v) || v < 0) {
    dprintfx(D_ALWAYS, "%s: Error: The counter %s holds no count: %s.\n", sid, counter, text.c_str());
    return -1;
  }
  value = v;
  dprintfx(D_FULLDEBUG, "%s: HW val = %10.2f\n", sid, value);
  dprintfx(D_FULLDEBUG, "%s: Leave(%d, %10.2f).\n", sid, 0, value);
  return 0;
}

double StepEnergy::getNum(const char* text) {
  if (!text) return 0;
  const char* e = text;
  while (*e && *e != 'e' && *e != 'E') ++e;
  if (!*e) return strtod(text, nullptr);
  std::string mantissa(text, static_cast<size_t>(e - text));
  // On overflow strtol returns LONG_MAX or LONG_MIN, so an exponent of any length ends in the
  // clamp below.
  long exponent = strtol(e + 1, nullptr, 10);
  // Beyond these a double holds only 0 or infinity anyway.
  if (exponent > 400) exponent = 400;
  if (exponent < -400) exponent = -400;
  return strtod(mantissa.c_str(), nullptr) * std::pow(10.0, static_cast<double>(exponent));
}

int StepEnergy::cal_gips_gbs() {
  const DebugFlags figures = D_FULLDEBUG | D_ERROR;
  int threads = CvEnergyUtil::get_node_threads(0);
  int nominal = CvEnergyUtil::get_nominal_freq(0);
  dprintfx(figures, "CORE peroformance counters:\n");
  dprintfx(figures, "    UNHALTED_CORE_CYCLES    = %f\n", unhalted_core_clcles);
  dprintfx(figures, "    INSTRUCTIONS_RETIRED    = %f\n", instr_ret);
  dprintfx(figures, "UNCORE peroformance counters:\n");
  dprintfx(figures, "    UNC_LLC_MISS:READ       = %f\n", mem_read);
  dprintfx(figures, "    UNC_QMC_WRITES:FULL_ANY = %f\n", write_full);
  dprintfx(figures, "\nelapse_time = %d, cores = %d, norminal freq = %d\n\n", elapse_time, threads, nominal);
  // Figures from counters that were not all read, from no time or from no
  // instructions would be divisions by zero or leftovers of another run.
  if (!counters_read || elapse_time <= 0 || instr_ret <= 0 || unhalted_core_clcles <= 0 || nominal <= 0) {
    dprintfx(D_ALWAYS, "%s: the hardware counters give no figures.\n", step_.id().c_str());
    return 0;
  }
  // For example, 2e9 cycles over 4e9 instructions give a cpi of 0.5. With mem_read 1e9 and 10
  // seconds, readBW is 1e9 * 64 / 10 / 1e9 = 6.4.
  cpi = unhalted_core_clcles / instr_ret;
  readBW = mem_read * 64 / elapse_time / 1e9;
  writeBW = 64 * write_full / elapse_time / 1e9;
  gbs = readBW + writeBW;
  // The cast keeps the product out of int, which 1024 * 3000000 would overflow. With 8 threads,
  // nominal 2000000 and cpi 0.5 the result is 32.
  gips = threads * static_cast<double>(nominal) * (1 / cpi) / 1e6;
  dprintfx(figures, "cpi = %f, readBW = %f, writeBW = %f\n", cpi, readBW, writeBW);
  dprintfx(D_ALWAYS | D_ERROR, "gips = %f, gbs = %f\n", gips, gbs);
  return 1;
}

void StepEnergy::energyAtEnd() {
  const char* sid = step_.id().c_str();
  // Read before collect_counters, which can wait for seconds: that wait must not count in the
  // step's energy or elapsed time.
  eru2 = enrusage();
  bool read = CvEnergyUtil::getearusage(eru2) == 0;
  if (!energy_started || !read || start_time <= 0) {
    // No reading at the start in this process (the daemon restarted) or
    // none now: a difference would be no measure of this step.
    dprintfx(D_ALWAYS, "%s: the node's energy counters were not read at the step's start and end.\n", sid);
    energy_used = 0;
    elapse_time = 0;
  } else {
    energy_used = usedBetweenReadings();
    time_t now = time(nullptr);
    // A clock set back during the step gives 0, not a negative time, and cal_gips_gbs then
    // computes nothing.
    elapse_time = now > start_time ? static_cast<int>(std::min<time_t>(now - start_time, INT_MAX)) : 0;
  }
  // The order matters: the counters must be in their members before the figures are made from
  // them. The file is removed only once the figures are in the status; after a failure it stays.
  if ((step_._energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN) && collect_counters() == 0 &&
      cal_gips_gbs() == 1 && step_._status) {
    step_._status->_gips = gips;
    step_._status->_gbs = gbs;
    step_._status->_cpi = cpi;
    if (unlink(hwcounter_file.c_str()) != 0)
      dprintfx(D_ALWAYS, "%s: Error: Can't remove the hardware counter file(%d)!\n", sid, errno);
  }
  if (step_._status) step_._status->_power = static_cast<double>(energy_used);
  dprintfx(D_FULLDEBUG, "%s: energy used = %llu, elapse_time = %d\n", sid,
           static_cast<unsigned long long>(energy_used), elapse_time);
  energy_ended = true;
  // Only the presence of the variable counts, so even an empty value or "0" keeps the frequency.
  if (!getenv("ENERGY_KEEP_FREQ")) setNominal(nullptr);
}

// Needs both readings to have succeeded; energyAtEnd checks that before the call.
uint64_t StepEnergy::usedBetweenReadings() {
  // Each package's counter wraps at its own range, so the difference is
  // taken package by package, never of the sums.
  std::vector<std::string> left_out;
  uint64_t used = CvEnergyUtil::energy_between(eru1, eru2, left_out);
  for (const std::string& p : left_out)
    dprintfx(D_ALWAYS,
             "%s: the energy counter %s measures nothing for the step (missing from a reading, or wrapped "
             "with no range known): left out.\n",
             step_.id().c_str(), p.c_str());
  return used;
}

// A null why, as at a normal end, drops the announcement; a failure is logged either way.
bool StepEnergy::setNominal(const char* why) {
  const char* sid = step_.id().c_str();
  int nominal = CvEnergyUtil::get_nominal_freq(0);
  if (why) dprintfx(D_ALWAYS, "%s: %s: setting the node frequency back to %d.\n", sid, why, nominal);
  if (CvEnergyUtil::set_all_cpu_freqs(nominal) != 0) {
    dprintfx(D_ALWAYS, "%s: Error: Can't set the node frequency back to %d.\n", sid, nominal);
    return false;
  }
  return true;
}

// energy_started is not asked, so a step that ended before its start reading gets the nominal
// frequency back too.
void StepEnergy::restoreUnended() {
  if (!energyMeasured() || energy_ended) return;
  // Marked, so that a second end of the step does not set it again.
  energy_ended = true;
  if (getenv("ENERGY_KEEP_FREQ")) return;
  setNominal("the step ended without its final status");
}
