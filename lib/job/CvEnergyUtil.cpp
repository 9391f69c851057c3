/*
 * Reads CPU frequencies and energy counters from small text files below a root directory, sets
 * frequencies through the same tree, and calculates with the readings. Paths are built anew on
 * each call, so a changed root applies to the calls that follow. Failures to open or parse a
 * number come up from read_number() as -1. getearusage() takes one snapshot and energy_between()
 * compares two; cal_coefficients() uses no files and leaves the solving to solve3(). The root
 * override is the only state kept between calls.
 */
#include "job/CvEnergyUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace {
// Guards g_root_override, which setRoot() may replace while another thread builds a path.
std::mutex g_root_lock;
std::string g_root_override;

// Adds a slash only where the root lacks one: "/" gives "/sys/..." and "/tmp/fix" gives
// "/tmp/fix/sys/...". rel must therefore start without a slash.
std::string sys_path(const std::string& rel) {
  std::string r = CvEnergyUtil::root().c_str();
  if (r.empty() || r.back() != '/') r += '/';
  return r + rel;
}

std::string cpufreq(int cpu, const char* file) {
  return sys_path("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + file);
}

// The file's first line (at most 4095 bytes); false when it cannot be read.
bool read_text(const std::string& path, std::string& out) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[4096];
  // An empty file yields no line and counts as unreadable; out is then left untouched.
  bool ok = fgets(buf, sizeof buf, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  out = buf;
  return true;
}

// A whole non-negative number of the text, -1 when there is none.
long long read_number(const std::string& path) {
  std::string text;
  if (!read_text(path, text)) return -1;
  const char* p = text.c_str();
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not clear it on success, so an old value would make
  // a good number look bad.
  errno = 0;
  long long v = strtoll(p, &end, 10);
  if (end == p || errno != 0 || v < 0) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  // Only blanks may follow the number: "2400000\n" gives 2400000, while "2400 MHz" gives -1.
  return *end ? -1 : v;
}

// Values that do not fit an int become -1 instead of being cut: 3000000000 gives -1.
int as_int(long long v) { return v < 0 || v > 0x7fffffff ? -1 : static_cast<int>(v); }

// The numbers N of the entries <prefix>N of dir (digits only after the prefix).
std::vector<std::string> numbered_entries(const std::string& dir, const char* prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  size_t n = strlen(prefix);
  while (dirent* e = readdir(d)) {
    // The second test drops an entry that is the bare prefix. With prefix "cpu", "cpu12" passes
    // and "cpufreq" fails the digit check below. Names come back in directory order, unsorted.
    if (strncmp(e->d_name, prefix, n) != 0 || !e->d_name[n]) continue;
    bool digits = true;
    for (const char* c = e->d_name + n; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
    if (digits) names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Solves the 3x3 system m·x = v in place; false when it is singular.
bool solve3(double m[3][3], double v[3], double x[3]) {
  // Gaussian elimination, which overwrites m and v. Taking the largest remaining entry of the
  // column as pivot limits rounding errors and avoids dividing by a zero that a row swap can move
  // away.
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (std::fabs(m[pivot][col]) < 1e-12) return false;
    if (pivot != col) {
      for (int k = 0; k < 3; ++k) std::swap(m[col][k], m[pivot][k]);
      std::swap(v[col], v[pivot]);
    }
    for (int r = col + 1; r < 3; ++r) {
      double f = m[r][col] / m[col][col];
      for (int k = col; k < 3; ++k) m[r][k] -= f * m[col][k];
      v[r] -= f * v[col];
    }
  }
  // Back substitution runs from the last row up, since x[r] needs the x[k] of the rows below it.
  for (int r = 2; r >= 0; --r) {
    double s = v[r];
    for (int k = r + 1; k < 3; ++k) s -= m[r][k] * x[k];
    x[r] = s / m[r][r];
  }
  return true;
}
}  // namespace

// The override wins over the environment variable, and an empty variable counts as unset. The
// inner block releases the lock before the environment is read.
string CvEnergyUtil::root() {
  {
    std::lock_guard<std::mutex> g(g_root_lock);
    if (!g_root_override.empty()) return string(g_root_override.c_str());
  }
  const char* v = getenv("CV_ENERGY_SYS_ROOT");
  return v && *v ? string(v) : string("/");
}

void CvEnergyUtil::setRoot(const string& r) {
  std::lock_guard<std::mutex> g(g_root_lock);
  g_root_override = r.c_str();
}

int CvEnergyUtil::get_nominal_freq(int cpu) {
  if (cpu < 0) return -1;
  // A missing, unreadable or zero base_frequency leads to the second file.
  int f = as_int(read_number(cpufreq(cpu, "base_frequency")));
  return f > 0 ? f : as_int(read_number(cpufreq(cpu, "cpuinfo_max_freq")));
}

int CvEnergyUtil::get_cur_freq(int cpu) {
  if (cpu < 0) return -1;
  return as_int(read_number(cpufreq(cpu, "scaling_cur_freq")));
}

int CvEnergyUtil::get_available_freqs(std::vector<int>& freqs) {
  freqs.clear();
  std::string text;
  // Only CPU 0 is asked; its list stands for the whole node.
  if (!read_text(cpufreq(0, "scaling_available_frequencies"), text)) return -1;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(p, &end, 10);
    // strtoll() skips blanks itself, but returns end == p when no number follows them. Trailing
    // blanks are thus stepped over one by one until the text ends.
    if (end == p) {
      if (*p == ' ' || *p == '\t' || *p == '\n') {
        ++p;
        continue;
      }
      break;  // not a number: the list ends here
    }
    // Zero, negative and too large numbers are dropped, and the scan goes on behind them.
    if (errno == 0 && v > 0 && v <= 0x7fffffff) freqs.push_back(static_cast<int>(v));
    p = end;
  }
  if (freqs.empty()) return -1;
  return static_cast<int>(freqs.size());
}

int CvEnergyUtil::set_all_cpu_freqs(int freq) {
  if (freq <= 0) return -1;
  std::string dir = sys_path("sys/devices/system/cpu");
  std::string value = std::to_string(freq);
  int tried = 0, failed = 0;
  for (const std::string& cpu : numbered_entries(dir, "cpu")) {
    std::string base = dir + "/" + cpu + "/cpufreq";
    // A CPU without a cpufreq directory is neither tried nor failed. If no CPU has one, tried
    // stays 0 and the answer is -1.
    if (access(base.c_str(), F_OK) != 0) continue;
    ++tried;
    int fd = open((base + "/scaling_setspeed").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      ++failed;
      continue;
    }
    ssize_t n = write(fd, value.data(), value.size());
    // close() stands first so that the descriptor is closed even after a short write. A failure
    // does not end the loop: the remaining CPUs are still set.
    if (close(fd) != 0 || n != static_cast<ssize_t>(value.size())) ++failed;
  }
  return tried > 0 && failed == 0 ? 0 : -1;
}

// The argument is ignored. Without any numbered CPU entry the count comes from sysconf(), and the
// answer is at least 1.
int CvEnergyUtil::get_node_threads(int) {
  size_t n = numbered_entries(sys_path("sys/devices/system/cpu"), "cpu").size();
  if (n > 0) return static_cast<int>(n);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int CvEnergyUtil::getearusage(enrusage& usage) {
  usage = enrusage();
  std::string dir = sys_path("sys/class/powercap");
  uint64_t sum = 0;
  for (const std::string& pkg : numbered_entries(dir, "intel-rapl:")) {
    long long v = read_number(dir + "/" + pkg + "/energy_uj");
    // An unreadable package is missing from the snapshot, so energy_between() will name it if the
    // other snapshot has it.
    if (v < 0) continue;
    long long range = read_number(dir + "/" + pkg + "/max_energy_range_uj");
    sum += static_cast<uint64_t>(v);
    usage.packages.push_back({pkg, static_cast<uint64_t>(v), range > 0 ? static_cast<uint64_t>(range) : 0});
  }
  if (usage.packages.empty()) return -1;
  usage.energy1_input = sum;
  return 0;
}

uint64_t CvEnergyUtil::energy_between(const enrusage& start, const enrusage& end,
                                      std::vector<std::string>& left_out) {
  left_out.clear();
  uint64_t used = 0;
  for (const enrusage::Package& e : end.packages) {
    const enrusage::Package* s = nullptr;
    for (const enrusage::Package& p : start.packages)
      if (p.name == e.name) s = &p;
    if (!s) {
      left_out.push_back(e.name);
      continue;
    }
    // A plain difference is right only if the counter has not wrapped past its start value, so the
    // two readings must lie less than one full range apart.
    if (e.energy >= s->energy) {
      used += e.energy - s->energy;
      continue;
    }
    // Wrapped once: from the start up to the range, then from 0 on. A start
    // at or beyond the range is no reading of this counter.
    uint64_t range = e.range ? e.range : s->range;
    // Without this test the unsigned subtraction below could fall under zero and give a huge
    // amount. With start 900, end 100 and range 1000 the sum is 1000 - 900 + 100 = 200.
    if (range == 0 || s->energy >= range) {
      left_out.push_back(e.name);
      continue;
    }
    used += range - s->energy + e.energy;
  }
  // The first loop has named packages found only in end; this one adds those found only in start.
  for (const enrusage::Package& p : start.packages) {
    bool seen = false;
    for (const enrusage::Package& e : end.packages) seen = seen || e.name == p.name;
    if (!seen) left_out.push_back(p.name);
  }
  return used;
}

int CvEnergyUtil::cal_coefficients(const std::vector<double>& y, const std::vector<double>& x1,
                                   const std::vector<double>& x2, std::vector<double>& result) {
  size_t n = y.size();
  if (n < 3 || x1.size() != n || x2.size() != n) return -1;
  // Normal equations of y = p·x1 + q·x2 + r.
  double m[3][3] = {}, v[3] = {};
  // Each point adds the products of its row (x1, x2, 1) to m and the row times y to v, so memory
  // use does not grow with n.
  for (size_t i = 0; i < n; ++i) {
    double row[3] = {x1[i], x2[i], 1.0};
    for (int j = 0; j < 3; ++j) {
      v[j] += row[j] * y[i];
      for (int k = 0; k < 3; ++k) m[j][k] += row[j] * row[k];
    }
  }
  double x[3] = {};
  // Series that depend on each other fail here: with x1 = 1, 2, 3 and x2 = 1, 1, 1, the x2 column
  // equals the constant one, and elimination leaves a zero pivot.
  if (!solve3(m, v, x)) return -1;
  for (double c : x)
    if (!std::isfinite(c)) return -1;
  // Appending last keeps result unchanged on every failure. Earlier contents stay, so repeated
  // fits add three values each.
  result.insert(result.end(), x, x + 3);
  return 0;
}
