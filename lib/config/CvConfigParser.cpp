#include "config/CvConfigParser.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/ConfiguredMachines.h"
#include "config/CvAdapter.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/ShmConfigReader.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/Trim.h"

namespace {

// Stanza keywords of the classes whose fields carry no keyword of their own.
struct StanzaKey {
  int kind;
  const char* key;
  CV_Specification id;
};
constexpr StanzaKey kStanzaKeys[] = {
    {CV_MachineType, "alias", CV_VarAlias},
    {CV_MachineType, "arch", CV_VarArchitecture},
    {CV_MachineType, "cpus", CV_VarCpus},
    {CV_MachineType, "feature", CV_VarFeatureList},
    {CV_MachineType, "machine_group", CV_VarMachineMachineGroup},
    {CV_MachineType, "region", CV_VarMachineRegion},
    {CV_MachineType, "speed", CV_VarMachineSpeed},
    {CV_MachineType, "opsys", CV_VarOpSys},
    {CV_MachineType, "pool_list", CV_VarPoolList},
    {CV_MachineType, "real_memory", CV_VarRealMemory},
    {CV_MachineType, "schedd_runs_here", CV_VarScheddRunsHere},
    {CV_MachineType, "startd_runs_here", CV_VarStartdRunsHere},
    {CV_ClassType, "priority", CV_VarClassSysprio},
    {CV_ClassType, "nice", CV_VarClassNice},
    {CV_ClassType, "wall_clock_limit", CV_VarClassWallClockHardLimit},
    {CV_ClassType, "wall_clock_soft_limit", CV_VarClassWallClockSoftLimit},
    {CV_ClassType, "ckpt_time_limit", CV_VarClassCkptTimeHardLimit},
    {CV_ClassType, "ckpt_time_soft_limit", CV_VarClassCkptTimeSoftLimit},
    {CV_MachineGroupType, "region", CV_VarMachineGroupRegion},
};

struct KindName {
  const char* word;
  int kind;
};
constexpr KindName kKinds[] = {
    {"machine", CV_MachineType},
    {"class", CV_ClassType},
    {"user", CV_UserType},
    {"group", CV_GroupType},
    {"cluster", CV_ClusterType},
    {"adapter", CV_AdapterType},
    {"region", CV_RegionType},
    {"machine group", CV_MachineGroupType},
    {"machine_group", CV_MachineGroupType},
};

const char* kind_word(int kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.word;
  return "?";
}

// Configuration lines are trimmed of blanks, tabs and line ends only.
constexpr char kLineBlanks[] = " \t\r\n";

std::vector<std::string> split_list(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : v) {
    if (ch == ',' || ch == ' ' || ch == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

[[noreturn]] void fail(const std::string& file, int line, const std::string& reason) {
  throw new CvError(1, CvError::SEVERROR, nullptr, "%s, line %d: %s", file.c_str(), line, reason.c_str());
}

const FieldSpec* field_for(const CvConfig* c, int kind, const std::string& key) {
  const FieldTable& t = c->values().table();
  for (int i = 0; i < t.size(); ++i)
    if (t.at(i).key && strcasecmp(t.at(i).key, key.c_str()) == 0) return &t.at(i);
  for (const auto& k : kStanzaKeys) {
    if (k.kind != kind || strcasecmp(k.key, key.c_str()) != 0) continue;
    int i = t.indexOf(k.id);
    return i < 0 ? nullptr : &t.at(i);
  }
  return nullptr;
}

}  // namespace

bool CvConfigParser::split_line(const std::string& line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  std::string t = trim(line, kLineBlanks);
  if (t.empty() || t[0] == '#') return true;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  std::string k = trim(t.substr(0, eq), kLineBlanks);
  if (k.empty() || k.find_first_of(" \t") != std::string::npos) return false;
  key = k;
  value = trim(t.substr(eq + 1), kLineBlanks);
  return true;
}

bool CvConfigParser::parse_integer(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = n;
  return true;
}

int CvConfigParser::kind_of(const std::string& word) {
  for (const auto& k : kKinds)
    if (strcasecmp(k.word, word.c_str()) == 0) return k.kind;
  return -1;
}

const char* CvConfigParser::kind_name(int kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.word;
  return nullptr;
}

void CvConfigParser::parse_file(const string& file_name) {
  std::string file = file_name.c_str();
  std::ifstream in(file);
  if (!in) {
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: cannot open the configuration file: %s",
                      file.c_str(), strerror(errno));
  }
  parse_stream(in, file);
}

std::vector<CvConfigParser::Block> CvConfigParser::read_blocks(std::istream& in, const std::string& file) {
  std::vector<Block> blocks;
  blocks.push_back(Block{CV_ClusterType, "default", 0, {}});
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string t = trim(raw, kLineBlanks);
    if (!t.empty() && t[0] == '[') {
      if (t.back() != ']') fail(file, number, "unterminated stanza header");
      std::vector<std::string> words = split_list(t.substr(1, t.size() - 2));
      if (words.size() < 2) fail(file, number, "a stanza header needs a kind and a label");
      std::string kind_text;
      for (size_t i = 0; i + 1 < words.size(); ++i) kind_text += (i ? " " : "") + words[i];
      int kind = kind_of(kind_text);
      if (kind < 0) fail(file, number, "unknown stanza kind \"" + kind_text + "\"");
      blocks.push_back(Block{kind, words.back(), number, {}});
      continue;
    }
    std::string key, value;
    if (!split_line(raw, key, value)) fail(file, number, "expected \"key = value\"");
    if (key.empty()) continue;
    blocks.back().lines.push_back(Line{key, value, number});
  }
  if (in.bad()) fail(file, number, "read error");
  return blocks;
}

void CvConfigParser::parse_stream(std::istream& in, const std::string& file) {
  std::vector<Block> blocks = read_blocks(in, file);

  CvKeywordStanza::register_kinds();
  for (const Block& b : blocks)
    if (b.label == "default") apply(file, b);
  for (const Block& b : blocks)
    if (b.label != "default") apply(file, b);
  {
    auto cluster =
        Ref<CvConfig>::adopt(CvConfig::find_stanza("default", CV_ClusterType), __PRETTY_FUNCTION__);
    if (auto* c = dynamic_cast<CvCluster*>(cluster.get())) CvConfig::set_this_cluster(c);
  }
  ++CvConfig::global_config_count;
  // The machines of the read, whole and only once it has succeeded.
  std::vector<std::string> machines;
  for (const Block& b : blocks)
    if (b.kind == CV_MachineType && b.label != "default") machines.push_back(b.label);
  ConfiguredMachines::publish(machines);
}

void CvConfigParser::check_stream(std::istream& in, const std::string& file) {
  for (const Block& b : read_blocks(in, file)) {
    // Users, groups and regions keep every key as text: nothing to check.
    Ref<CvConfig> scratch;
    switch (b.kind) {
      case CV_MachineType:
        scratch = Ref<CvConfig>(new CvMachine(b.label.c_str()), __PRETTY_FUNCTION__);
        break;
      case CV_MachineGroupType:
        scratch = Ref<CvConfig>(new CvMachineGroup, __PRETTY_FUNCTION__);
        break;
      case CV_ClassType:
        scratch = Ref<CvConfig>(new CvClass, __PRETTY_FUNCTION__);
        break;
      case CV_ClusterType:
        scratch = Ref<CvConfig>(new CvCluster, __PRETTY_FUNCTION__);
        break;
      case CV_AdapterType:
        scratch = Ref<CvConfig>(new CvAdapter, __PRETTY_FUNCTION__);
        break;
      default:
        continue;
    }
    for (const Line& l : b.lines) apply_value(file, scratch.get(), b, l);
  }
}

void CvConfigParser::read_configuration(CvMasterConfig& master) {
  master.read();
  // A key names the machine's configuration segment: the files are not read.
  if (master.config_shm_key_given()) {
    ShmConfigReader::read(ShmConfigReader::keyOf(master));
    return;
  }
  if (master.config().length() == 0) {
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%s: no CorvaConfig names the cluster configuration file", master.file().c_str());
  }
  parse_file(master.config());
}

void CvConfigParser::apply(const std::string& file, const Block& b) {
  bool existing;
  {
    auto found = Ref<CvConfig>::adopt(CvConfig::find_stanza(b.label.c_str(), b.kind), __PRETTY_FUNCTION__);
    existing = found.get() != nullptr;
  }
  CvConfig* c = CvConfig::add_stanza(b.label.c_str(), b.kind);
  if (!c)
    fail(file, b.number, std::string("cannot make the ") + kind_word(b.kind) + " stanza \"" + b.label + "\"");
  // A stanza seen for the first time starts from its kind's default.
  if (!existing) c->init(b.label.c_str());
  // Read by this read: the count becomes the global one when the read ends.
  c->set_config_count(CvConfig::global_config_count + 1);
  for (const Line& l : b.lines) apply_value(file, c, b, l);
}

void CvConfigParser::apply_value(const std::string& file, CvConfig* c, const Block& b, const Line& l) {
  if (auto* k = dynamic_cast<CvKeywordStanza*>(c)) {
    k->set_keyword(l.key, l.value);
    return;
  }
  const FieldSpec* f = field_for(c, b.kind, l.key);
  if (!f) {
    std::string where = b.number == 0
                            ? std::string("the global keywords")
                            : std::string("the ") + kind_word(b.kind) + " stanza \"" + b.label + "\"";
    std::string text = file + ", line " + std::to_string(l.number) + ": unknown keyword \"" + l.key +
                       "\" in " + where + ", skipped";
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    warnings_.push_back(text);
    return;
  }
  auto bad = [&](const char* what) { fail(file, l.number, l.key + " needs " + what); };
  switch (f->kind) {
    case FieldKind::Int:
    case FieldKind::Int64: {
      int64_t n = 0;
      if (!parse_integer(l.value, n)) bad("an integer value");
      if (f->kind == FieldKind::Int) {
        if (n < INT32_MIN || n > INT32_MAX) bad("an integer value in range");
        c->set_int(f->id, static_cast<int>(n));
      } else {
        c->set_int64(f->id, n);
      }
      break;
    }
    case FieldKind::Double: {
      errno = 0;
      char* end = nullptr;
      double d = strtod(l.value.c_str(), &end);
      if (l.value.empty() || errno != 0 || *end != '\0') bad("a number");
      c->set_double(f->id, d);
      break;
    }
    case FieldKind::String:
      c->set_string(f->id, l.value.c_str());
      break;
    case FieldKind::Strings: {
      Vector<string> v(0, 5);
      for (const std::string& s : split_list(l.value)) v.insert(string(s.c_str()));
      c->set_strings(f->id, v);
      break;
    }
    case FieldKind::Ints: {
      Vector<int> v(0, 5);
      for (const std::string& s : split_list(l.value)) {
        int64_t n = 0;
        if (!parse_integer(s, n) || n < INT32_MIN || n > INT32_MAX) bad("a list of integers");
        v.insert(static_cast<int>(n));
      }
      c->set_ints(f->id, v);
      break;
    }
  }
  c->mark_given(f->id);
}
