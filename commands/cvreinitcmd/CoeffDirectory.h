// The directory scan of cvreinitcmd -l: every machine's coefficient file in
// one directory, grouped into sets of equal coefficients and checked for
// agreement (CoeffAgreement.h). The database side is the caller's.
//
// A coefficient file is named "coeff.", a three-character threading mode
// ("st." or "ht.") and the machine's name; other entries are skipped with a
// warning. Entries are read in name order. All files of a cluster must have
// one threading mode.
//
// analyzeCoeffDir(dir, result, bad, tmodecnt) answers
//    0  the files agree: result holds the averages (machines weighted);
//   -1  the directory cannot be read, or the threading modes differ (the
//       scan stops at the first file of the second mode);
//   -2  machines disagree or their files have other frequencies than the
//       first set's: bad names them (result is left empty);
//   the last file read's result (0, or -1 when it could not be read) when no
//   file gave a coefficient set; result is then empty.
// A file that cannot be read or gives no set is reported with its reason
// and left out; the other machines are checked without it.
// tmodecnt counts the files of each threading mode and keeps counting over
// several calls. Not thread-safe.
#pragma once

#include <string>
#include <vector>

class CvCoEfficients;

struct ThreadingModeCount {
  int single = 0;  // "st."
  int hyper = 0;   // "ht."
};

int analyzeCoeffDir(const char* dir, CvCoEfficients& result, std::vector<std::string>& bad,
                    ThreadingModeCount& tmodecnt);
