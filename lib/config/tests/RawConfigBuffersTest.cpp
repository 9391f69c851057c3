// The raw configuration as a configurator reads it back: eight buffers,
// the stanzas of each list with the default first, the end marker after
// them, and only what the last read found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/ConfigStringContainer.h"
#include "config/CvClass.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "config/RawConfigBuffers.h"
#include "config/tests/ConfigTestSupport.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "util/testing/TempDir.h"

namespace {

// One list buffer read back: the names sent in order, the class
// priorities (0 for other kinds), and whether the end marker closed it.
struct List {
  std::vector<std::string> names;
  std::vector<int> priorities;
  bool ended = false;
};

List read_list(const std::string& buffer) {
  List out;
  CvStream in(new BufferFileDesc(buffer));
  in.decode();
  in.routeFlag(RawConfigBuffers::kRouteFlag);
  for (;;) {
    Element* e = nullptr;
    if (!Element::route_decode(in, e) || !e) return out;
    if (e->type() != CV_StringType) {
      int v = 0;
      out.ended = e->to_int(v) && v == -1;
      release_element(e);
      return out;
    }
    string name;
    e->to_string(name);
    release_element(e);
    Element* object = nullptr;
    if (!Element::route_decode(in, object) || !object) return out;
    auto* c = dynamic_cast<ConfigContext*>(object);
    out.names.push_back(c ? name.c_str() : "(no object)");
    out.priorities.push_back(c && object->sub_type() == CV_ClassType ? c->get_int(CV_VarClassSysprio) : 0);
    release_element(object);
  }
}

class RawConfigBuffersTest : public ::testing::Test {
 protected:
  void TearDown() override { config_test::forget_reads(); }
  void read(const std::string& text) {
    std::string file = dir.file("cluster.cfg");
    std::ofstream(file) << text;
    CvConfigParser p;
    p.parse_file(file.c_str());
  }
  TempDir dir{"rawcfg"};
};

TEST_F(RawConfigBuffersTest, EightBuffersOfTheStanzasTheLastReadFound) {
  // A first read names a class the second no longer has.
  read("[class old]\npriority = 1\n");
  read(
      "CENTRAL_MANAGER_LIST = cm1\n"
      "[class batch]\npriority = 10\n"
      "[class default]\npriority = 5\n"
      "[class aardvark]\nnice = 3\n"
      "[user alice]\ndefault_class = batch\n"
      "[group staff]\nadmin = alice\n"
      "[machine_group default]\n"
      "[machine_group mg1]\nregion = r1\n"
      "[cluster remote]\n");
  std::vector<std::string> b = RawConfigBuffers::build();
  ASSERT_EQ(b.size(), 8u);
  struct Row {
    int index;
    std::vector<std::string> names;
  } rows[] = {
      {RawConfigBuffers::CLASSLIST_BUFFER_INDEX, {"default", "aardvark", "batch"}},
      {RawConfigBuffers::USERLIST_BUFFER_INDEX, {"alice"}},
      {RawConfigBuffers::GROUPLIST_BUFFER_INDEX, {"staff"}},
      {RawConfigBuffers::MCLUSTERLIST_BUFFER_INDEX, {}},
      {RawConfigBuffers::MACHINE_GROUPLIST_BUFFER_INDEX, {"default", "mg1"}},
      {RawConfigBuffers::CLUSTERLIST_BUFFER_INDEX, {"default", "remote"}},
  };
  for (const Row& r : rows) {
    List l = read_list(b[r.index]);
    EXPECT_EQ(l.names, r.names) << r.index;
    EXPECT_TRUE(l.ended) << r.index << ": no end marker";
    if (r.index == RawConfigBuffers::CLASSLIST_BUFFER_INDEX) {
      EXPECT_EQ(l.priorities, (std::vector<int>{5, 5, 10})) << "a class starts from the default";
    }
  }
  // The configuration fills no configuration strings: each of the last two
  // buffers is one empty container, alone in its record.
  for (int index : {RawConfigBuffers::NON_EXPANDABLE_CONFIG_STRING_BUFFER_INDEX,
                    RawConfigBuffers::EXPANDABLE_CONFIG_STRING_BUFFER_INDEX}) {
    CvStream in(new BufferFileDesc(b[index]));
    in.decode();
    in.routeFlag(RawConfigBuffers::kRouteFlag);
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(in, e) && e) << index;
    auto* c = dynamic_cast<ConfigStringContainer*>(e);
    ASSERT_NE(c, nullptr) << index;
    EXPECT_EQ(c->statementKeys().size() + c->exprKeys().size(), 0) << index;
    release_element(e);
    int extra = 0;
    EXPECT_FALSE(in.route(extra)) << index << ": more than one object";
  }
}

}  // namespace
