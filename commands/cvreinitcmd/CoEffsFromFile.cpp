#include "CoEffsFromFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "EinitNumbers.h"
#include "job/CvCoEfficients.h"
#include "util/Debug.h"

namespace {

// Splits text at sep into exactly n fields; false when it holds another
// number of them.
bool split(const std::string& text, char sep, int n, std::vector<std::string>* fields) {
  fields->clear();
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    fields->push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return static_cast<int>(fields->size()) == n;
}

enum class LineRead { Line, End, TooLong };

// The next line of f without its line end, every byte counted (a NUL byte
// too): End when the file has no more, TooLong when the line has more than
// max bytes (the rest of the file is left unread).
LineRead read_line(FILE* f, int max, std::string* line) {
  line->clear();
  int c = getc(f);
  if (c == EOF) return LineRead::End;
  for (; c != EOF && c != '\n'; c = getc(f)) {
    if (static_cast<int>(line->size()) == max) return LineRead::TooLong;
    line->push_back(static_cast<char>(c));
  }
  return LineRead::Line;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

void CoEffsFromFile::clearLists() {
  frequencies.clear();
  for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) factor(k)->clear();
}

std::vector<double>* CoEffsFromFile::factor(int k) {
  std::vector<double>* all[] = {&factor_a, &factor_b, &factor_c, &factor_d, &factor_e, &factor_f};
  return all[k];
}

bool CoEffsFromFile::readLine(const char* path, int number, const char* text, bool* seen_frequency) {
  auto fail = [&](const std::string& what) {
    energy_err_reason = string(path) + ", line " + string(number) + ": " + what.c_str();
    return false;
  };
  std::string line(text);
  size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  line = trim(line);
  if (line.empty()) return true;
  size_t colon = line.find(':');
  size_t equal = line.find('=');
  if (colon == std::string::npos && equal != std::string::npos && trim(line.substr(0, equal)) == "version") {
    if (*seen_frequency) return fail("the version must come before the first frequency");
    std::string v = trim(line.substr(equal + 1));
    if (v != kVersion) return fail("version \"" + v + "\" of the format is not known");
    energy_versions = v.c_str();
    return true;
  }
  if (colon == std::string::npos) return fail("no \"<frequency>:<a>,<b>,<c>,<d>,<e>,<f>\" line");
  int64_t f = 0;
  if (!readInteger(line.substr(0, colon).c_str(), &f) || f <= 0 || f > 2147483647)
    return fail("the frequency is not a positive integer");
  for (int known : frequencies)
    if (known == f) return fail("the frequency " + std::to_string(f) + " is given twice");
  if (static_cast<int>(frequencies.size()) >= kMaxFrequencies)
    return fail("more than " + std::to_string(kMaxFrequencies) + " frequencies");
  std::vector<std::string> fields;
  if (!split(line.substr(colon + 1), ',', CvCoEfficients::kCoeffCount, &fields))
    return fail("not six coefficients after the frequency");
  double v[CvCoEfficients::kCoeffCount];
  for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k)
    if (!readDecimal(fields[k].c_str(), &v[k]))
      return fail(std::string("coefficient ") + static_cast<char>('a' + k) + " is not a number");
  frequencies.push_back(static_cast<int>(f));
  for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) factor(k)->push_back(v[k]);
  *seen_frequency = true;
  return true;
}

int CoEffsFromFile::ReadCoefficientsFromFile(const char* path) {
  coeff_from_file = false;
  energy_err_reason = "";
  energy_versions = kVersion;
  clearLists();
  // A fifo or a device in the directory must not hang the command: only a
  // regular file is read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    energy_err_reason = string(path) + ": " + (fd < 0 ? strerror(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return -1;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) {
    energy_err_reason = string(path) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  std::string line;
  int number = 0;
  bool seen_frequency = false;
  bool ok = true;
  for (;;) {
    LineRead got = read_line(f, kMaxLine, &line);
    if (got == LineRead::End) break;
    ++number;
    if (got == LineRead::TooLong) {
      energy_err_reason =
          string(path) + ", line " + string(number) + ": longer than " + string(kMaxLine) + " characters";
      ok = false;
      break;
    }
    // A NUL byte would cut the line short where the text is taken apart.
    if (line.find('\0') != std::string::npos) {
      energy_err_reason = string(path) + ", line " + string(number) + ": not a text line";
      ok = false;
      break;
    }
    ok = readLine(path, number, line.c_str(), &seen_frequency);
    if (!ok) break;
  }
  if (ok && ferror(f)) {
    energy_err_reason = string(path) + ": " + strerror(errno);
    ok = false;
  }
  fclose(f);
  if (ok && frequencies.empty()) {
    energy_err_reason = string(path) + ": no frequency";
    ok = false;
  }
  if (!ok) {
    clearLists();
    return -1;
  }
  coeff_from_file = true;
  return 0;
}

int CoEffsFromFile::VecToCoEfficients(CvCoEfficients& set) const {
  if (!coeff_from_file || frequencies.empty()) return -1;
  set.clear();
  for (size_t i = 0; i < frequencies.size(); ++i) {
    const double c[CvCoEfficients::kCoeffCount] = {factor_a[i], factor_b[i], factor_c[i],
                                                   factor_d[i], factor_e[i], factor_f[i]};
    set.add(frequencies[i], c);
  }
  return 0;
}

void CoEffsFromFile::print_file_coefficients() const {
  dprintfx(D_FULLDEBUG, "Coefficient file, version %s, %d frequencies:\n", energy_versions.c_str(),
           static_cast<int>(frequencies.size()));
  for (size_t i = 0; i < frequencies.size(); ++i)
    dprintfx(D_FULLDEBUG, "%d:%f,%f,%f,%f,%f,%f\n", frequencies[i], factor_a[i], factor_b[i], factor_c[i],
             factor_d[i], factor_e[i], factor_f[i]);
}
