#include "LaunchArgs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {
bool fail(std::string& why, const std::string& text) {
  why = text;
  return false;
}
}  // namespace

const char* launchUsage() {
  return "usage: cvlaunch [--] command [arg...]\n"
         "       cvlaunch --node ids -- command [arg...]\n"
         "       cvlaunch -m [-S] [-s spawner] [--] command [arg...]\n"
         "       cvlaunch -i job_command_file [--] command [arg...]\n";
}

std::string taskIdList(const std::vector<int>& ids) {
  std::string out;
  for (int id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

bool parseTaskIdList(const std::string& text, std::vector<int>& ids, std::string& why) {
  ids.clear();
  std::vector<int> got;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find(',', pos);
    std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (item.empty() || item.size() > 9 || item.find_first_not_of("0123456789") != std::string::npos)
      return fail(why, "task id \"" + item + "\" is not a number");
    int id = std::atoi(item.c_str());
    if (std::find(got.begin(), got.end(), id) != got.end())
      return fail(why, "task id " + item + " is named twice");
    got.push_back(id);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  ids = std::move(got);
  return true;
}

bool parseLaunchArgs(int argc, char** argv, LaunchArgs& out, std::string& why) {
  out = LaunchArgs();
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--node") {
    out.mode = LaunchMode::Node;
    if (++i >= argc) return fail(why, "--node needs the task ids");
    if (!parseTaskIdList(argv[i], out.task_ids, why)) return false;
    ++i;
    if (i >= argc || std::string(argv[i]) != "--") return fail(why, "--node ids must be followed by --");
    ++i;
  } else if (i < argc && std::string(argv[i]) == "-m") {
    out.mode = LaunchMode::Mpich;
    for (++i; i < argc && argv[i][0] == '-'; ++i) {
      std::string opt = argv[i];
      if (opt == "--") {
        ++i;
        break;
      }
      if (opt == "-S") {
        out.stdio = true;
      } else if (opt == "-s") {
        if (++i >= argc || !*argv[i]) return fail(why, "-s needs the spawner's path");
        out.spawner = argv[i];
      } else {
        return fail(why, "unknown option " + opt + " of -m");
      }
    }
  } else if (i < argc && std::string(argv[i]) == "-i") {
    out.mode = LaunchMode::Interactive;
    if (++i >= argc || !*argv[i]) return fail(why, "-i needs the job command file");
    out.job_file = argv[i++];
    if (i < argc && std::string(argv[i]) == "--") ++i;
  } else if (i < argc && std::string(argv[i]) == "--") {
    ++i;
  } else if (i < argc && argv[i][0] == '-') {
    return fail(why, std::string("unknown option ") + argv[i]);
  }
  for (; i < argc; ++i) out.command.emplace_back(argv[i]);
  if (out.command.empty()) return fail(why, "no command to run");
  return true;
}
