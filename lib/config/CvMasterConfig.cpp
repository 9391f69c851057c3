/*
 * Loads the `Key = value` master file by filling a fresh object line by line and copying it over
 * *this once the last line is accepted. A later line for the same key overrides an earlier one,
 * except that an empty CorvaConfigurator is ignored.
 */
#include "config/CvMasterConfig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/CvConfigParser.h"
#include "util/CvError.h"

string CvMasterConfig::path() {
  const char* env = getenv(kPathVariable);
  return (env && *env) ? string(env) : string(kDefaultPath);
}

bool CvMasterConfig::source_is_db() const {
  return db_.length() > 0 && strcasecmpx(db_.c_str(), "none") != 0;
}

void CvMasterConfig::read(const string& file) {
  std::ifstream in(file.c_str());
  if (!in) {
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: cannot open the master configuration file: %s",
                      file.c_str(), strerror(errno));
  }
  // A throw on a bad line leaves *this as it was, and a second read() starts from the defaults,
  // not from the first one's values.
  CvMasterConfig fresh;
  fresh.file_ = file;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string key, value;
    if (!CvConfigParser::split_line(line, key, value)) {
      throw new CvError(1, CvError::SEVERROR, nullptr, "%s, line %d: expected \"Key = value\"", file.c_str(),
                        number);
    }
    if (key.empty()) continue;
    if (key == "CorvaUserid") {
      fresh.userid_ = value.c_str();
    } else if (key == "CorvaGroupid") {
      fresh.groupid_ = value.c_str();
    } else if (key == "CorvaDB") {
      fresh.db_ = value.c_str();
    } else if (key == "CorvaConfig") {
      fresh.config_ = value.c_str();
    } else if (key == "CorvaConfigServers") {
      fresh.config_servers_.clear();
      std::string word;
      // The added blank ends the last word: for "h1,h2" the comma stores h1 and the blank stores
      // h2, which would otherwise be lost.
      for (char c : value + " ") {
        if (c == ' ' || c == '\t' || c == ',') {
          if (!word.empty()) fresh.config_servers_.push_back(string(word.c_str()));
          word.clear();
        } else {
          word += c;
        }
      }
    } else if (key == "CorvaConfigurator") {
      if (!value.empty()) fresh.configurator_ = value.c_str();
    } else if (key == "CorvaConfigShmKey") {
      int64_t n = 0;
      // The value is parsed as 64 bits and checked against the 32-bit range, so the cast below
      // cannot change it.
      if (!CvConfigParser::parse_integer(value, n) || n < INT32_MIN || n > INT32_MAX) {
        throw new CvError(1, CvError::SEVERROR, nullptr,
                          "%s, line %d: CorvaConfigShmKey needs an integer value", file.c_str(), number);
      }
      fresh.config_shm_key_ = static_cast<int>(n);
      fresh.config_shm_key_given_ = true;
    }
  }
  *this = fresh;
}
