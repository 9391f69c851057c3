/*
 * Encodes the configuration held in memory into byte strings, one per list. Each list goes through
 * a BufferWriter as pairs of name and object, closed by an end marker and the end of the record.
 * encodeLists makes the lists that both other builders start from: build adds the configuration
 * strings, encodeSegmentLists adds machines, adapters, regions and the record of given fields.
 * Objects are gathered with references under the lock of their collection and encoded after that
 * lock is released. A failure cuts its own list short but does not stop the others.
 */
#include "config/RawConfigBuffers.h"

#include "config/ConfigStringContainer.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {

// Labels the references and locks taken here and opens the log messages, whichever of the public
// functions is running.
const char kLabel[] = "std::vector<std::string> RawConfigBuffers::build()";

// One buffer being written: a memory record stream with the route flag.
class BufferWriter {
 public:
  // buf_ is declared before s_ and therefore set first, which the stream needs because it is
  // constructed on it.
  explicit BufferWriter(unsigned int route_flag = RawConfigBuffers::kRouteFlag)
      : buf_(new BufferFileDesc), s_(buf_) {
    s_.encode();
    s_.routeFlag(route_flag);
  }
  // The name, then the object; false when either could not be written
  // (*failed, when given, tells which: kKey or kObject).
  bool pair(const string& name, Context* object, int* failed = nullptr) {
    Element* key = Element::allocate_string(name);
    bool ok = s_.route(key);
    // The key was allocated here and is released whether or not it was written. The object belongs
    // to the caller and is left alone.
    key->deallocate();
    if (!ok) {
      if (failed) *failed = RawConfigBuffers::ListFailure::kKey;
      return false;
    }
    Element* e = object;
    if (s_.route(e)) return true;
    if (failed) *failed = RawConfigBuffers::ListFailure::kObject;
    return false;
  }
  // The end marker, the end of the record; the buffer's bytes.
  std::string endList() {
    // The marker stands where the next name would be. Names are strings and this is an integer, so
    // no stanza name can be mistaken for it.
    Element* end = Element::allocate_int(-1);
    s_.route(end);
    end->deallocate();
    return finish();
  }
  // The name, the kind and the identifiers of a stanza's given fields.
  bool given(const string& name, int kind, const std::vector<int>& ids) {
    // A stanza with two given fields becomes five elements: name, kind, 2, first identifier,
    // second identifier. The count tells a reader where the next stanza begins. An element is
    // allocated only if the ones before it were written, and element() releases each one.
    bool ok = element(Element::allocate_string(name)) && element(Element::allocate_int(kind)) &&
              element(Element::allocate_int(static_cast<int>(ids.size())));
    for (size_t i = 0; ok && i < ids.size(); ++i) ok = element(Element::allocate_int(ids[i]));
    return ok;
  }
  // One object alone, no name.
  bool object(Context* object) {
    Element* e = object;
    return s_.route(e);
  }
  std::string finish() {
    // The record is ended before the bytes are taken, so that they hold the complete record.
    s_.endofrecord(1);
    return buf_->bytes();
  }

 private:
  bool element(Element* e) {
    bool ok = s_.route(e);
    e->deallocate();
    return ok;
  }

  BufferFileDesc* buf_;  // owned by the stream
  CvStream s_;
};

// The stanzas of a kind the last read found, "default" first, then in name
// order, each with a reference.
std::vector<Ref<CvConfig>> stanzas_of(int kind, const char* label) {
  std::vector<Ref<CvConfig>> out;
  BTreePath<CvConfig, string>* path = CvConfig::select_tree(kind);
  // A kind without a tree gives an empty list, and the caller's buffer then holds just the end
  // marker.
  if (!path) return out;
  Ref<CvConfig> def;
  // Held for the whole walk. The references are taken under it, so the stanzas stay alive once the
  // lock is gone.
  TracedLock g(path->lock, TracedLock::READ, kLabel, __LINE__, label);
  BT_Path::Levels levels(0, 5);
  for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels)) {
    // "default" is taken without asking isCurrent, unlike the others. It is set aside because the
    // walk meets it in its place by name: a, default, z must come out as default, a, z.
    if (c->getMyName() == "default")
      def = Ref<CvConfig>(c, kLabel);
    else if (c->isCurrent())
      out.emplace_back(c, kLabel);
  }
  if (def) out.insert(out.begin(), std::move(def));
  return out;
}

// Records the first failure of the lists (when the caller asked for it).
void note_failure(RawConfigBuffers::ListFailure* failed, int index, int what, const string& name) {
  // A negative index means that nothing has been noted yet, so the caller must pass the record in
  // with one. Later failures then leave the first one as it is.
  if (!failed || failed->index >= 0) return;
  failed->index = index;
  failed->what = what;
  failed->name = name.c_str();
}

std::string stanza_buffer(int kind, const char* label, unsigned int flag, int index,
                          RawConfigBuffers::ListFailure* failed) {
  BufferWriter w(flag);
  // The first stanza that fails ends the loop. The stanzas after it are missing from the buffer,
  // which is still closed by endList.
  for (const Ref<CvConfig>& c : stanzas_of(kind, label)) {
    int what = 0;
    if (!w.pair(c->getMyName(), c.get(), &what)) {
      dprintfx(D_ALWAYS, "%s: Cannot encode %s stanza %s.\n", kLabel, label, c->getMyName().c_str());
      note_failure(failed, index, what, c->getMyName());
      break;
    }
  }
  return w.endList();
}

std::string mcluster_buffer(unsigned int flag, RawConfigBuffers::ListFailure* failed) {
  BufferWriter w(flag);
  CvCluster* cluster = CvConfig::this_cluster;
  // Without a cluster the buffer is an empty list with its end marker.
  if (cluster) {
    SimpleVector<CvMCluster*>& v = cluster->getMClusterVector();
    for (int i = 0; i < v.size(); ++i) {
      CvMCluster* m = v[i];
      // Empty places in the vector are passed over.
      if (!m) continue;
      int what = 0;
      if (!w.pair(m->getMyName(), m, &what)) {
        dprintfx(D_ALWAYS, "%s: Cannot encode cluster %s.\n", kLabel, m->getMyName().c_str());
        note_failure(failed, RawConfigBuffers::MCLUSTERLIST_BUFFER_INDEX, what, m->getMyName());
        break;
      }
    }
  }
  return w.endList();
}

std::string machine_group_buffer(unsigned int flag, RawConfigBuffers::ListFailure* failed) {
  // The default group is kept apart from the name-ordered walk.
  std::vector<std::pair<string, Ref<CvMachineGroup>>> groups;
  {
    // This lock covers the gathering only and is released at the end of the block, before any
    // group's own lock is taken. The two are thus never held together here, and the references
    // keep the groups alive in between.
    TracedLock g(CvMachineGroup::CvMachineGroupSync, TracedLock::READ, kLabel, __LINE__,
                 "CvMachineGroupSync");
    if (CvMachineGroup::default_values)
      groups.emplace_back(string("default"), Ref<CvMachineGroup>(CvMachineGroup::default_values, kLabel));
    BT_Path::Levels levels(0, 5);
    BTreePath<CvMachineGroup, string>& path = CvMachineGroup::machinegroupNamePath();
    for (CvMachineGroup* mg = path.locate_first(levels); mg; mg = path.locate_next(levels))
      if (mg->isCurrent()) groups.emplace_back(mg->getMyName(), Ref<CvMachineGroup>(mg, kLabel));
  }
  BufferWriter w(flag);
  for (const auto& [name, mg] : groups) {
    bool ok;
    int what = 0;
    {
      // The group must not change while it is being written, so its lock is held for reading
      // around this one call. Logging waits until it is released.
      TracedLock g(mg->group_lock, TracedLock::READ, kLabel, __LINE__, mg->lock_label.c_str());
      ok = w.pair(name, mg.get(), &what);
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "%s: Cannot encode machine_group %s.\n", kLabel, name.c_str());
      note_failure(failed, RawConfigBuffers::MACHINE_GROUPLIST_BUFFER_INDEX, what, name);
      break;
    }
  }
  return w.endList();
}

// The machine stanzas, "default" first, then those the last read found in
// name order (a record the registry made for a peer is none).
std::vector<Ref<CvMachine>> machine_stanzas() {
  std::vector<Ref<CvMachine>> machines;
  Ref<CvMachine> def;
  for (Machine* m : Machine::snapshot(kLabel)) {
    // Takes over the reference that came with the snapshot, so it is given back on each way out of
    // the loop body, the continue included. Machines that are kept get a second reference of their
    // own below.
    auto held = Ref<Machine>::adopt(m, kLabel);
    // The snapshot is of the base class, and a machine that is not a CvMachine is skipped.
    auto* cm = dynamic_cast<CvMachine*>(m);
    if (!cm || !cm->isStanza()) continue;
    if (cm->getMyName() == "default")
      def = Ref<CvMachine>(cm, kLabel);
    else if (cm->isCurrent())
      machines.emplace_back(cm, kLabel);
  }
  if (def) machines.insert(machines.begin(), std::move(def));
  return machines;
}

std::string machine_buffer(unsigned int flag, RawConfigBuffers::ListFailure* failed) {
  // The list is complete before any record lock is taken; each machine is then locked only while
  // it is written itself.
  std::vector<Ref<CvMachine>> machines = machine_stanzas();
  BufferWriter w(flag);
  for (const Ref<CvMachine>& m : machines) {
    bool ok;
    int what = 0;
    {
      TracedLock g(m->recordLock(), TracedLock::READ, kLabel, __LINE__, m->getMyName().c_str());
      ok = w.pair(m->getMyName(), m.get(), &what);
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "%s: Cannot encode machine %s.\n", kLabel, m->getMyName().c_str());
      note_failure(failed, RawConfigBuffers::MACHINELIST_SEGMENT_INDEX, what, m->getMyName());
      break;
    }
  }
  return w.endList();
}

// Which fields of the stanzas of the segment's lists a configuration file
// gave (FieldValues::given): a list of the name, the kind, the number of
// fields and their identifiers, for each stanza that has any; the end
// marker closes it.
std::string given_buffer(unsigned int flag, RawConfigBuffers::ListFailure* failed) {
  // The kind is stored with each stanza because this one list mixes them: a user and a group may
  // share a name, and only the kind tells them apart.
  std::vector<std::pair<int, Ref<CvConfig>>> stanzas;
  const struct {
    int kind;
    const char* label;
  } trees[] = {{CV_ClassType, "CvClass"},     {CV_UserType, "CvUser"},       {CV_GroupType, "CvGroup"},
               {CV_ClusterType, "CvCluster"}, {CV_AdapterType, "CvAdapter"}, {CV_RegionType, "CvRegion"}};
  for (const auto& t : trees)
    for (Ref<CvConfig>& c : stanzas_of(t.kind, t.label)) stanzas.emplace_back(t.kind, std::move(c));
  for (Ref<CvMachine>& m : machine_stanzas())
    stanzas.emplace_back(CV_MachineType, Ref<CvConfig>(m.get(), kLabel));
  {
    TracedLock g(CvMachineGroup::CvMachineGroupSync, TracedLock::READ, kLabel, __LINE__,
                 "CvMachineGroupSync");
    if (CvMachineGroup::default_values)
      stanzas.emplace_back(CV_MachineGroupType, Ref<CvConfig>(CvMachineGroup::default_values, kLabel));
    BT_Path::Levels levels(0, 5);
    BTreePath<CvMachineGroup, string>& path = CvMachineGroup::machinegroupNamePath();
    for (CvMachineGroup* mg = path.locate_first(levels); mg; mg = path.locate_next(levels))
      if (mg->isCurrent()) stanzas.emplace_back(CV_MachineGroupType, Ref<CvConfig>(mg, kLabel));
  }
  BufferWriter w(flag);
  for (const auto& [kind, c] : stanzas) {
    std::vector<int> ids;
    const FieldTable& t = c->values().table();
    // Walks the field table of the stanza, so the identifiers come out in table order.
    for (int i = 0; i < t.size(); ++i)
      if (c->is_given(t.at(i).id)) ids.push_back(t.at(i).id);
    if (ids.empty()) continue;
    if (!w.given(c->getMyName(), kind, ids)) {
      dprintfx(D_ALWAYS, "%s: Cannot encode the given fields of %s.\n", kLabel, c->getMyName().c_str());
      // The failure is noted as kObject in all cases, since given() does not say which of its
      // elements could not be written.
      note_failure(failed, RawConfigBuffers::GIVEN_FIELDS_SEGMENT_INDEX,
                   RawConfigBuffers::ListFailure::kObject, c->getMyName());
      break;
    }
  }
  return w.endList();
}

}  // namespace

std::vector<std::string> RawConfigBuffers::encodeSegmentLists(unsigned int route_flag, ListFailure* failed) {
  // The same failed record goes through all the lists, so a failure in one of these comes before
  // any from the lists added below.
  std::vector<std::string> out = encodeLists(route_flag, failed);
  // Keeps the lists already made at their indexes and makes room for the four below, whose indexes
  // must be smaller than SEGMENT_LIST_COUNT.
  out.resize(SEGMENT_LIST_COUNT);
  out[MACHINELIST_SEGMENT_INDEX] = machine_buffer(route_flag, failed);
  out[ADAPTERLIST_SEGMENT_INDEX] =
      stanza_buffer(CV_AdapterType, "CvAdapter", route_flag, ADAPTERLIST_SEGMENT_INDEX, failed);
  out[REGIONLIST_SEGMENT_INDEX] =
      stanza_buffer(CV_RegionType, "CvRegion", route_flag, REGIONLIST_SEGMENT_INDEX, failed);
  out[GIVEN_FIELDS_SEGMENT_INDEX] = given_buffer(route_flag, failed);
  return out;
}

std::vector<std::string> RawConfigBuffers::encodeLists(unsigned int route_flag, ListFailure* failed) {
  // Each list is stored by its index constant, so the order of the calls decides only which
  // failure is noted first, not where a buffer ends up.
  std::vector<std::string> out(SHM_CONFIG_BUFFER_COUNT);
  out[CLASSLIST_BUFFER_INDEX] =
      stanza_buffer(CV_ClassType, "CvClass", route_flag, CLASSLIST_BUFFER_INDEX, failed);
  out[USERLIST_BUFFER_INDEX] =
      stanza_buffer(CV_UserType, "CvUser", route_flag, USERLIST_BUFFER_INDEX, failed);
  out[GROUPLIST_BUFFER_INDEX] =
      stanza_buffer(CV_GroupType, "CvGroup", route_flag, GROUPLIST_BUFFER_INDEX, failed);
  out[MCLUSTERLIST_BUFFER_INDEX] = mcluster_buffer(route_flag, failed);
  out[MACHINE_GROUPLIST_BUFFER_INDEX] = machine_group_buffer(route_flag, failed);
  out[CLUSTERLIST_BUFFER_INDEX] =
      stanza_buffer(CV_ClusterType, "CvCluster", route_flag, CLUSTERLIST_BUFFER_INDEX, failed);
  return out;
}

std::vector<std::string> RawConfigBuffers::build() {
  // No failure record is passed, so a list that was cut short shows only in the log.
  std::vector<std::string> out = encodeLists(kRouteFlag);
  out.resize(RAW_CONFIG_BUFFER_COUNT);
  struct {
    int index;
    ConfigStringContainer& c;
    const char* what;
  } strings[] = {
      {NON_EXPANDABLE_CONFIG_STRING_BUFFER_INDEX, ConfigStringContainer::globalNonExpandable(),
       "globalNonExpandableConfigStrings"},
      {EXPANDABLE_CONFIG_STRING_BUFFER_INDEX, ConfigStringContainer::globalExpandable(),
       "globalExpandableConfigStrings"},
  };
  // A container that fails leaves an empty string at its index, and the loop goes on with the
  // next.
  for (auto& e : strings)
    if (!encodeConfigStrings(e.c, out[e.index]))
      dprintfx(D_ALWAYS, "%s: Cannot encode %s.\n", kLabel, e.what);
  return out;
}

// Writes the container as a single object, without name or end marker, under the default route
// flag.
bool RawConfigBuffers::encodeConfigStrings(ConfigStringContainer& c, std::string& out) {
  BufferWriter w;
  bool ok = w.object(&c);
  out = w.finish();
  // Bytes of a half-written object are dropped, so out is either complete or empty. The lists
  // differ in this: they keep what was written before the failure.
  if (!ok) out.clear();
  return ok;
}
