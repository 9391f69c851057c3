/*
 * Carries out the work behind the options: the handlers gather input, leave the arithmetic,
 * directory scan and database access to helpers, and report through dprintfx. The regression, the
 * counter figures and the nominal frequency need no session; the other three handlers open the
 * configuration or the database through the EinitSession. A result of 1 is a failure from
 * handle_optionL but a match from handle_optionM, so callers cannot treat the results alike.
 */
#include "EinitActions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CoEffsFromFile.h"
#include "CoeffDirectory.h"
#include "CvrEinitGlobals.h"
#include "EinitNumbers.h"
#include "EinitSession.h"
#include "config/CvMachine.h"
#include "job/CvCoEfficients.h"
#include "job/CvEnergyUtil.h"
#include "net/Machine.h"
#include "util/Debug.h"

namespace {

// The limit excludes the newline: with the newline and the closing null a full line needs 1025
// bytes, the size of buf in handle_optionA.
constexpr int kDataLine = 1023;
constexpr int kDataWords = 7;
constexpr int kDataLines = 4;

// Splits line into blank-separated words of seven decimal numbers.
bool seven_numbers(const char* line, std::vector<double>* out) {
  out->clear();
  std::string text(line);
  size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) break;
    size_t end = text.find_first_of(" \t\r\n", at);
    std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    double v = 0;
    // The size test comes before the push, so an eighth word is refused even when it is a number.
    // On false, out may keep the words read so far.
    if (!readDecimal(word.c_str(), &v) || out->size() == kDataWords) return false;
    out->push_back(v);
    if (end == std::string::npos) break;
    at = end;
  }
  return out->size() == kDataWords;
}

bool blank_line(const char* line) {
  return line[strspn(line, " \t\r\n")] == '\0';
}

// The coefficient sets compare in frequency order, whatever order the file
// or the database gave them in.
void sort_by_frequency(CvCoEfficients& set) {
  CvCoEfficients sorted;
  // Sorting indices keeps each frequency with its six coefficients: frequencies 2600, 1200, 2000
  // give the order 1, 2, 0, and the rows are copied in that order.
  std::vector<int> order(set.size());
  for (int i = 0; i < set.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return set.frequency[x] < set.frequency[y]; });
  for (int i : order) {
    double c[CvCoEfficients::kCoeffCount];
    for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) c[k] = set.coeff(k, i);
    sorted.add(set.frequency[i], c);
  }
  set.assign(sorted);
}

}  // namespace

int handle_optionA(const char* file, std::vector<double>& pres, std::vector<double>& tres) {
  FILE* f = fopen(file, "r");
  if (!f) {
    dprintfx(D_ALWAYS, "ERROR: Can't open the coefficients file %s, errno: %d, disable energy function!\n",
             file, errno);
    return -2;
  }
  std::vector<double> series[kDataLines];
  char buf[kDataLine + 2];
  int lines = 0, number = 0, rc = 0;
  while (rc == 0 && fgets(buf, sizeof buf, f)) {
    ++number;
    size_t len = strlen(buf);
    // A missing newline means the line was cut off, unless the end of the file was reached: a last
    // line without a newline is valid. The len test guards buf[len - 1] when the line begins with
    // a null byte.
    if ((len == 0 || buf[len - 1] != '\n') && !feof(f)) {
      dprintfx(D_ALWAYS, "ERROR: line %d of %s is longer than %d characters!\n", number, file, kDataLine);
      rc = -4;
      break;
    }
    if (blank_line(buf)) continue;
    // Blank lines have been skipped by now, so trailing ones do not count as a fifth line; the
    // test also keeps series[lines] inside the array.
    if (lines == kDataLines) {
      dprintfx(D_ALWAYS, "ERROR: %s has more than %d lines of data!\n", file, kDataLines);
      rc = -3;
      break;
    }
    if (!seven_numbers(buf, &series[lines])) {
      dprintfx(D_ALWAYS, "ERROR: line %d of %s does not hold %d numbers!\n", number, file, kDataWords);
      rc = -4;
      break;
    }
    const std::vector<double>& d = series[lines];
    dprintfx(D_FULLDEBUG, "d1:%f, d2:%f, d3:%f, d4:%f, d5:%f, d6:%f, d7:%f\n", d[0], d[1], d[2], d[3], d[4],
             d[5], d[6]);
    ++lines;
  }
  fclose(f);
  if (rc != 0) return rc;
  // Both fits share the explanatory series 2 and 3. The second runs only if the first did not
  // fail, so pres may already be filled when a negative result is returned.
  rc = CvEnergyUtil::cal_coefficients(series[0], series[2], series[3], pres);
  if (rc >= 0) rc = CvEnergyUtil::cal_coefficients(series[1], series[2], series[3], tres);
  if (rc < 0) dprintfx(D_ALWAYS, "ERROR: The data of %s do not determine the coefficients!\n", file);
  return rc;
}

int handle_optionC() {
  CounterFigures fig;
  string why;
  if (computeCounterFigures(&fig, &why) != 0) {
    dprintfx(D_ALWAYS, "ERROR: %s\n", why.c_str());
    return -1;
  }
  dprintfx(D_FULLDEBUG, "CORE peroformance counters:\n");
  dprintfx(D_FULLDEBUG, "measured power = %lld\n", static_cast<long long>(fig.measured_power));
  dprintfx(D_FULLDEBUG, "cpi = %f, readBW = %f, writeBW = %f\n", fig.cpi, fig.readBW, fig.writeBW);
  dprintfx(D_ALWAYS, "gips = %f, gbs = %f\n", fig.gips, fig.gbs);
  return 0;
}

int handle_optionF() {
  int freq = CvEnergyUtil::get_nominal_freq(0);
  if (freq < 0) {
    dprintfx(D_ALWAYS, "ERROR: The nominal frequency of the node cannot be read!\n");
    return -1;
  }
  dprintfx(D_ALWAYS, "%d\n", freq);
  return 0;
}

int handle_optionL(EinitSession& session, const char* dir) {
  CvCoEfficients result;
  std::vector<std::string> bad;
  ThreadingModeCount tmodecnt;
  int rc = analyzeCoeffDir(dir, result, bad, tmodecnt);
  if (rc == -2) {
    dprintfx(D_ALWAYS, "Please check the following nodes:\n");
    for (const std::string& name : bad) dprintfx(D_ALWAYS, "%s\n", name.c_str());
    return rc;
  }
  // With no set to store, the action ends before the database is opened and the cluster's earlier
  // rows stay as they are.
  if (rc != 0 || result.empty()) return rc;
  rc = session.init_database();
  if (rc != 0) return rc;
  rc = load_coeffs_into_db(session.local_cluster_id, result);
  if (rc != 0) return rc;
  for (int i = 0; i < result.size(); ++i)
    dprintfx(D_ALWAYS, "%d:%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n", result.frequency[i], result.a[i], result.b[i],
             result.c[i], result.d[i], result.e[i], result.f[i]);
  return 0;
}

int handle_optionM(EinitSession& session, const char* file) {
  int rc = session.init_database();
  // init_database answers 1 for some failures, but 1 from this function means a match, so it is
  // turned into -1.
  if (rc != 0) return rc < 0 ? rc : -1;
  CvCoEfficients stored;
  if (read_coeffs_from_db(session.local_cluster_id, stored) != 0) return -1;
  dprintfx(D_FULLDEBUG, "The coefficients in the database:\n");
  stored.displayCoEfficients(1);
  CoEffsFromFile reader;
  if (reader.ReadCoefficientsFromFile(file) != 0) {
    dprintfx(D_ALWAYS, "ERROR: %s\n", reader.energy_err_reason.c_str());
    return -1;
  }
  reader.print_file_coefficients();
  CvCoEfficients given;
  // Stays 0 when the file's values cannot be turned into a set, so that case is reported as a
  // difference.
  int same = 0;
  if (reader.VecToCoEfficients(given) == 0) {
    sort_by_frequency(stored);
    sort_by_frequency(given);
    same = stored.matches(given, true) ? 1 : 0;
  }
  dprintfx(D_FULLDEBUG, "The coefficients are %s with the data in the database\n",
           same ? "same" : "not same");
  return same;
}

int handle_optionN(EinitSession& session) {
  if (session.becomeCVApiProcess() != 0) return -1;
  std::vector<std::string> names;
  for (Machine* m : Machine::snapshot("cvreinitcmd")) {
    auto* stanza = dynamic_cast<CvMachine*>(m);
    if (stanza && strcmp(m->name(), "default") != 0 && stanza->get_energy_aware_enabled())
      names.push_back(m->name());
    // Released for every machine of the snapshot, listed or not; the name was copied before, so
    // the printing below no longer needs the machine.
    m->rel_ref("cvreinitcmd");
  }
  for (const std::string& name : names) dprintfx(D_ALWAYS, "%s\n", name.c_str());
  return names.empty() ? -1 : 0;
}
