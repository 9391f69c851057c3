#include "config/RawConfigReader.h"

#include <algorithm>

#include "config/ConfigStringContainer.h"
#include "config/ConfiguredMachines.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMCluster.h"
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

}  // namespace

int RawConfigReader::readFromRawBuffer(int kind, const std::string& buffer, unsigned int route_flag,
                                       std::vector<std::string>* names) {
  const char* kind_name = type_to_string(kind);
  BufferReader in(buffer, route_flag);
  for (;;) {
    string name;
    BufferReader::Next next = in.name(name);
    if (next == BufferReader::END) return 1;
    if (next == BufferReader::BAD) {
      dprintfx(D_ALWAYS, "Cannot route %s name\n", kind_name);
      return 0;
    }
    Ref<CvConfig> stanza;
    if (name == "default")
      stanza = Ref<CvConfig>::adopt(CvConfig::get_stanza(name, kind), __PRETTY_FUNCTION__);
    else
      stanza = Ref<CvConfig>(CvConfig::add_stanza(name, kind), __PRETTY_FUNCTION__);
    // A "default" that falls back to nothing, or a kind without a class.
    if (!stanza || !(stanza->getMyName() == name) || !object_keeps_name(in, stanza.get(), name)) {
      dprintfx(D_ALWAYS, "Cannot route %s stanza %s\n", kind_name, name.c_str());
      return 0;
    }
    mark_read(stanza.get());
    if (names) names->push_back(name.c_str());
  }
}

int RawConfigReader::readMachineGroupFromRawBuffer(const std::string& buffer, unsigned int route_flag) {
  BufferReader in(buffer, route_flag);
  for (;;) {
    string name;
    BufferReader::Next next = in.name(name);
    if (next == BufferReader::END) return 1;
    if (next == BufferReader::BAD) {
      dprintfx(D_ALWAYS, "Cannot route machine_group name\n");
      return 0;
    }
    auto group = Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group(name), __PRETTY_FUNCTION__);
    if (!group && name != "default")
      group = Ref<CvMachineGroup>(CvMachineGroup::add_machine_group(name), __PRETTY_FUNCTION__);
    bool ok = false;
    if (group) {
      TracedLock g(group->group_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__,
                   group->lock_label.c_str());
      ok = object_keeps_name(in, group.get(), name);
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot route machine_group %s\n", name.c_str());
      return 0;
    }
    mark_read(group.get());
  }
}

int RawConfigReader::readMClusterFromRawBuffer(SimpleVector<CvMCluster*>& list, const std::string& buffer,
                                               unsigned int route_flag) {
  const char* label = "int RawConfigReader::readMClusterFromRawBuffer(SimpleVector<CvMCluster*>&, datum&)";
  BufferReader in(buffer, route_flag);
  for (;;) {
    string name;
    BufferReader::Next next = in.name(name);
    if (next == BufferReader::END) return 1;
    if (next == BufferReader::BAD) {
      dprintfx(D_ALWAYS, "Cannot route cluster name\n");
      return 0;
    }
    auto m = Ref<CvMCluster>(new CvMCluster, label);
    m->setMyName(name);
    if (!object_keeps_name(in, m.get(), name)) {
      dprintfx(D_ALWAYS, "Cannot route CV_MClusterType stanza %s\n", name.c_str());
      return 0;
    }
    // The list's reference.
    list.insert(m.release());
  }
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
  BufferReader in(buffer, route_flag);
  for (;;) {
    string name;
    BufferReader::Next next = in.name(name);
    if (next == BufferReader::END) return 1;
    int kind = 0;
    int count = 0;
    if (next == BufferReader::BAD || !in.integer(kind) || !in.integer(count) || count < 0 ||
        count > kMaxGivenFields) {
      dprintfx(D_ALWAYS, "Cannot route the given fields of %s\n", name.c_str());
      return 0;
    }
    auto stanza = Ref<CvConfig>::adopt(CvConfig::find_stanza(name, kind), __PRETTY_FUNCTION__);
    for (int i = 0; i < count; ++i) {
      int id = 0;
      if (!in.integer(id)) {
        dprintfx(D_ALWAYS, "Cannot route the given fields of %s\n", name.c_str());
        return 0;
      }
      if (stanza && stanza->values().has(id)) stanza->mark_given(id);
    }
  }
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
  {
    auto local = Ref<CvConfig>::adopt(CvConfig::find_stanza("default", CV_ClusterType), __PRETTY_FUNCTION__);
    CvConfig::set_this_cluster(dynamic_cast<CvCluster*>(local.get()));
  }
  if (!CvConfig::this_cluster) return 0;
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
  CvConfig::initialize_default();

  if (!readFromRawBuffer(CV_ClusterType, lists[B::CLUSTERLIST_BUFFER_INDEX], route_flag)) return 0;
  {
    auto local = Ref<CvConfig>::adopt(CvConfig::find_stanza("default", CV_ClusterType), __PRETTY_FUNCTION__);
    CvConfig::set_this_cluster(dynamic_cast<CvCluster*>(local.get()));
  }
  if (!CvConfig::this_cluster) return 0;
  // The multiclusters are the segment's: a second read must not add them
  // again.
  SimpleVector<CvMCluster*>& partners = CvConfig::this_cluster->getMClusterVector();
  for (int i = 0; i < partners.size(); ++i)
    if (partners[i]) partners[i]->rel_ref(__PRETTY_FUNCTION__);
  partners.clear();
  std::vector<std::string> machines;
  int ok = readMClusterFromRawBuffer(partners, lists[B::MCLUSTERLIST_BUFFER_INDEX], route_flag) &&
           readMachineGroupFromRawBuffer(lists[B::MACHINE_GROUPLIST_BUFFER_INDEX], route_flag) &&
           readFromRawBuffer(CV_MachineType, lists[B::MACHINELIST_SEGMENT_INDEX], route_flag, &machines) &&
           readFromRawBuffer(CV_ClassType, lists[B::CLASSLIST_BUFFER_INDEX], route_flag) &&
           readFromRawBuffer(CV_UserType, lists[B::USERLIST_BUFFER_INDEX], route_flag) &&
           readFromRawBuffer(CV_GroupType, lists[B::GROUPLIST_BUFFER_INDEX], route_flag) &&
           readFromRawBuffer(CV_AdapterType, lists[B::ADAPTERLIST_SEGMENT_INDEX], route_flag) &&
           readFromRawBuffer(CV_RegionType, lists[B::REGIONLIST_SEGMENT_INDEX], route_flag) &&
           readGivenFieldsFromRawBuffer(lists[B::GIVEN_FIELDS_SEGMENT_INDEX], route_flag);
  if (!ok) return 0;
  ++CvConfig::global_config_count;
  machines.erase(std::remove(machines.begin(), machines.end(), std::string("default")), machines.end());
  ConfiguredMachines::publish(machines);
  return 1;
}
