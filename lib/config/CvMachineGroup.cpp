/*
 * Keeps named groups of machines and the registry through which groups are found and made. Each
 * group maps machine names to CvMachine objects and owns one reference on each, under group_lock;
 * CvMachineGroupSync guards the registry, a tree by name plus a separate slot for the group named
 * "default". On a stream, encodeField builds a temporary list from the member table, and decode
 * reads such a list and merges it into the table. The routing methods and setAllMachineChangeBits
 * take no lock, so the caller must keep the table from changing while they run.
 */
#include "config/CvMachineGroup.h"

#include <vector>

#include "config/FreshMachineList.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

CvMachineGroup* (*CvMachineGroup::_allocFcn)() = nullptr;
CvMachineGroup* CvMachineGroup::default_values = nullptr;
Semaphore CvMachineGroup::CvMachineGroupSync(1, 0, Semaphore::SEM_DEFAULT);

namespace {
constexpr FieldSpec kFields[] = {
    field_string(CV_VarMachineGroupRegion, "CV_VarMachineGroupRegion"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kNested[] = {
    {CV_VarMachineGroupName, "CV_VarMachineGroupName"},
    {CV_VarMachineGroupMachineList, "CV_VarMachineGroupMachineList"},
    {CV_VarMachineGroupStatus, "CV_VarMachineGroupStatus"},
};
SpecificationRegistrar g_nested(kNested, sizeof kNested / sizeof kNested[0]);
ContextRegistrar g_reg(CV_MachineGroupType, [] { return static_cast<Context*>(new CvMachineGroup); });
struct TypeName {
  TypeName() { register_type_name(CV_MachineGroupType, "CvMachineGroup"); }
} g_type_name;

// The tree passes both sides untyped: the stored group must come first and the key must be a
// string, not a char pointer.
int compare_group_name(void* group, void* key) {
  return strcmpx(static_cast<CvMachineGroup*>(group)->getMyName().c_str(),
                 static_cast<string*>(key)->c_str());
}

BTree& group_tree() {
  static BTree* t = new BTree(&compare_group_name);
  return *t;
}

const char kSync[] = "CvMachineGroupSync";

// The member list as it is read. The group's table keeps one machine per
// name, so the items are appended as they come rather than each matched
// against those read before it, which for a group of many machines takes
// time quadratic in its size. A list sent with locate off (a group copied
// for a query answer) is read into new records; otherwise the members are
// the receiver's records of the same names, decoded in place.
class MemberListReader : public FreshMachineList {
 public:
  int decode(CV_Specification id, CvStream& s) override {
    // The base goes first because the refresh mode is known only once it has been read. Switching
    // to CLEAR_LIST loses nothing, as the list starts out empty.
    int rc = FreshMachineList::decode(id, s);
    if (rc && id == CV_VarContextListRefreshRoute && s.refreshRoute() == NetRecordStream::UPDATE_OR_APPEND)
      s.refreshRoute(NetRecordStream::CLEAR_LIST);
    return rc;
  }

 protected:
  bool makes_fresh() const override { return locate == 0; }
};
}  // namespace

// The status object exists for the group's whole life, so encodeField and decode use it without a
// null check.
CvMachineGroup::CvMachineGroup()
    : CvConfig(kTable),
      group_lock(1, 0, Semaphore::SEM_DEFAULT),
      members_(19),
      status_(new MachineGroupStatus, __PRETTY_FUNCTION__) {}

// The table holds plain pointers, so the group's references have to be given back by hand.
CvMachineGroup::~CvMachineGroup() {
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (it->value()) it->value()->rel_ref(__PRETTY_FUNCTION__);
}

// The name is also the registry tree's sort key, so a group must be named before it is inserted
// and not renamed while it is in the tree.
void CvMachineGroup::setMyName(const string& n) {
  CvConfig::setMyName(n);
  lock_label = n;
}

// Only a LockingType_t that follows another parameter is matched: "f(int, LockingType_t)" becomes
// "f(int, CvMachineGroup::LockingType_t)", while "f(LockingType_t)" comes back unchanged.
std::string CvMachineGroup::qualifiedLockingType(const char* pretty_function) {
  std::string text(pretty_function);
  static const std::string bare = ", LockingType_t)";
  size_t at = text.find(bare);
  if (at != std::string::npos) text.replace(at, bare.size(), ", CvMachineGroup::LockingType_t)");
  return text;
}

void CvMachineGroup::add_member(CvMachine* m) {
  if (!m) return;
  TracedLock g(group_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, lock_label.c_str());
  add_member_locked(m);
}

// The caller holds group_lock for writing. A second machine of the same name replaces the first,
// so the member count does not grow.
void CvMachineGroup::add_member_locked(CvMachine* m) {
  if (!m) return;
  m->get_ref(__PRETTY_FUNCTION__);
  string key(m->name());
  CvMachine** slot = members_.find(key);
  if (!slot) {
    members_.insert(key, m, 0);
    return;
  }
  CvMachine* old = *slot;
  *slot = m;
  // The group still holds the machine when old is m, so this never frees.
  if (old) old->rel_ref(__PRETTY_FUNCTION__);
}

void CvMachineGroup::delete_member(const char* machine_name) {
  std::vector<CvMachine*> keep;
  // Declared outside the locked block so that the group's reference, perhaps the last one, is
  // released after group_lock is dropped.
  Ref<CvMachine> gone;
  {
    TracedLock g(group_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, lock_label.c_str());
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (!gone && Machine::nameCompare(it->key().c_str(), machine_name) == 0)
        gone = Ref<CvMachine>::adopt(it->value(), __PRETTY_FUNCTION__);  // the group's reference
      else
        keep.push_back(it->value());
    }
    if (!gone) return;
    // The table cannot unlink one entry: it is rebuilt from the others.
    members_.clear();
    // The references move over with the pointers; taking new ones here would leak one per
    // remaining member.
    for (CvMachine* m : keep) members_.insert(string(m->name()), m, 0);
  }
}

// The reference is taken while the lock is still held, so a concurrent delete_member cannot free
// the machine first. The caller releases it.
CvMachine* CvMachineGroup::find_member(const char* machine_name) {
  TracedLock g(group_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, lock_label.c_str());
  string key(machine_name);
  // Keys are the machines' names, which are kept in lower case.
  CvMachine** slot = members_.find(key.to_lower());
  if (!slot || !*slot) return nullptr;
  (*slot)->get_ref(__PRETTY_FUNCTION__);
  return *slot;
}

int CvMachineGroup::member_count() {
  TracedLock g(group_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, lock_label.c_str());
  return static_cast<int>(members_.size());
}

void CvMachineGroup::setAllMachineChangeBits() {
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (it->value()) it->value()->changeBits()->setAllChangeBits();
}

// The status is listed under the same condition that encodeField tests; the two must stay in step.
void CvMachineGroup::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarMachineGroupMachineList);
  if (answer_form_ == ANSWER_WITH_SUMMARY) ids.push_back(CV_VarMachineGroupStatus);
}

int CvMachineGroup::encodeField(CvStream& s, CV_Specification id) {
  if (id == CV_VarMachineGroupStatus) return answer_form_ == ANSWER_WITH_SUMMARY ? put_member(s, id, *status_) : -1;
  if (id != CV_VarMachineGroupMachineList) return CvConfig::encodeField(s, id);
  // A temporary list in member order; it holds its own references and
  // deletes nothing. An answer copy's receiver makes records of its own.
  ContextList<CvMachine> list;
  list.notOwner();
  if (answer_form_ != LIVE) list.donotLocate();
  ContextList<CvMachine>::cursor_t c = nullptr;
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (it->value()) list.insert_last(it->value(), c);
  int spec = id;
  Element* e = &list;
  // The id goes out ahead of the list; decode receives it already read and takes only the list.
  return s.route(spec) && s.route(e);
}

int CvMachineGroup::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarMachineGroupStatus) return take_member(s, *status_);
  if (id != CV_VarMachineGroupMachineList) return CvConfig::decode(id, s);
  MemberListReader list;
  list.notOwner();
  Element* e = &list;
  // A failed read returns before the table is touched, so no member is added from a partial list.
  if (!Element::route_decode(s, e)) return 0;
  ContextList<CvMachine>::cursor_t c = nullptr;
  // This only adds or replaces: members absent from the received list stay in the group. Each one
  // gets a reference of the group's own, independent of the temporary list.
  for (CvMachine* m = list.next(c); m; m = list.next(c)) add_member_locked(m);
  return 1;
}

BTreePath<CvMachineGroup, string>& CvMachineGroup::machinegroupNamePath() {
  static BTreePath<CvMachineGroup, string>* p =
      new BTreePath<CvMachineGroup, string>(group_tree(), CvMachineGroupSync);
  return *p;
}

// Hands the caller one reference, taken under the registry lock so that initialize cannot drop the
// group in between; null when there is no such group.
CvMachineGroup* CvMachineGroup::find_machine_group(const string& group_name) {
  TracedLock g(CvMachineGroupSync, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kSync);
  CvMachineGroup* group = nullptr;
  if (group_name == "default") {
    group = default_values;
  } else {
    BT_Path::Levels v(0, 5);
    group = machinegroupNamePath().locate_value(v, &group_name);
  }
  if (group) group->get_ref(__PRETTY_FUNCTION__);
  return group;
}

// Returns the existing group or makes one. Unlike find_machine_group it hands over no reference:
// the one taken below belongs to the registry.
CvMachineGroup* CvMachineGroup::add_machine_group(const string& group_name) {
  TracedLock g(CvMachineGroupSync, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kSync);
  bool is_default = group_name == "default";
  BT_Path::Levels v(0, 5);
  CvMachineGroup* group = is_default ? default_values : machinegroupNamePath().locate_value(v, &group_name);
  if (group) return group;
  group = _allocFcn ? _allocFcn() : new CvMachineGroup;
  if (!group) return nullptr;
  group->setMyName(group_name);
  // The insertion reuses the path v from the lookup above, so the write lock must cover both
  // steps. On failure no reference has been taken yet, hence the plain delete.
  if (!is_default && machinegroupNamePath().insert_element(v, group) != 0) {
    delete group;
    return nullptr;
  }
  group->get_ref(__PRETTY_FUNCTION__);
  if (is_default) default_values = group;
  return group;
}

void CvMachineGroup::initialize() {
  std::vector<CvMachineGroup*> dropped;
  {
    TracedLock g(CvMachineGroupSync, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kSync);
    BT_Path::Levels v(0, 5);
    // Each deletion changes the tree, so the walk starts again from the first group until none is
    // left.
    for (CvMachineGroup* group = machinegroupNamePath().locate_first(v); group;
         group = machinegroupNamePath().locate_first(v)) {
      machinegroupNamePath().delete_element(v);
      dropped.push_back(group);
    }
    if (default_values) dropped.push_back(default_values);
    default_values = nullptr;
  }
  // Releasing a last reference destroys the group, which in turn releases its machines, so this
  // waits until the registry lock is dropped. Groups still referenced elsewhere live on, but can
  // no longer be found by name.
  for (CvMachineGroup* group : dropped) group->rel_ref(__PRETTY_FUNCTION__);
}
