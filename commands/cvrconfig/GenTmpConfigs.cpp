/*
 * Splits a topology file into stanzas at its label lines and copies the ones it knows: cv-config
 * and cv-setup text is gathered in memory and appended to tmpcfg at the end, while cv-regions text
 * goes straight to tmpadm. Other stanzas are skipped. The result counts the cv-config and
 * cv-regions stanzas and is 0 when the topology file cannot be opened.
 */
#include "GenTmpConfigs.h"

#include <strings.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "util/Debug.h"
#include "util/Trim.h"

namespace {

constexpr char kBlanks[] = " \t\r\n";

// A colon anywhere in a line that is not a comment makes it a label line, not just one after the
// first word.
bool is_label_line(const std::string& line) {
  std::string t = trim(line, kBlanks);
  return !t.empty() && t[0] != '#' && t.find(':') != std::string::npos;
}

// Needs a line that passed is_label_line(), which guarantees a first word. "cv-config: A = 1"
// gives end 9, label "cv-config" and rest "A = 1".
void split_label(const std::string& line, std::string* label, std::string* rest) {
  size_t start = line.find_first_not_of(" \t");
  size_t end = line.find_first_of(" \t:", start);
  *label = line.substr(start, end - start);
  *rest = end == std::string::npos ? "" : trim(line.substr(end + 1), kBlanks);
}

}  // namespace

int gen_tmp_configs(const char* topology, const char* tmpcfg, const char* tmpadm) {
  std::ifstream in(topology);
  if (!in) return 0;
  std::string config;
  int count = 0;
  std::string line;
  // have tells whether line holds text still to be handled. Each stanza loop stops on the next
  // label line and leaves it in line, so the outer loop must not read again.
  bool have = static_cast<bool>(std::getline(in, line));
  while (have) {
    if (!is_label_line(line)) {
      have = static_cast<bool>(std::getline(in, line));
      continue;
    }
    std::string label, rest;
    split_label(line, &label, &rest);
    bool is_config = strcasecmp(label.c_str(), "cv-config") == 0;
    bool is_setup = strcasecmp(label.c_str(), "cv-setup") == 0;
    bool is_regions = strcasecmp(label.c_str(), "cv-regions") == 0;
    if (is_config || is_setup) {
      config += "# Automatically generated from stanza " + label + " of file " + topology + ".\n";
      if (is_config) ++count;
      // The label is written as a comment, so only the stanza's contents remain active in the
      // configuration text.
      config += "# " + label + ":\n";
      if (!rest.empty()) config += rest + "\n";
      while ((have = static_cast<bool>(std::getline(in, line))) && !is_label_line(line))
        config += line + "\n";
      continue;
    }
    if (is_regions) {
      // Append mode lets several cv-regions stanzas collect in one file.
      FILE* adm = fopen(tmpadm, "a");
      if (!adm) {
        dprintfx(D_ALWAYS | D_CATALOG, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n",
                 "int gen_tmp_configs(const char*, const char*, const char*)", tmpadm);
        return count;
      }
      fprintf(adm, "\n# Automatically generated from stanza %s of file %s.\n", label.c_str(), topology);
      fprintf(adm, "%s: ", label.c_str());
      if (!rest.empty()) fputs(rest.c_str(), adm);
      fputs("\n", adm);
      while ((have = static_cast<bool>(std::getline(in, line))) && !is_label_line(line))
        fprintf(adm, "%s\n", line.c_str());
      fclose(adm);
      ++count;
      continue;
    }
    while ((have = static_cast<bool>(std::getline(in, line))) && !is_label_line(line)) {
    }
  }
  if (count > 1) config += std::string("ADMIN_FILE = ") + tmpadm + "\n";
  // The file is created even when no stanza supplied any text.
  FILE* cfg = fopen(tmpcfg, "a");
  if (cfg) {
    fputs(config.c_str(), cfg);
    fclose(cfg);
  } else {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n",
             "int gen_tmp_configs(const char*, const char*, const char*)", tmpcfg);
  }
  return count;
}
