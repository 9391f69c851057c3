#include "config/RawConfigReader.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "config/ConfigStringContainer.h"
#include "config/ConfiguredMachines.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/RawConfigBuffers.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {

// A decoding stream over one buffer.
class BufferReader {
 public:
  BufferReader(const std::string& buffer, unsigned int route_flag) : s_(new BufferFileDesc(buffer)) {
    s_.decode();
    s_.routeFlag(route_flag);
  }
  CvStream& stream() { return s_; }

  enum Next { NAME, END, BAD };
  // The next name of a list, or its end marker.
  Next name(string& out) {
    Element* e = nullptr;
    if (!Element::route_decode(s_, e) || !e) return BAD;
    Next next = BAD;
    if (e->type() == CV_StringType) {
      e->to_string(out);
      next = NAME;
    } else {
      int v = 0;
      if (e->type() == CV_IntegerType && e->to_int(v) && v == -1) next = END;
    }
    release_element(e);
    return next;
  }
  // The next integer element.
  bool integer(int& out) {
    Element* e = nullptr;
    if (!Element::route_decode(s_, e) || !e) return false;
    bool ok = e->type() == CV_IntegerType && e->to_int(out);
    release_element(e);
    return ok;
  }
  // The next object, decoded into target (its type code must be target's).
  bool object(Context* target) {
    Element* e = target;
    return Element::route_decode(s_, e) && e == target;
  }

 private:
  CvStream s_;
};

// Reads a list of entries until its end marker: each a name, then what
// entry(in, name) reads after it. 1 at the end marker; 0 for an element in
// a name's place that is neither a string nor the end marker (printed with
// what), or when entry answers false (it prints its own reason).
template <class Entry>
int read_list(const std::string& buffer, unsigned int route_flag, const char* what, Entry&& entry) {
  BufferReader in(buffer, route_flag);
  for (;;) {
    string name;
    BufferReader::Next next = in.name(name);
    if (next == BufferReader::END) return 1;
    if (next == BufferReader::BAD) {
      dprintfx(D_ALWAYS, "Cannot route %s name\n", what);
      return 0;
    }
    if (!entry(in, name)) return 0;
  }
}

// Decodes target, which is keyed by name in its tree or list, and answers
// whether the object kept that name. An object whose name field renames it
// fails, with its key given back, so the name-ordered trees stay in order.
bool object_keeps_name(BufferReader& in, CvConfig* target, const string& name) {
  if (!in.object(target)) return false;
  if (target->getMyName() == name) return true;
  target->setMyName(name);
  return false;
}

// Marks a decoded stanza as one the coming read count includes.
void mark_read(CvConfig* c) {
  c->set_config_count(CvConfig::global_config_count + 1);
}

// The fields a configuration file gave, by stanza (kind, name), as the
// given-fields list of a segment carries them.
using GivenFields = std::map<std::pair<int, std::string>, std::vector<int>>;

int read_given_fields(const std::string& buffer, unsigned int route_flag, GivenFields& out) {
  return read_list(buffer, route_flag, "given fields", [&](BufferReader& in, const string& name) {
    int kind = 0;
    int count = 0;
    bool ok =
        in.integer(kind) && in.integer(count) && count >= 0 && count <= RawConfigReader::kMaxGivenFields;
    std::vector<int> ids;
    for (int i = 0; ok && i < count; ++i) {
      int id = 0;
      ok = in.integer(id);
      ids.push_back(id);
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot route the given fields of %s\n", name.c_str());
      return false;
    }
    std::vector<int>& all = out[{kind, name.c_str()}];
    all.insert(all.end(), ids.begin(), ids.end());
    return true;
  });
}

const std::vector<int>* given_of(const GivenFields& given, int kind, const string& name) {
  auto it = given.find({kind, name.c_str()});
  return it == given.end() ? nullptr : &it->second;
}

// Marks the fields ids names as given on c (an identifier c has no field
// for is ignored).
void mark_given_fields(CvConfig* c, const std::vector<int>* ids) {
  if (!ids) return;
  for (int id : *ids)
    if (c->values().has(id)) c->mark_given(id);
}

// Kinds whose stanzas hold state of the running program besides what the
// files give: a machine record keeps what its daemons report (load, startd
// state, cpus, adapters, protocol version, ...), the local cluster what
// the daemons set while they run (the resource manager that answers, the
// energy awareness the database gives). A re-read brings such a stanza only
// the fields the files gave for it, as a read of the files applies only the
// lines it finds to a stanza that exists.
bool keeps_run_state(int kind) {
  return kind == CV_MachineType || kind == CV_ClusterType;
}

// The fields a re-read copies onto live: those the files give now, and
// those they gave at the last read (still marked on live), which the files
// no longer give and so go back to what the segment holds for them (the
// default), as in a program that reads the segment afresh. What a running
// program set itself is never marked given and stays.
std::vector<int> fields_to_copy(const CvConfig& live, const std::vector<int>* given_now) {
  std::vector<int> ids;
  if (given_now) ids = *given_now;
  for (CV_Specification id : live.values().givenIds())
    if (std::find(ids.begin(), ids.end(), static_cast<int>(id)) == ids.end()) ids.push_back(id);
  return ids;
}

// Copies onto live the fields ids names from copy, each through the routed
// store (fetch, then insert), so that a field that changes records its
// change bit as a decoding into live would.
void copy_fields(CvConfig& live, CvConfig& copy, const std::vector<int>& ids) {
  for (int id : ids) {
    if (!live.values().has(id)) continue;
    if (Element* e = copy.fetch(id)) live.insert(id, e);
  }
}

// One stanza a list decoded: its kind and the name it is listed with.
struct Decoded {
  int kind;
  std::string name;
  Ref<CvConfig> stanza;
};

// A stanza list decoded onto the tables: "default" into the kind's default
// stanza, any other name into its stanza (made when missing). With merge
// (a segment's read), a stanza of a kind that keeps run state and that an
// earlier read applied is decoded into a copy of its own, of which it takes
// the fields merge gives for it. The stanzas read are appended to read.
int decode_stanza_list(int kind, const std::string& buffer, unsigned int route_flag, const GivenFields* merge,
                       std::vector<Decoded>* read) {
  const char* fn = __PRETTY_FUNCTION__;
  const char* kind_name = type_to_string(kind);
  return read_list(buffer, route_flag, kind_name, [&](BufferReader& in, const string& name) {
    Ref<CvConfig> stanza;
    if (name == "default")
      stanza = Ref<CvConfig>::adopt(CvConfig::get_stanza(name, kind), fn);
    else
      stanza = Ref<CvConfig>(CvConfig::add_stanza(name, kind), fn);
    // A "default" that falls back to nothing, or a kind without a class.
    bool ok = stanza && stanza->getMyName() == name;
    // Other threads read and change a machine record under its lock.
    auto* machine = dynamic_cast<CvMachine*>(stanza.get());
    std::optional<TracedLock> record;
    auto lock_record = [&] {
      if (!machine) return;
      LockLabel label("lock for machine %s", machine->name());
      record.emplace(machine->recordLock(), TracedLock::WRITE, fn, __LINE__, label.text);
    };
    if (ok && merge && keeps_run_state(kind) && stanza->get_config_count() > 0) {
      auto copy = Ref<CvConfig>(CvConfig::new_stanza(name, kind), fn);
      ok = copy && object_keeps_name(in, copy.get(), name);
      if (ok) {
        std::vector<int> ids = fields_to_copy(*stanza, given_of(*merge, kind, name));
        lock_record();
        copy_fields(*stanza, *copy, ids);
      }
    } else if (ok) {
      lock_record();
      ok = object_keeps_name(in, stanza.get(), name);
    }
    record.reset();
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot route %s stanza %s\n", kind_name, name.c_str());
      return false;
    }
    mark_read(stanza.get());
    if (read) read->push_back(Decoded{kind, name.c_str(), std::move(stanza)});
    return true;
  });
}

// The machine groups of a list decoded onto the tables: "default" into the
// default group, any other name into its group (made when missing), each
// under its group lock. The groups read are appended to read.
int decode_machine_groups(const std::string& buffer, unsigned int route_flag, std::vector<Decoded>* read) {
  const char* fn = "int RawConfigReader::readMachineGroupFromRawBuffer(const std::string&, unsigned int)";
  return read_list(buffer, route_flag, "machine_group", [&](BufferReader& in, const string& name) {
    auto group = Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group(name), fn);
    if (!group && name != "default") group = Ref<CvMachineGroup>(CvMachineGroup::add_machine_group(name), fn);
    bool ok = false;
    if (group) {
      TracedLock g(group->group_lock, TracedLock::WRITE, fn, __LINE__, group->lock_label.c_str());
      ok = object_keeps_name(in, group.get(), name);
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot route machine_group %s\n", name.c_str());
      return false;
    }
    mark_read(group.get());
    if (read) read->push_back(Decoded{CV_MachineGroupType, name.c_str(), Ref<CvConfig>(group.get(), fn)});
    return true;
  });
}

// A stanza list decoded into objects of this call alone (nothing of the
// tables changes): whether every entry decodes as decode_stanza_list would
// decode it.
int check_stanza_list(int kind, const std::string& buffer, unsigned int route_flag, const char* label) {
  const char* fn = __PRETTY_FUNCTION__;
  return read_list(buffer, route_flag, label, [&](BufferReader& in, const string& name) {
    // A stanza has a name: the tables (the machine registry first) take no
    // empty one, so neither does the check.
    auto copy = Ref<CvConfig>(name.empty() ? nullptr : CvConfig::new_stanza(name, kind), fn);
    if (!copy || !object_keeps_name(in, copy.get(), name)) {
      dprintfx(D_ALWAYS, "Cannot route %s stanza %s\n", label, name.c_str());
      return false;
    }
    return true;
  });
}

// The multiclusters of a list, each a new object with the list's
// reference.
int read_mclusters(std::vector<Ref<CvMCluster>>& out, const std::string& buffer, unsigned int route_flag) {
  const char* label = "int RawConfigReader::readMClusterFromRawBuffer(SimpleVector<CvMCluster*>&, datum&)";
  return read_list(buffer, route_flag, "cluster", [&](BufferReader& in, const string& name) {
    auto m = Ref<CvMCluster>(new CvMCluster, label);
    m->setMyName(name);
    if (!object_keeps_name(in, m.get(), name)) {
      dprintfx(D_ALWAYS, "Cannot route CV_MClusterType stanza %s\n", name.c_str());
      return false;
    }
    out.push_back(std::move(m));
    return true;
  });
}

// Makes list hold exactly partners, one reference each.
void replace_mclusters(SimpleVector<CvMCluster*>& list, std::vector<Ref<CvMCluster>>& partners) {
  const char* fn = __PRETTY_FUNCTION__;
  for (int i = 0; i < list.size(); ++i)
    if (list[i]) list[i]->rel_ref(fn);
  list.clear();
  for (Ref<CvMCluster>& m : partners) list.insert(m.release());
}

// The default cluster as the local cluster; false when there is none.
bool take_local_cluster() {
  auto local = Ref<CvConfig>::adopt(CvConfig::find_stanza("default", CV_ClusterType), __PRETTY_FUNCTION__);
  CvConfig::set_this_cluster(dynamic_cast<CvCluster*>(local.get()));
  return CvConfig::this_cluster != nullptr;
}

}  // namespace

int RawConfigReader::readFromRawBuffer(int kind, const std::string& buffer, unsigned int route_flag,
                                       std::vector<std::string>* names) {
  std::vector<Decoded> read;
  int ok = decode_stanza_list(kind, buffer, route_flag, nullptr, names ? &read : nullptr);
  if (names)
    for (const Decoded& d : read) names->push_back(d.name);
  return ok;
}

int RawConfigReader::readMachineGroupFromRawBuffer(const std::string& buffer, unsigned int route_flag) {
  return decode_machine_groups(buffer, route_flag, nullptr);
}

int RawConfigReader::readMClusterFromRawBuffer(SimpleVector<CvMCluster*>& list, const std::string& buffer,
                                               unsigned int route_flag) {
  std::vector<Ref<CvMCluster>> read;
  int ok = read_mclusters(read, buffer, route_flag);
  // Those before a failure too, as they were read.
  for (Ref<CvMCluster>& m : read) list.insert(m.release());
  return ok;
}

int RawConfigReader::readConfigStringFromRawBuffer(ConfigStringContainer& container,
                                                   const std::string& buffer) {
  dprintfx(D_CONFIGURATOR, "Read ConfigStringContainer.\n");
  BufferReader in(buffer, RawConfigBuffers::kRouteFlag);
  if (!in.object(&container)) {
    dprintfx(D_ALWAYS, "Cannot route ConfigStringContainer.\n");
    return 0;
  }
  return 1;
}

int RawConfigReader::readGivenFieldsFromRawBuffer(const std::string& buffer, unsigned int route_flag) {
  GivenFields given;
  if (!read_given_fields(buffer, route_flag, given)) return 0;
  for (const auto& [key, ids] : given) {
    auto stanza =
        Ref<CvConfig>::adopt(CvConfig::find_stanza(key.second.c_str(), key.first), __PRETTY_FUNCTION__);
    if (stanza) mark_given_fields(stanza.get(), &ids);
  }
  return 1;
}

int RawConfigReader::apply(const std::vector<std::string>& buffers) {
  using B = RawConfigBuffers;
  // Groups hold their machines: they go first.
  CvMachineGroup::initialize();
  Machine::clearRegistry();
  CvConfig::initialize();
  CvKeywordStanza::register_kinds();
  CvConfig::initialize_default();
  ConfigStringContainer::globalNonExpandable().clearAll();
  ConfigStringContainer::globalExpandable().clearAll();
  if (buffers.size() != static_cast<size_t>(B::RAW_CONFIG_BUFFER_COUNT)) return 0;

  if (!readFromRawBuffer(CV_ClusterType, buffers[B::CLUSTERLIST_BUFFER_INDEX])) return 0;
  if (!take_local_cluster()) return 0;
  if (!readMachineGroupFromRawBuffer(buffers[B::MACHINE_GROUPLIST_BUFFER_INDEX])) return 0;
  int ok = readMClusterFromRawBuffer(CvConfig::this_cluster->getMClusterVector(),
                                     buffers[B::MCLUSTERLIST_BUFFER_INDEX]) &&
           readFromRawBuffer(CV_ClassType, buffers[B::CLASSLIST_BUFFER_INDEX]) &&
           readFromRawBuffer(CV_UserType, buffers[B::USERLIST_BUFFER_INDEX]) &&
           readFromRawBuffer(CV_GroupType, buffers[B::GROUPLIST_BUFFER_INDEX]) &&
           readConfigStringFromRawBuffer(ConfigStringContainer::globalNonExpandable(),
                                         buffers[B::NON_EXPANDABLE_CONFIG_STRING_BUFFER_INDEX]) &&
           readConfigStringFromRawBuffer(ConfigStringContainer::globalExpandable(),
                                         buffers[B::EXPANDABLE_CONFIG_STRING_BUFFER_INDEX]);
  if (!ok) return 0;
  ++CvConfig::global_config_count;
  return 1;
}

int RawConfigReader::applySegmentLists(const std::vector<std::string>& lists, unsigned int route_flag) {
  using B = RawConfigBuffers;
  if (lists.size() != static_cast<size_t>(B::SEGMENT_LIST_COUNT)) return 0;
  CvKeywordStanza::register_kinds();

  // Every list first into objects of this read: a list that does not decode
  // leaves the tables as they were. The multiclusters read here are the
  // ones the local cluster takes.
  struct List {
    int kind;
    int index;
    const char* label;
  };
  const List clusters{CV_ClusterType, B::CLUSTERLIST_BUFFER_INDEX, "CvCluster"};
  const List groups{CV_MachineGroupType, B::MACHINE_GROUPLIST_BUFFER_INDEX, "machine_group"};
  const List machines{CV_MachineType, B::MACHINELIST_SEGMENT_INDEX, "CvMachine"};
  const List others[] = {
      {CV_ClassType, B::CLASSLIST_BUFFER_INDEX, "CvClass"},
      {CV_UserType, B::USERLIST_BUFFER_INDEX, "CvUser"},
      {CV_GroupType, B::GROUPLIST_BUFFER_INDEX, "CvGroup"},
      {CV_AdapterType, B::ADAPTERLIST_SEGMENT_INDEX, "CvAdapter"},
      {CV_RegionType, B::REGIONLIST_SEGMENT_INDEX, "CvRegion"},
  };
  std::vector<Ref<CvMCluster>> partners;
  GivenFields given;
  bool valid = read_mclusters(partners, lists[B::MCLUSTERLIST_BUFFER_INDEX], route_flag) &&
               read_given_fields(lists[B::GIVEN_FIELDS_SEGMENT_INDEX], route_flag, given);
  for (const List& l : {clusters, groups, machines})
    valid = valid && check_stanza_list(l.kind, lists[l.index], route_flag, l.label);
  for (const List& l : others)
    valid = valid && check_stanza_list(l.kind, lists[l.index], route_flag, l.label);
  if (!valid) return 0;

  // Then onto the tables as they stand, as a read of the files applies a
  // file. Every list has decoded whole once, so a failure here is not
  // expected; it still fails the read.
  CvConfig::initialize_default();
  std::vector<Decoded> read;
  if (!decode_stanza_list(clusters.kind, lists[clusters.index], route_flag, &given, &read) ||
      !take_local_cluster())
    return 0;
  // The multiclusters are the segment's: a second read must not add them
  // again.
  replace_mclusters(CvConfig::this_cluster->getMClusterVector(), partners);
  if (!decode_machine_groups(lists[groups.index], route_flag, &read)) return 0;
  const size_t machines_from = read.size();
  if (!decode_stanza_list(machines.kind, lists[machines.index], route_flag, &given, &read)) return 0;
  const size_t machines_to = read.size();
  for (const List& l : others)
    if (!decode_stanza_list(l.kind, lists[l.index], route_flag, &given, &read)) return 0;

  // The given marks are this read's alone: a field the files no longer give
  // is no longer marked.
  for (Decoded& d : read) {
    d.stanza->clear_given();
    mark_given_fields(d.stanza.get(), given_of(given, d.kind, d.name.c_str()));
  }
  ++CvConfig::global_config_count;
  std::vector<std::string> names;
  for (size_t i = machines_from; i < machines_to; ++i)
    if (read[i].name != "default") names.push_back(read[i].name);
  ConfiguredMachines::publish(names);
  return 1;
}
