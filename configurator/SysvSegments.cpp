#include "SysvSegments.h"

#include <fstream>
#include <sstream>

std::vector<SysvSegment> parse_sysv_segments(const std::string& text) {
  std::vector<SysvSegment> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long long key = 0;
    long long id = 0;
    if (!(words >> key >> id) || id < 0 || id > 0x7fffffff) continue;
    out.push_back(SysvSegment{static_cast<key_t>(key), static_cast<int>(id)});
  }
  return out;
}

std::vector<SysvSegment> read_sysv_segments(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream all;
  all << in.rdbuf();
  return parse_sysv_segments(all.str());
}
