/*
 * Keeps the process-wide tables of configuration stanzas and carries the shared behaviour of
 * stanza objects. Lookups and additions go by kind: machines and machine groups are passed to
 * their own registries, other kinds to a tree found through one map. One mutex guards that map and
 * each tree has its own lock, so a tree is found first and locked afterwards. References decide
 * lifetime: a tree holds one for each stanza, and a lookup adds one for its caller. The remaining
 * functions keep registered name lists and choose and check the shared memory segment of the
 * configuration.
 */
#include "config/CvConfig.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "config/CvAdapter.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "config/CvConfigStats.h"
#include "config/CvShmConfig.h"
#include "sdo/FieldRoute.h"
#include "thread/LockTrace.h"
#include "util/BTree.h"
#include "util/Debug.h"
#include "util/Ref.h"

std::atomic<int> CvConfig::global_config_count{0};
CvCluster* CvConfig::this_cluster = nullptr;

namespace {
// One stanza kind: its tree in name order, the tree's lock and the class
// that add_stanza makes.
struct StanzaTree {
  StanzaTree(int k, const char* l, CvConfig* (*m)())
      : kind(k),
        label(l),
        make(m),
        tree(&CvConfig::compare_stanza_name),
        lock(1, 0, Semaphore::SEM_DEFAULT),
        path(tree, lock) {}
  int kind;
  const char* label;
  // Null for a kind that has a tree but no class: find_stanza works on it, while add_stanza and
  // new_stanza answer null until register_stanza_kind supplies a function.
  CvConfig* (*make)();
  BTree tree;
  Semaphore lock;
  // Must stay declared after tree and lock: members are built in declaration order, and path is
  // constructed from both.
  BTreePath<CvConfig, string> path;
};

std::mutex& kinds_lock() {
  static std::mutex m;
  return m;
}

// Callers hold kinds_lock. The map and its trees are never deleted and no entry is erased, so a
// StanzaTree pointer stays valid after the mutex is released, as tree_of and select_tree need.
std::map<int, StanzaTree*>& kinds() {
  static std::map<int, StanzaTree*>* k = [] {
    auto* m = new std::map<int, StanzaTree*>;
    (*m)[CV_ClassType] =
        new StanzaTree(CV_ClassType, "CvClass", [] { return static_cast<CvConfig*>(new CvClass); });
    (*m)[CV_ClusterType] =
        new StanzaTree(CV_ClusterType, "CvCluster", [] { return static_cast<CvConfig*>(new CvCluster); });
    (*m)[CV_GroupType] = new StanzaTree(CV_GroupType, "CvGroup", nullptr);
    (*m)[CV_UserType] = new StanzaTree(CV_UserType, "CvUser", nullptr);
    (*m)[CV_AdapterType] =
        new StanzaTree(CV_AdapterType, "CvAdapter", [] { return static_cast<CvConfig*>(new CvAdapter); });
    return m;
  }();
  return *k;
}

StanzaTree* tree_of(int kind) {
  std::lock_guard<std::mutex> g(kinds_lock());
  auto it = kinds().find(kind);
  return it == kinds().end() ? nullptr : it->second;
}

// The stanza of that name in the tree, without a reference; the caller holds
// the tree's lock.
CvConfig* lookup(StanzaTree& t, const string& name) {
  BT_Path::Levels v(0, 5);
  return t.path.locate_value(v, &name);
}

std::mutex& lists_lock() {
  static std::mutex m;
  return m;
}
std::map<int, Vector<string>>& string_lists() {
  static std::map<int, Vector<string>> l;
  return l;
}

// The strings an element holds: one string, or an array of strings.
bool element_strings(Element* e, Vector<string>& out) {
  if (!e) return false;
  if (e->type() == CV_StringType) {
    string s;
    take_string(e, s);
    out.insert(s);
    return true;
  }
  return take_strings(e, out) != 0;
}
}  // namespace

CvConfig::CvConfig(const FieldTable& table)
    : ConfigContext(table), config_count_lock(1, 0, Semaphore::SEM_DEFAULT), mcluster_vector_(0, 5) {}

CvConfig::~CvConfig() {
  for (int i = 0; i < mcluster_vector_.size(); ++i)
    if (mcluster_vector_[i]) mcluster_vector_[i]->rel_ref(__PRETTY_FUNCTION__);
}

// The stanza pointer is cast straight from void, so elements must enter the tree as CvConfig
// pointers, not as pointers to a derived class. A stanza's name must not change while it is in a
// tree, or searches would follow a wrong order.
int CvConfig::compare_stanza_name(void* stanza, void* key) {
  return strcmpx(static_cast<CvConfig*>(stanza)->name.c_str(), static_cast<string*>(key)->c_str());
}

int CvConfig::insert(CV_Specification id, Element* value) {
  int rc = do_insert(id, value);
  release_element(value);
  return rc;
}

int CvConfig::init(const string& new_name) {
  ConfigContext::init(new_name);
  // The lookup goes through find_stanza and so takes the kind's tree lock for reading. The default
  // stanza itself is skipped, because it would otherwise copy its values onto themselves.
  auto def = Ref<CvConfig>::adopt(find_stanza("default", sub_type()), __PRETTY_FUNCTION__);
  if (def && def.get() != this) mutableValues().copyFrom(def->values());
  return 1;
}

int CvConfig::default_is_initialized() {
  auto def = Ref<CvConfig>::adopt(find_stanza("default", sub_type()), __PRETTY_FUNCTION__);
  return def ? 1 : 0;
}

int CvConfig::isCurrent() {
  static const char kFunction[] = "virtual bool_t CvConfig::isCurrent()";
  TracedLock g(config_count_lock, TracedLock::READ, kFunction, 1287, "config_count_lock", 1289);
  // An object with count 3 is current while the global count is 3 and stops being so once that
  // becomes 4, without being touched itself. Both counts start at 0.
  int current = config_count_ == global_config_count;
  return current;
}

int CvConfig::reInit() {
  if (isHybrid(sub_type())) return 1;
  // Without a default stanza the object is left as it was, since init would have no values to
  // restore.
  if (!default_is_initialized()) return 0;
  init(name);
  return 1;
}

int CvConfig::get_config_count() {
  TracedLock g(config_count_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "config_count_lock");
  return config_count_;
}

void CvConfig::set_config_count(int n) {
  TracedLock g(config_count_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "config_count_lock");
  config_count_ = n;
}

void CvConfig::set_this_cluster(CvCluster* c) {
  // A re-read finds the same stanza again while other threads read the
  // pointer: it is written only when it changes.
  if (c == this_cluster) return;
  // The new reference is taken before the pointer changes and the old one is released last, so
  // this_cluster never points to a cluster it holds no reference to.
  if (c) c->get_ref(__PRETTY_FUNCTION__);
  CvCluster* old = this_cluster;
  this_cluster = c;
  if (old) old->rel_ref(__PRETTY_FUNCTION__);
}

CvConfig* CvConfig::find_stanza(const string& name, int kind) {
  if (kind == CV_MachineType) {
    // The Ref gives the lookup's reference back on the early return below; only release() passes
    // it on to the caller.
    auto m = Ref<Machine>::adopt(Machine::find_machine(name.c_str(), 1), __PRETTY_FUNCTION__);
    auto* cm = dynamic_cast<CvMachine*>(m.get());
    // Only a record the configuration made: one the registry made for a
    // peer's connection has every value at 0, and taken for this machine's
    // stanza it would want no execution or scheduling daemon here.
    if (!cm || !cm->isStanza()) return nullptr;
    // A machine stanza hands its reference to the caller.
    (void)m.release();
    return cm;
  }
  if (kind == CV_MachineGroupType) return CvMachineGroup::find_machine_group(name);
  StanzaTree* t = tree_of(kind);
  if (!t) return nullptr;
  TracedLock g(t->lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, t->label);
  CvConfig* c = lookup(*t, name);
  // Taken while the read lock is held: initialize needs the write lock to remove a stanza, so the
  // tree's own reference still keeps this one alive here.
  if (c) c->get_ref(__PRETTY_FUNCTION__);
  return c;
}

CvConfig* CvConfig::get_stanza(const string& name, int kind) {
  CvConfig* c = find_stanza(name, kind);
  return c ? c : find_stanza("default", kind);
}

CvConfig* CvConfig::add_stanza(const string& name, int kind) {
  if (kind == CV_MachineType) {
    auto m = Ref<Machine>::adopt(Machine::get_machine(name.c_str()), __PRETTY_FUNCTION__);
    if (!m) return nullptr;
    // The registry keeps the machine.
    auto* cm = dynamic_cast<CvMachine*>(m.get());
    if (cm) cm->markStanza();
    return cm;
  }
  if (kind == CV_MachineGroupType) return CvMachineGroup::add_machine_group(name);
  StanzaTree* t = tree_of(kind);
  if (!t || !t->make) return nullptr;
  // One write lock covers both search and insertion, so two threads adding the same name get the
  // same stanza.
  TracedLock g(t->lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, t->label);
  BT_Path::Levels v(0, 5);
  CvConfig* c = t->path.locate_value(v, &name);
  if (c) return c;
  c = t->make();
  // The name is set before the insertion because the tree orders its elements by it.
  c->setMyName(name);
  if (t->path.insert_element(v, c) != 0) {
    delete c;
    return nullptr;
  }
  // This reference belongs to the tree. The returned pointer carries none, unlike the one from
  // find_stanza.
  c->get_ref(__PRETTY_FUNCTION__);
  return c;
}

CvConfig* CvConfig::new_stanza(const string& name, int kind) {
  CvConfig* c = nullptr;
  if (kind == CV_MachineType) {
    c = new CvMachine(name.c_str());
  } else if (kind == CV_MachineGroupType) {
    c = new CvMachineGroup;
  } else {
    StanzaTree* t = tree_of(kind);
    if (!t || !t->make) return nullptr;
    c = t->make();
  }
  // Nothing is searched or inserted, so two calls with one name give two separate objects.
  c->setMyName(name);
  return c;
}

BTreePath<CvConfig, string>* CvConfig::select_tree(int kind) {
  StanzaTree* t = tree_of(kind);
  return t ? &t->path : nullptr;
}

void CvConfig::register_stanza_kind(int kind, CvConfig* (*make)(), const char* label) {
  std::lock_guard<std::mutex> g(kinds_lock());
  auto it = kinds().find(kind);
  if (it != kinds().end()) {
    // A known kind keeps its tree, its stanzas and its label; only stanzas made from now on use
    // the new function.
    it->second->make = make;
    return;
  }
  kinds()[kind] = new StanzaTree(kind, label, make);
}

void CvConfig::initialize() {
  std::vector<StanzaTree*> trees;
  {
    // The trees are copied out so that the map's mutex is not held while tree locks are taken and
    // destructors run.
    std::lock_guard<std::mutex> g(kinds_lock());
    for (auto& k : kinds()) trees.push_back(k.second);
  }
  for (StanzaTree* t : trees) {
    std::vector<CvConfig*> dropped;
    {
      TracedLock g(t->lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, t->label);
      BT_Path::Levels v(0, 5);
      // The search starts again from the first element after each deletion, until the tree is
      // empty. The tree's references move to dropped, and a stanza somebody else still holds
      // outlives the release below.
      for (CvConfig* c = t->path.locate_first(v); c; c = t->path.locate_first(v)) {
        t->path.delete_element(v);
        dropped.push_back(c);
      }
    }
    // Released outside the lock: a destructor may look stanzas up.
    for (CvConfig* c : dropped) c->rel_ref(__PRETTY_FUNCTION__);
  }
  set_this_cluster(nullptr);
}

void CvConfig::initialize_default() {
  std::vector<int> kinds_with_class;
  {
    std::lock_guard<std::mutex> g(kinds_lock());
    for (auto& k : kinds())
      if (k.second->make) kinds_with_class.push_back(k.first);
  }
  // Runs after the mutex is released: add_stanza locks it again through tree_of, and a std::mutex
  // cannot be locked twice by one thread.
  for (int kind : kinds_with_class) add_stanza("default", kind);
  add_stanza("default", CV_MachineType);
  add_stanza("default", CV_MachineGroupType);
}

int CvConfig::isHybrid(int) {
  return 0;
}

int CvConfig::add_stringlist(Element* e, int type) {
  Vector<string> names(0, 5);
  if (!element_strings(e, names)) return 0;
  std::lock_guard<std::mutex> g(lists_lock());
  Vector<string>& known = string_lists()[type];
  int added = 0;
  for (int i = 0; i < names.size(); ++i) {
    // Names added earlier in the same call count as known: a, b, a for an empty type registers two
    // names and returns 2.
    if (known.find(names[i])) continue;
    known.insert(names[i]);
    ++added;
  }
  return added;
}

int CvConfig::insert_stringlist(Element* e, Vector<string>& list) {
  Vector<string> names(0, 5);
  if (!element_strings(e, names)) return 0;
  // Duplicates are kept here, unlike in add_stringlist.
  for (int i = 0; i < names.size(); ++i) list.insert(names[i]);
  return 1;
}

Vector<string> CvConfig::stringlist(int type) {
  std::lock_guard<std::mutex> g(lists_lock());
  // Searched with find, so that asking for an unknown type creates no entry. The result is a copy,
  // usable without the lock.
  auto it = string_lists().find(type);
  return it == string_lists().end() ? Vector<string>(0, 5) : it->second;
}

void CvConfig::print_SCHEDD_btree_info() {
  // The daemon's trees keep the framework's tree shape; nothing configures it.
  BTree shape(nullptr);
  dprintfx(D_FULLDEBUG, "SCHEDD B-tree parameters: width = %d, new_count = %d, old_count = %d\n", shape.width,
           shape.new_count, shape.old_count);
}

key_t CvConfig::generateShmKey(int n) { return generateShmKey(n, CvMasterConfig::path()); }

key_t CvConfig::generateShmKey(int n, const string& master_file) {
  int id = n & 0xff;
  key_t k = ftok(master_file.c_str(), id);
  // For n = 3 the fallback key is 0x43560003. It does not depend on the file, so processes that
  // cannot use the file still agree on a key.
  if (k == -1 || k == IPC_PRIVATE) k = static_cast<key_t>(0x43560000 + id);
  return k;
}

key_t CvConfig::firstShmKey(const CvMasterConfig& master, const char* shm_key_env) {
  if (master.config_shm_key_given()) {
    if (master.config_shm_key() != 0) return master.config_shm_key();
    if (shm_key_env && *shm_key_env) {
      // Base 0 accepts prefixes: 0x20 gives 32 and 020 gives 16. Text without a leading number
      // gives 0 and falls through to the generated key. The variable counts only when the master
      // file gives the key as 0, not when it gives none.
      long v = strtol(shm_key_env, nullptr, 0);
      if (v != 0) return static_cast<key_t>(v);
    }
  }
  return generateShmKey(1, master.file());
}

int CvConfig::isUpToDate(CvShmConfig& handle, const CvConfigStats& now) {
  struct ipc_perm perm;
  // The order matters: the content is checked only once attached, and perm is read only after
  // getShmPerm has filled it.
  if (!handle.attached() || !handle.verifyShm() || handle.getShmPerm(perm) != 0) return 0;
  if ((perm.mode & 0777) != 0744) return 0;
  CvConfigStats* held = handle.readStats();
  if (!held) return 0;
  // Worked out before the release below, which may end the life of held.
  int current = held->equals(now) && held->master.present() ? 1 : 0;
  held->rel_ref(__PRETTY_FUNCTION__);
  return current;
}
