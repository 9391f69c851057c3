// CoEffsFromFile reads one machine's energy coefficient file: for every CPU
// frequency the machine runs at, the six coefficients a to f of the energy
// model.
//
// File format (text, one record a line, at most kMaxLine characters a line):
//   # a comment                       (from '#' to the end of the line)
//   version = 1                       (optional, before the first frequency)
//   <frequency>:<a>,<b>,<c>,<d>,<e>,<f>
// Blanks around each field are allowed and blank lines are skipped; a line
// holding a NUL byte is not text and is refused. The frequency is a positive
// integer (kHz, as the cpufreq files give it), each frequency at most once;
// the coefficients are decimal numbers ("1.5", "-2e-3"). The frequency
// lines are the lines cvreinitcmd -l prints, so its output is itself a
// coefficient file. Only version 1 is known; a file needs at least one
// frequency and at most kMaxFrequencies.
//
// ReadCoefficientsFromFile(path) answers 0 when the whole file was read;
// otherwise -1, energy_err_reason says why (with the line number) and the
// lists are left empty. VecToCoEfficients(set) replaces set's contents with
// the file's and answers 0, or -1 (set untouched) when no file was read.
// print_file_coefficients() traces the lists (D_FULLDEBUG).
// A plain value object; not thread-safe.
#pragma once

#include <vector>

#include "util/String.h"

class CvCoEfficients;

class CoEffsFromFile {
 public:
  static constexpr int kMaxLine = 1023;
  static constexpr int kMaxFrequencies = 1024;
  static constexpr const char* kVersion = "1";

  int ReadCoefficientsFromFile(const char* path);
  int VecToCoEfficients(CvCoEfficients& set) const;
  void print_file_coefficients() const;

  string energy_err_reason;
  string energy_versions;  // the file's format version
  std::vector<int> frequencies;
  std::vector<double> factor_a, factor_b, factor_c, factor_d, factor_e, factor_f;
  bool coeff_from_file = false;  // a file was read

 private:
  void clearLists();
  std::vector<double>* factor(int k);
  // Reads one line (no line end); false with energy_err_reason set.
  bool readLine(const char* path, int number, const char* text, bool* seen_frequency);
};
