/*
 * Carries out the cvr_config call: it reads the arguments, works on the stored configuration
 * through a CvrConfigSession and its ConfigStore, and then has the registered hosts re-read it.
 * run_mode picks one operation by number; the writing operations open the database, write, and end
 * in the session's commit, so an early return leaves before the commit. After a committed change
 * cvr_config closes the session and runs reconfigure with the data collected in Round. Errors
 * travel as a result code together with a CvError that the caller gets through error.
 */
#include "dbconfig/CvrConfig.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "api/common/ConfiguratorRound.h"
#include "api/common/CtlParms.h"
#include "api/common/RunAndWait.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "dbconfig/ConfigStore.h"
#include "dbconfig/CvrConfigSession.h"
#include "net/LocalHost.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Trim.h"

namespace {

const char kFunction[] = "cvr_config";
constexpr char kBlanks[] = " \t\r\n";

using Session = CvrConfigSession;
using Result = CvrConfigSession::Result;
// The failure codes have to be below zero: find_existing answers them in place of an id, and its
// callers tell the two apart by the sign.
constexpr Result kOk = CvrConfigSession::kOk;
constexpr Result kBadArgument = CvrConfigSession::kBadArgument;
constexpr Result kConfigErrors = CvrConfigSession::kConfigErrors;
constexpr Result kNotReconfigured = CvrConfigSession::kNotReconfigured;

int fail(CvError** error, int rc, const std::string& text) {
  return CvrConfigSession::fail(error, rc, text);
}
std::string local_cluster_name() {
  return CvrConfigSession::local_cluster_name();
}

// The lists of the call are arrays closed by a null pointer; a null array counts as an empty one.
std::vector<std::string> words(char** list) {
  std::vector<std::string> out;
  for (char** p = list; p && *p; ++p) out.emplace_back(*p);
  return out;
}

char** to_list(const std::vector<std::string>& texts) {
  // One slot more than there are texts, zeroed by calloc: the last closes the list, and a list
  // filled halfway is already closed where it stops, so cvr_config_free can release it. No texts
  // still give a one-slot array, so null means that memory ran out.
  char** out = static_cast<char**>(calloc(texts.size() + 1, sizeof(char*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    out[i] = strdup(texts[i].c_str());
    if (!out[i]) {
      cvr_config_free(&out);
      return nullptr;
    }
  }
  return out;
}

// "keyword=value" as a line of a configuration file (blanks around both
// ignored, the keyword one word); a value may not span lines.
bool split_item(const std::string& item, std::string* key, std::string* value) {
  return CvConfigParser::split_line(item, *key, *value) && !key->empty() &&
         value->find_first_of("\r\n") == std::string::npos;
}

// A stanza as the command line names it: "kind[=label[:substanza]]".
struct StanzaName {
  int kind = -1;
  std::string label;  // empty: every stanza of the kind
  std::string sub;    // empty: the stanza itself
  // Writes the name for messages, as "kind label:sub". The kind must be one that kind_name knows,
  // since its answer goes straight into a string.
  std::string text() const {
    std::string t = CvConfigParser::kind_name(kind);
    if (!label.empty()) t += " " + label;
    if (!sub.empty()) t += ":" + sub;
    return t;
  }
};

bool bad_label(const std::string& s) {
  return s.find_first_of(" \t\r\n,[]:=") != std::string::npos;
}

// For "kind = a:b" the label is a and the sub is b; "kind=a:b:c" splits at the first colon,
// leaving b:c, which bad_label refuses. need_label only decides whether a bare kind will do:
// "kind=" fails in both cases because its label is empty. When the answer is false, out may be
// partly filled.
bool parse_stanza_name(const std::string& raw, bool need_label, StanzaName* out) {
  std::string text = trim(raw, kBlanks);
  size_t eq = text.find('=');
  std::string kind = trim(text.substr(0, eq), kBlanks);
  out->kind = CvConfigParser::kind_of(kind);
  if (out->kind < 0 || !CvConfigParser::kind_name(out->kind)) return false;
  if (eq == std::string::npos) return !need_label;
  std::string rest = trim(text.substr(eq + 1), kBlanks);
  size_t colon = rest.find(':');
  out->label = trim(rest.substr(0, colon), kBlanks);
  if (colon != std::string::npos) {
    out->sub = trim(rest.substr(colon + 1), kBlanks);
    if (out->sub.empty() || bad_label(out->sub)) return false;
  }
  return !out->label.empty() && !bad_label(out->label);
}

// A stanza's label in a configuration text may carry its substanza.
StanzaName block_name(const CvConfigParser::Block& b) {
  StanzaName n;
  n.kind = b.kind;
  // Nothing is trimmed or checked here. A label ending in its colon, such as "a:", gives an empty
  // sub just as "a" does, so add_file looks for the colon again to tell them apart.
  size_t colon = b.label.find(':');
  n.label = b.label.substr(0, colon);
  if (colon != std::string::npos) n.sub = b.label.substr(colon + 1);
  return n;
}

// Checks a configuration text as the daemons will read it, leaving the
// calling process's own configuration as it is: a CvError of the parser
// becomes the call's error.
bool parses(std::istream& in, const std::string& name, CvError** error) {
  try {
    CvConfigParser().check_stream(in, name);
    return true;
  } catch (CvError* e) {
    // The caller takes ownership of the error. One that is already there is kept, as the first
    // failure, and the new one is deleted.
    if (error && !*error) {
      *error = e;
    } else {
      delete e;
    }
    return false;
  }
}

// Checks a stored stanza as the configuration parser reads it.
int check_stanza(ConfigStore& store, int cluster, int stanza, CvError** error, Session& s) {
  // Runs after the keywords are written and before the commit; it reads through the store that
  // wrote them, so it sees the new values, and a bad value stops the call before it is committed.
  ConfigStore::Stanza st;
  if (store.get(cluster, stanza, st) != 0) return s.failed("Reading the stanza");
  if (st.id == 0) return kOk;
  CvConfigParser::Block b{st.kind, st.label, 0, st.lines};
  // A substanza is stored under its own label alone, while the parser wants "a:b", so the owner's
  // label is put in front. The owner's lines are not needed and not read.
  if (st.parent != 0) {
    ConfigStore::Stanza owner;
    if (store.get(cluster, st.parent, owner, false) != 0) return s.failed("Reading the stanza");
    if (owner.id != 0) b.label = owner.label + ":" + st.label;
  }
  std::istringstream text(ConfigStore::text(b));
  if (!parses(text, "stanza " + std::string(CvConfigParser::kind_name(b.kind)) + " " + b.label, error))
    return kConfigErrors;
  return kOk;
}

// The stanza a name gives (its substanza when it has one): its id, 0 when
// there is none; *parent gets the id of the stanza of a substanza.
int find_named(ConfigStore& store, int cluster, const StanzaName& n, int* parent) {
  *parent = 0;
  int id = store.find(cluster, n.kind, n.label, 0);
  // This covers a failed read (below 0), a missing stanza and a name without a substanza. When the
  // owner is missing, *parent stays 0; when just the substanza is missing, the answer is 0 too but
  // *parent has the owner's id. add_named relies on that difference.
  if (id <= 0 || n.sub.empty()) return id;
  *parent = id;
  return store.find(cluster, n.kind, n.sub, id);
}

// The id of the stanza a name gives, or the failure (below 0) when the
// stanzas cannot be read or there is no such stanza.
int find_existing(Session& s, int cluster, const StanzaName& n, CvError** error) {
  int parent = 0;
  int id = find_named(s.store(), cluster, n, &parent);
  if (id < 0) return s.failed("Reading the stanzas");
  if (id == 0) return fail(error, kBadArgument, "There is no stanza " + n.text() + ".");
  return id;
}

// Adds the stanza a name gives, a substanza below its existing stanza:
// kOk with *id the new stanza's, or the failure when it exists already or
// its stanza does not.
int add_named(Session& s, int cluster, const StanzaName& n, CvError** error, int* id) {
  ConfigStore& store = s.store();
  int parent = 0;
  int found = find_named(store, cluster, n, &parent);
  if (found < 0) return s.failed("Reading the stanzas");
  if (found > 0) return fail(error, kBadArgument, "The stanza " + n.text() + " exists already.");
  // For a:b with a stored as id 7, found is 0 and parent 7, and b is added below 7. With no a,
  // parent is 0 and adding b would make it a stanza of its own.
  if (!n.sub.empty() && parent == 0)
    return fail(error, kBadArgument, "There is no stanza " + StanzaName{n.kind, n.label, ""}.text() + ".");
  *id = store.add(cluster, n.kind, n.sub.empty() ? n.label : n.sub, parent);
  return *id < 0 ? s.failed("Adding the stanza") : kOk;
}

// Opens the session's database: kOk with *cluster the local cluster's id,
// or the failure.
int open_cluster(Session& s, int* cluster) {
  int rc = s.open();
  if (rc != kOk) return rc;
  *cluster = s.cluster();
  return *cluster < 0 ? *cluster : kOk;
}

using Changes = std::vector<std::pair<std::string, std::string>>;

// The keyword=value items from items[first] on: kOk, or kBadArgument naming
// the first item that is none.
int read_changes(const std::vector<std::string>& items, size_t first, Changes* changes, CvError** error) {
  // The start is 1 for change_stanza, whose first item names the stanza, and 0 for
  // change_machines. A key given twice stays twice; setKeyword runs in this order, so the last
  // value stands.
  for (size_t i = first; i < items.size(); ++i) {
    std::string key, value;
    if (!split_item(items[i], &key, &value))
      return fail(error, kBadArgument, "\"" + items[i] + "\" is no keyword=value.");
    changes->emplace_back(key, value);
  }
  return kOk;
}

int set_keywords(Session& s, int cluster, int id, const Changes& changes) {
  for (const auto& c : changes) {
    if (s.store().setKeyword(cluster, id, c.first, c.second) != 0) return s.failed("Setting the keyword");
  }
  return kOk;
}

// Reads the stanzas of file into *blocks and checks the file as the daemons
// will read it; what names the file in the error when it cannot be opened.
int read_checked(const std::string& file, const char* what, std::vector<CvConfigParser::Block>* blocks,
                 CvError** error) {
  std::ifstream in(file);
  if (!in) return fail(error, kConfigErrors, std::string("Cannot open the ") + what + " " + file + ".");
  try {
    *blocks = CvConfigParser::read_blocks(in, file);
  } catch (CvError* e) {
    *error = e;
    return kConfigErrors;
  }
  // read_blocks has used up the first stream, so the check reads the file through a fresh one.
  std::ifstream again(file);
  return parses(again, file, error) ? kOk : kConfigErrors;
}

// Hands texts out as the call's result list.
int hand_out(const std::vector<std::string>& texts, char*** results, CvError** error) {
  *results = to_list(texts);
  return *results ? kOk : fail(error, kBadArgument, "Unable to allocate memory.");
}

// The files are read and checked before the database is opened, so a bad file leaves the stored
// configuration as it was.
int initialise(Session& s, char** files, CvError** error) {
  std::vector<std::string> names = words(files);
  if (names.empty()) return fail(error, kBadArgument, "No configuration files were given.");
  std::vector<CvConfigParser::Block> blocks;
  for (const std::string& f : names) {
    std::vector<CvConfigParser::Block> more;
    int rc = read_checked(f, "configuration file", &more, error);
    if (rc != kOk) return rc;
    // The files are joined in the order given. replace keeps a stanza once with later lines
    // overriding, so for k=1 in the first file and k=2 in the second, in the same stanza, 2 is
    // stored.
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
  // open_cluster is not used here, because the tables and the cluster's row may not exist until
  // the two steps below have made them.
  int rc = s.open();
  if (rc != kOk) return rc;
  ConfigStore& store = s.store();
  if (store.createTables() != 0) return s.failed("Creating the tables");
  int cluster = store.clusterId(local_cluster_name(), true);
  if (cluster <= 0) return s.failed("Reading the cluster table");
  if (store.replace(cluster, blocks) != 0) return s.failed("Storing the configuration");
  return s.commit();
}

// The machine stanzas of the cluster by lower-case name (the first of a
// name when the database holds it twice), read once for a host list.
class MachineIds {
 public:
  int read(ConfigStore& store, int cluster) {
    std::vector<ConfigStore::Stanza> all;
    if (store.stanzas(cluster, all, CV_MachineType, false) != 0) return -1;
    for (const ConfigStore::Stanza& st : all) {
      if (st.parent == 0) ids_.emplace(key(st.label), st.id);
    }
    return 0;
  }
  int find(const std::string& name) const {
    auto it = ids_.find(key(name));
    return it == ids_.end() ? 0 : it->second;
  }
  // Without this a host given twice in one call, even as h1 and H1, would get a second stanza.
  void add(const std::string& name, int id) { ids_.emplace(key(name), id); }

 private:
  static std::string key(std::string name) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
  }
  std::map<std::string, int> ids_;
};

int change_machines(Session& s, char** items, char** hosts, CvError** error) {
  Changes changes;
  int rc = read_changes(words(items), 0, &changes, error);
  if (rc != kOk) return rc;
  std::vector<std::string> machines = words(hosts);
  if (changes.empty() || machines.empty()) return fail(error, kBadArgument, "No keyword or host was given.");
  int cluster = 0;
  rc = open_cluster(s, &cluster);
  if (rc != kOk) return rc;
  ConfigStore& store = s.store();
  MachineIds known;
  if (known.read(store, cluster) != 0) return s.failed("Reading the machine stanzas");
  // The hosts share one transaction: a failure at the third host returns before the commit that
  // covers the first two as well.
  for (const std::string& host : machines) {
    std::string label = strcasecmp(host.c_str(), "default") == 0 ? "default" : host;
    if (bad_label(label)) return fail(error, kBadArgument, "\"" + host + "\" is no machine name.");
    int id = known.find(label);
    // A missing machine stanza is created, whereas change_stanza refuses a missing stanza. A
    // failed add leaves id below 0 for the test that follows.
    if (id == 0) {
      id = store.add(cluster, CV_MachineType, label, 0);
      if (id > 0) known.add(label, id);
    }
    if (id < 0) return s.failed("Finding the machine stanza");
    rc = set_keywords(s, cluster, id, changes);
    if (rc == kOk) rc = check_stanza(store, cluster, id, error, s);
    if (rc != kOk) return rc;
  }
  return s.commit();
}

// The value of key in the stanza id; *found false when it has none.
int lookup(ConfigStore& store, int cluster, int id, const std::string& key, std::string* value, bool* found) {
  *found = false;
  // Id 0 is no failure: it answers 0 with nothing found, so callers can pass a missing stanza
  // without a test. A negative id, from a failed find, is passed on.
  if (id <= 0) return id;
  bool failed = false;
  *found = store.keyword(cluster, id, key, value, &failed);
  return failed ? -1 : 0;
}

int display_machines(Session& s, char** keys, char** hosts, char*** results, CvError** error) {
  std::vector<std::string> keywords = words(keys);
  std::vector<std::string> machines = words(hosts);
  if (keywords.empty() || machines.empty()) return fail(error, kBadArgument, "No keyword or host was given.");
  int cluster = 0;
  int rc = open_cluster(s, &cluster);
  if (rc != kOk) return rc;
  ConfigStore& store = s.store();
  MachineIds known;
  if (known.read(store, cluster) != 0) return s.failed("Reading the machine stanzas");
  int deflt = known.find("default");
  std::vector<std::string> out;
  // Each host and keyword pair gives one text. The mark shows where the value was found: h1:k=5 in
  // the machine's own stanza, h1:k=#g#5 in group g, h1:k=#default#5 in the default machine,
  // h1:k=NULL nowhere.
  for (const std::string& host : machines) {
    bool is_default = strcasecmp(host.c_str(), "default") == 0;
    int id = is_default ? deflt : known.find(host);
    for (const std::string& key : keywords) {
      std::string value;
      bool found = false;
      if (lookup(store, cluster, id, key, &value, &found) != 0) return s.failed("Reading the keywords");
      if (found || is_default) {
        out.push_back(host + ":" + key + "=" + (found ? value : "NULL"));
        continue;
      }
      // The machine's own stanza has no value: its machine group's, else the
      // default machine's is the one in use.
      std::string group;
      bool in_group = false;
      if (lookup(store, cluster, id, "machine_group", &group, &in_group) != 0)
        return s.failed("Reading the keywords");
      if (in_group && !group.empty()) {
        // A group that is named but has no stanza gives gid 0, so nothing is found and the default
        // machine is asked next.
        int gid = store.find(cluster, CV_MachineGroupType, group, 0);
        if (gid < 0 || lookup(store, cluster, gid, key, &value, &found) != 0)
          return s.failed("Reading the keywords");
        if (found) {
          out.push_back(host + ":" + key + "=#" + group + "#" + value);
          continue;
        }
      }
      if (lookup(store, cluster, deflt, key, &value, &found) != 0) return s.failed("Reading the keywords");
      out.push_back(host + ":" + key + "=" + (found ? "#default#" + value : std::string("NULL")));
    }
  }
  return hand_out(out, results, error);
}

int change_stanza(Session& s, char** args, CvError** error) {
  std::vector<std::string> items = words(args);
  StanzaName name;
  if (items.empty() || !parse_stanza_name(items[0], true, &name))
    return fail(error, kBadArgument, "The stanza must be given as stanza=value[:substanza].");
  Changes changes;
  int rc = read_changes(items, 1, &changes, error);
  if (rc != kOk) return rc;
  if (changes.empty()) return fail(error, kBadArgument, "No keyword=value was given for the stanza.");
  int cluster = 0;
  rc = open_cluster(s, &cluster);
  if (rc != kOk) return rc;
  int id = find_existing(s, cluster, name, error);
  if (id < 0) return id;
  rc = set_keywords(s, cluster, id, changes);
  if (rc == kOk) rc = check_stanza(s.store(), cluster, id, error, s);
  return rc != kOk ? rc : s.commit();
}

int display_stanza(Session& s, char** args, char*** results, CvError** error) {
  StanzaName name;
  // Unlike the changing operations, this one accepts a bare kind and then shows each stanza of
  // that kind.
  if (!args || !args[0] || !parse_stanza_name(args[0], false, &name))
    return fail(error, kBadArgument, "The stanza must be given as stanza[=value[:substanza]].");
  int cluster = 0;
  int rc = open_cluster(s, &cluster);
  if (rc != kOk) return rc;
  std::vector<CvConfigParser::Block> blocks;
  if (s.store().read(cluster, blocks) != 0) return s.failed("Reading the configuration");
  std::vector<std::string> out;
  for (const CvConfigParser::Block& b : blocks) {
    StanzaName n = block_name(b);
    if (n.kind != name.kind) continue;
    // An empty part of the name matches everything: "kind=a" shows a and also its substanzas such
    // as a:b, while "kind=a:b" shows a:b alone.
    if (!name.label.empty() && !ConfigStore::sameLabel(n.kind, n.label, name.label)) continue;
    if (!name.sub.empty() && !ConfigStore::sameLabel(n.kind, n.sub, name.sub)) continue;
    out.push_back(std::string("[") + CvConfigParser::kind_name(b.kind) + " " + b.label + "]");
    for (const CvConfigParser::Line& l : b.lines) out.push_back(l.key + " = " + l.value);
  }
  if (out.empty()) return fail(error, kBadArgument, "There is no stanza " + name.text() + ".");
  return hand_out(out, results, error);
}

int add_or_remove(Session& s, bool add, char** args, CvError** error) {
  StanzaName name;
  if (!args || !args[0] || !parse_stanza_name(args[0], true, &name))
    return fail(error, kBadArgument, "The stanza must be given as stanza=value[:substanza].");
  int cluster = 0;
  int rc = open_cluster(s, &cluster);
  if (rc != kOk) return rc;
  int id = 0;
  if (add) {
    rc = add_named(s, cluster, name, error, &id);
  } else {
    id = find_existing(s, cluster, name, error);
    rc = id < 0 ? id : kOk;
    if (rc == kOk && s.store().remove(cluster, id) != 0) rc = s.failed("Removing the stanza");
  }
  return rc != kOk ? rc : s.commit();
}

int add_file(Session& s, char** args, CvError** error) {
  if (!args || !args[0] || args[1]) return fail(error, kBadArgument, "One stanza file must be given.");
  std::string file = args[0];
  std::vector<CvConfigParser::Block> blocks;
  int rc = read_checked(file, "stanza file", &blocks, error);
  if (rc != kOk) return rc;
  // Lines before the first header would be global keywords: a stanza file
  // holds stanzas only.
  if (!blocks.empty() && blocks[0].number == 0) {
    if (!blocks[0].lines.empty())
      return fail(
          error, kConfigErrors,
          file + ", line " + std::to_string(blocks[0].lines[0].number) + ": a keyword outside a stanza.");
    blocks.erase(blocks.begin());
  }
  if (blocks.empty()) return fail(error, kConfigErrors, file + " holds no stanza.");
  int cluster = 0;
  rc = open_cluster(s, &cluster);
  if (rc != kOk) return rc;
  // Stanzas are added in file order within one transaction, so a:b can follow a in the same file,
  // but cannot come before it unless a is stored already. A stanza that exists already ends the
  // call before the commit.
  for (const CvConfigParser::Block& b : blocks) {
    StanzaName n = block_name(b);
    if (n.label.empty() || bad_label(n.label) ||
        (b.label.find(':') != std::string::npos && (n.sub.empty() || bad_label(n.sub))))
      return fail(error, kConfigErrors,
                  file + ", line " + std::to_string(b.number) + ": a bad stanza label.");
    int id = 0;
    rc = add_named(s, cluster, n, error, &id);
    if (rc != kOk) return rc;
    for (const CvConfigParser::Line& l : b.lines) {
      if (s.store().setKeyword(cluster, id, l.key, l.value) != 0) return s.failed("Setting the keyword");
    }
  }
  return s.commit();
}

// Mode 0 commits as well but is not counted here, so storing a whole configuration starts no
// round.
bool changes(int mode) {
  return mode == 1 || mode == 3 || mode == 5 || mode == 6 || mode == 7;
}

// What reconfiguring the cluster after a change needs, read from the
// database once the change is committed.
struct Round {
  bool readable = false;
  std::vector<std::string> hosts;
  std::string rsh;
  std::string configurator;
};

// The round's world: the programs really run, the hosts as read.
class RoundWorld : public ConfiguratorWorld {
 public:
  // Keeps a reference, not a copy: the list must outlive the world, as the Round passed to
  // reconfigure does.
  explicit RoundWorld(const std::vector<std::string>& hosts) : hosts_(hosts) {}
  int run(const std::vector<std::string>& argv) override { return run_and_wait(argv); }
  int registeredHosts(std::vector<std::string>& names) override {
    names = hosts_;
    return static_cast<int>(names.size());
  }

 private:
  const std::vector<std::string>& hosts_;
};

const char* program_name() {
  const char* program = dprintf_command();
  return program && *program ? program : kFunction;
}

// After a committed change: the configurator's "-u reconfig" on every
// registered host, so that each master re-reads the configuration. The
// change stays whatever happens here; a round that did not go through
// everywhere answers kNotReconfigured with the error saying so.
int reconfigure(const Round& r, CvError** error) {
  static const std::string kStored = "The change is stored in the database, but ";
  static const std::string kAgain = " Run \"cvrctl -g reconfig\" to reconfigure it.";
  if (!r.readable)
    return fail(
        error, kNotReconfigured,
        kStored + "the registered hosts could not be read, so Corvane was not reconfigured." + kAgain);
  ConfiguratorRoundSettings set;
  set.program = program_name();
  set.keyword = "reconfig";
  // A change that went through everywhere prints what the operation
  // prints; only failures are told per host.
  set.silent = true;
  set.local_host = local_host_name().c_str();
  set.configurator = r.configurator;
  // Empty and "default" both leave set.rsh untouched; another value is taken as a path and must
  // exist.
  if (!r.rsh.empty() && r.rsh != "default") {
    struct stat st;
    // With no registered host there is nothing to reach, so a missing program is not reported
    // then.
    if (!r.hosts.empty() && stat(r.rsh.c_str(), &st) != 0) {
      dprintfx(
          D_ALWAYS | D_CATALOG, 27, 182,
          "%1$s: 2512-629 The configuration keyword %2$s is set to \"%3$s\".  However, \"%4$s\" is not "
          "found on the system.  Please verify that the full path name of the executable is specified.\n",
          set.program.c_str(), "CV_RSH_COMMAND", r.rsh.c_str(), r.rsh.c_str());
      return fail(error, kNotReconfigured, kStored + "Corvane was not reconfigured." + kAgain);
    }
    set.rsh = r.rsh;
  }
  RoundWorld world(r.hosts);
  ConfiguratorRound round(world, set);
  if (round.reconfigureRegisteredHosts(REREAD_CONFIG, 1, set.local_host) != 0)
    return fail(error, kNotReconfigured,
                kStored + "Corvane could not be reconfigured on every registered host." + kAgain);
  return kOk;
}

// The meaning of args depends on the mode: files for 0, keyword=value items for 1, keywords for 2,
// a stanza with keyword=value items for 3, a stanza for 4, 5 and 6, one file for 7. hosts matters
// to modes 1 and 2 alone. Modes 2 and 4 write through results, which cvr_config has checked for
// null.
int run_mode(Session& s, int mode, char** args, char*** results, char** hosts, CvError** error) {
  int rc;
  switch (mode) {
    case 0:
      rc = initialise(s, args, error);
      break;
    case 1:
      rc = change_machines(s, args, hosts, error);
      break;
    case 2:
      rc = display_machines(s, args, hosts, results, error);
      break;
    case 3:
      rc = change_stanza(s, args, error);
      break;
    case 4:
      rc = display_stanza(s, args, results, error);
      break;
    case 5:
    case 6:
      rc = add_or_remove(s, mode == 5, args, error);
      break;
    case 7:
      rc = add_file(s, args, error);
      break;
    default:
      rc = fail(error, kBadArgument, "Mode " + std::to_string(mode) + " is no operation.");
      break;
  }
  return rc;
}

}  // namespace

// Accepts a null pointer or an empty result, and clears the caller's pointer, so a second call
// does nothing.
void cvr_config_free(char*** results) {
  if (!results || !*results) return;
  for (char** p = *results; *p; ++p) free(*p);
  free(*results);
  *results = nullptr;
}

int cvr_config(int version, int mode, char** args, char*** results, char** hosts, CvError** error,
               int no_reconfig) {
  // Takes the error when the caller wants none, so the code below can write through error without
  // a test; it is deleted before the return. When the caller passed a place, ignored stays null
  // and the delete does nothing.
  CvError* ignored = nullptr;
  if (!error) error = &ignored;
  *error = nullptr;
  if (results) *results = nullptr;
  int rc;
  if (version != CVR_CONFIG_VERSION) {
    rc = fail(error, kBadArgument, "Version " + std::to_string(version) + " of the call is not supported.");
  } else if ((mode == 2 || mode == 4) && !results) {
    rc = fail(error, kBadArgument, "No place for the results was given.");
  } else {
    dprintfx(D_FULLDEBUG, "%s: mode %d%s.\n", kFunction, mode, no_reconfig ? " (no reconfiguration)" : "");
    bool reconfig = changes(mode) && !no_reconfig;
    Round round;
    {
      Session s(error);
      rc = run_mode(s, mode, args, results, hosts, error);
      // Read after the commit while the session is still open. A failure here does not change rc,
      // since the change is stored; it reaches the caller through readable as kNotReconfigured.
      if (rc == kOk && reconfig) {
        round.readable = s.readRound(round.hosts, round.rsh) == 0;
        round.configurator = s.configurator();
      }
    }
    // The session is closed first: no connection is held while the hosts
    // are reached.
    if (rc == kOk && reconfig) rc = reconfigure(round, error);
  }
  delete ignored;
  return rc;
}

int cvr_config_administrators(std::vector<std::string>& names, CvError** error) {
  names.clear();
  CvError* ignored = nullptr;
  if (!error) error = &ignored;
  *error = nullptr;
  int rc;
  {
    Session s(error);
    int cluster = 0;
    rc = open_cluster(s, &cluster);
    if (rc == kOk) {
      // Id 0, when the cluster has no such stanza, passes lookup with nothing found, and the call
      // then succeeds with names empty.
      int id = s.store().find(cluster, CV_ClusterType, "default", 0);
      std::string value;
      bool found = false;
      if (id < 0 || lookup(s.store(), cluster, id, "CORVA_ADMIN", &value, &found) != 0) {
        rc = s.failed("Reading the administrators");
      } else if (found) {
        std::string cur;
        // The blank added at the end closes the last name. For "u1, u2" the comma stores u1, the
        // blank after it meets an empty cur and is skipped, and the added blank stores u2.
        for (char ch : value + " ") {
          if (ch == ' ' || ch == ',' || ch == '\t') {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
          } else {
            cur += ch;
          }
        }
      }
    }
  }
  delete ignored;
  return rc;
}
