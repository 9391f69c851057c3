// Helpers for the configuration model tests: records in memory, values
// filled field by field from a class's table, comparisons, and the
// configuration tables of the process (emptied, encoded as a segment's
// lists, described as text).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigContext.h"
#include "config/ConfiguredMachines.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "util/Ref.h"

namespace config_test {

// Encodes with f into memory and returns the whole record (mark included).
template <class F>
std::string encode_record(F f, unsigned route_flag = 0) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(route_flag);
  EXPECT_TRUE(f(s));
  EXPECT_TRUE(s.endofrecord(1));
  return buf->bytes();
}

// The record of one element (framed by its type code).
inline std::string encode_element(Element* e) {
  return encode_record([&](CvStream& s) { return s.route(e); });
}

// A decoding stream over the given record bytes.
inline std::unique_ptr<CvStream> decoder(const std::string& record) {
  std::unique_ptr<CvStream> s(new CvStream(new BufferFileDesc(record)));
  s->decode();
  return s;
}

// The record with its body cut to n bytes (the record mark says so).
inline std::string truncated(const std::string& record, size_t n) {
  std::string body = record.substr(4, n);
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((mark >> shift) & 0xff);
  return out + body;
}

// Gives every table field a value that differs from its default, derived
// from seed.
inline void fill_all(ConfigContext& c, int seed) {
  const FieldTable& t = c.values().table();
  for (int i = 0; i < t.size(); ++i) {
    const FieldSpec& f = t.at(i);
    int v = seed + i + 1;
    switch (f.kind) {
      case FieldKind::Int:
        c.set_int(f.id, static_cast<int>(f.int_default) + v);
        break;
      case FieldKind::Int64:
        c.set_int64(f.id, f.int_default + (int64_t{1} << 33) + v);
        break;
      case FieldKind::Double:
        c.set_double(f.id, f.double_default + v + 0.25);
        break;
      case FieldKind::String:
        c.set_string(f.id, string::format("%s-%d", f.name, v));
        break;
      case FieldKind::Strings: {
        Vector<string> list(0, 5);
        list.insert(string::format("a%d", v));
        list.insert(string::format("b%d", v));
        c.set_strings(f.id, list);
        break;
      }
      case FieldKind::Ints: {
        Vector<int> list(0, 5);
        list.insert(v);
        list.insert(-v);
        c.set_ints(f.id, list);
        break;
      }
    }
  }
}

// The identifiers whose table values differ between a and b.
inline std::vector<CV_Specification> differing_fields(const ConfigContext& a, const ConfigContext& b) {
  std::vector<CV_Specification> out;
  const FieldTable& t = a.values().table();
  for (int i = 0; i < t.size(); ++i) {
    CV_Specification id = t.at(i).id;
    if (!(a.values().text(id) == b.values().text(id))) out.push_back(id);
  }
  return out;
}

// The field identifiers of an object routed as an element, in order; the
// values are read as plain elements, so the object must carry no object
// lists. Empty when the record is malformed.
inline std::vector<CV_Specification> field_ids_of(const std::string& record) {
  std::vector<CV_Specification> ids;
  auto s = decoder(record);
  int code = 0;
  if (!s->route(code)) return {};
  for (;;) {
    int id = 0;
    if (!s->route(id)) return {};
    if (id == CV_SpecificationEnd) return ids;
    ids.push_back(id);
    Element* e = nullptr;
    if (!Element::route_decode(*s, e)) return {};
    release_element(e);
  }
}

// Empties the configuration tables: machine groups, machines, stanzas,
// the local cluster and the published machines.
inline void reset_tables() {
  CvMachineGroup::initialize();
  Machine::clearRegistry();
  CvConfig::initialize();
  ConfiguredMachines::publish({});
}

// Back to the framework before any configuration read: the stanzas and the
// machines gone, the configuration count 0, and the kinds that a read gives
// a class of their own (user, group, region) without one again, as other
// suites expect.
inline void forget_reads() {
  CvConfig::initialize();
  CvMachineGroup::initialize();
  Machine::clearRegistry();
  CvConfig::global_config_count = 0;
  CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
  CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
  CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
}

// The lists of a configuration segment holding the configuration text (and
// the multicluster partners named), as the configurator makes them; the
// tables are left empty again.
inline std::vector<std::string> segment_lists(const std::string& text,
                                              const std::vector<std::string>& partners = {}) {
  reset_tables();
  std::istringstream in(text);
  CvConfigParser p;
  p.parse_stream(in, "test.cfg");
  CvConfig::initialize_default();
  for (const std::string& name : partners) {
    auto* m = new CvMCluster;
    m->get_ref("test");
    m->setMyName(name.c_str());
    CvConfig::this_cluster->getMClusterVector().insert(m);
  }
  std::vector<std::string> lists = RawConfigBuffers::encodeSegmentLists(CvShmConfig::kRouteFlag);
  reset_tables();
  return lists;
}

// A stanza as text: its values (or keywords), the fields marked given and
// the read that applied it last.
inline std::string stanza_text(CvConfig* c) {
  std::string out;
  if (auto* k = dynamic_cast<CvKeywordStanza*>(c)) {
    out = c->getMyName().c_str();
    for (const auto& [key, value] : k->keywords()) out += "\n" + key + " = " + value;
  } else {
    string s;
    out = c->to_string(s).c_str();
  }
  const FieldTable& t = c->values().table();
  for (int i = 0; i < t.size(); ++i)
    if (c->is_given(t.at(i).id)) out += "\ngiven " + std::to_string(t.at(i).id);
  return out + "\nread " + std::to_string(c->get_config_count());
}

// Everything a configuration read may change, as text: every stanza of
// every kind by kind and name, every machine record (stanza or not), the
// machine groups, the local cluster and its multiclusters, the read count
// and the published machines.
inline std::map<std::string, std::string> tables_text() {
  std::map<std::string, std::string> out;
  const int trees[] = {CV_ClassType,   CV_UserType,    CV_GroupType,
                       CV_ClusterType, CV_AdapterType, CV_RegionType};
  for (int kind : trees) {
    BTreePath<CvConfig, string>* path = CvConfig::select_tree(kind);
    if (!path) continue;
    BT_Path::Levels levels(0, 5);
    for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels))
      out[std::to_string(kind) + "/" + c->getMyName().c_str()] = stanza_text(c);
  }
  for (Machine* m : Machine::snapshot("test")) {
    auto held = Ref<Machine>::adopt(m, "test");
    if (auto* cm = dynamic_cast<CvMachine*>(m))
      out[std::string("machine/") + cm->name()] = stanza_text(cm) + (cm->isStanza() ? "\nstanza" : "") +
                                                  "\nprotocol " + std::to_string(cm->getVersion());
  }
  if (CvMachineGroup::default_values) out["group/default"] = stanza_text(CvMachineGroup::default_values);
  BT_Path::Levels levels(0, 5);
  BTreePath<CvMachineGroup, string>& groups = CvMachineGroup::machinegroupNamePath();
  for (CvMachineGroup* g = groups.locate_first(levels); g; g = groups.locate_next(levels))
    out[std::string("group/") + g->getMyName().c_str()] = stanza_text(g);
  std::string local = CvConfig::this_cluster ? CvConfig::this_cluster->getMyName().c_str() : "(none)";
  if (CvConfig::this_cluster) {
    SimpleVector<CvMCluster*>& partners = CvConfig::this_cluster->getMClusterVector();
    for (int i = 0; i < partners.size(); ++i)
      local += std::string(" ") + (partners[i] ? partners[i]->getMyName().c_str() : "(null)");
  }
  out["local cluster"] = local;
  out["reads"] = std::to_string(CvConfig::global_config_count);
  std::string published;
  for (const std::string& n : *ConfiguredMachines::current()) published += n + " ";
  out["published"] = published;
  return out;
}

}  // namespace config_test
