// CvrConfigOptions is one cvrconfig command line read: the option flags, the
// word lists of the options and the mode chosen from them (the operation
// handed to cvr_config, -1 when none).
//
// first_pass reads -?, -H and -v (printing the short usage, the help or the
// version); read_options reads every mode option, prints the conflict
// message (2512-039) and the short usage for a line that cannot be run, and
// runs the mode's checks. Both answer kGoOn when the command goes on, else
// the status the command ends with (1 for a conflict, -1 for usage errors;
// first_pass: 1 for -?, 0 for -H and -v).
//
// Ownership: the lists are malloc'd null-ended arrays that the object frees.
// Thread safety: none needed; the command is single-threaded.
#pragma once

#include <string>

class CvrConfigOptions {
 public:
  static constexpr int kGoOn = -1000;
  static constexpr const char* kName = "cvrconfig";

  CvrConfigOptions() = default;
  CvrConfigOptions(const CvrConfigOptions&) = delete;
  CvrConfigOptions& operator=(const CvrConfigOptions&) = delete;
  ~CvrConfigOptions();

  static int first_pass(int argc, char** argv);
  int read_options(int argc, char** argv);

  // The argument list of the mode: -f files (0, 7), the regrouped -c items
  // (1, 3), the -d list (2, 4), the -a list (5), the -r list (6).
  char** args() const;

  bool opt_a = false, opt_c = false, opt_d = false, opt_f = false, opt_h = false, opt_i = false,
       opt_r = false, opt_s = false, opt_t = false, quiet = false, no_reconfig = false;
  int mode_options = 0;
  char** a_list = nullptr;
  char** c_list = nullptr;
  char** d_list = nullptr;
  char** f_list = nullptr;
  char** h_list = nullptr;
  char** r_list = nullptr;
  char** items = nullptr;  // strings_convert(c_list, '=') for modes 1 and 3
  std::string topology;    // the -t file
  int mode = -1;

 private:
  int choose_mode();
};

void cvrconfig_short_usage();
void cvrconfig_long_usage();
