// The resource manager's region query (207) as the running program answers
// it: one region record per region stanza of the configuration it read, in
// name order with its region manager list, then the ending integer; a
// reread configuration replaces the regions.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/testing/Eventually.h"

namespace {

// A region as it came: "name:manager,manager,...".
std::string shown(Element* e) {
  // The cast yields null for another element type; the placeholder text then makes the caller's
  // comparison fail instead of dereferencing null.
  auto* r = dynamic_cast<CvRegion*>(e);
  if (!r) return "(not a region)";
  string name;
  Vector<string> managers;
  r->get_name(name);
  r->get_region_mgr_list(managers);
  std::string out = std::string(name.c_str()) + ":";
  for (int i = 0; i < managers.size(); ++i) out += std::string(i ? "," : "") + managers[i].c_str();
  return out;
}

class ResMgrRegionQuery : public ResMgrFixture {
 protected:
  ResMgrRegionQuery() : ResMgrFixture("resmgrregions") {}
  // Both ports are kept in members so that a test can rewrite the configuration later with the
  // same ports and change nothing but the stanzas.
  void start(const std::string& stanzas) {
    master_port_ = free_port();
    schedd_port_ = free_port();
    write_config("root", master_port_, schedd_port_, "[machine 127.0.0.5]\ncpus = 1\n" + stanzas);
    launch();
  }
  // The answer of one region query with flags: the regions as shown and the
  // ending integer; false when the answer broke off.
  bool ask(int flags, std::vector<std::string>& regions, int& ending) {
    // Each call makes its own client, so one test can ask repeatedly, also after an earlier query
    // got no answer.
    ResMgrClient client(port, "client.test");
    if (!client.ok()) return false;
    std::vector<Element*> got;
    bool ok = client.query(QueryRegionsCmd, flags, "root", got, ending);
    // Runs even when the query failed: whatever arrived before the break is shown, and each
    // element is released here.
    regions.clear();
    for (Element* e : got) {
      regions.push_back(shown(e));
      release_element(e);
    }
    return ok;
  }
  int master_port_ = 0;
  int schedd_port_ = 0;
};

}  // namespace

// The cases share one fixture, so each round launches its own daemon and must stop it before the
// next. West is configured before east, which tells name order from configuration order, and
// east's list mixes commas and blanks.
TEST_F(ResMgrRegionQuery, EveryRegionStanzaComesBackInNameOrderThenTheEndingInteger) {
  struct Case {
    const char* what;
    std::string stanzas;
    std::vector<std::string> regions;
  } cases[] = {
      {"two regions",
       "[region west]\nregion_mgr_list = 127.0.0.7\n"
       "[region east]\nregion_mgr_list = 127.0.0.5, 127.0.0.6 127.0.0.7\n",
       {"east:127.0.0.5,127.0.0.6,127.0.0.7", "west:127.0.0.7"}},
      {"a region without managers", "[region lone]\nother = 1\n", {"lone:"}},
      {"no region stanza", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.stanzas);
    // A fatal assertion inside start() leaves only that function, so the test has to check and
    // return by itself.
    if (HasFatalFailure()) return;
    std::vector<std::string> regions;
    int ending = -1;
    ASSERT_TRUE(ask(QUERY_ALL, regions, ending));
    EXPECT_EQ(regions, c.regions);
    EXPECT_EQ(ending, 0) << "the region query names no user";
    EXPECT_TRUE(log_has("cvrstatus: All regions sent"));
    ASSERT_GE(stop(), 0);
    // Without this, the "All regions sent" line of one round could satisfy log_has in the next.
    unlink(log().c_str());
  }
}

TEST_F(ResMgrRegionQuery, AnotherQueryTypeGetsTheEndingIntegerAlone) {
  start("[region east]\nregion_mgr_list = 127.0.0.5\n");
  if (HasFatalFailure()) return;
  std::vector<std::string> regions;
  int ending = -1;
  // An unsupported type still gets a complete answer, so ask() succeeds; ending starts at -1, so
  // the 0 must have been received.
  ASSERT_TRUE(ask(QUERY_HOST, regions, ending));
  EXPECT_TRUE(regions.empty());
  EXPECT_EQ(ending, 0);
  EXPECT_TRUE(log_has("Unknown query regions command type"));
}

TEST_F(ResMgrRegionQuery, ARereadConfigurationReplacesTheRegions) {
  start("[region east]\nregion_mgr_list = 127.0.0.5\n[region west]\nregion_mgr_list = 127.0.0.7\n");
  if (HasFatalFailure()) return;
  std::vector<std::string> regions;
  int ending = -1;
  ASSERT_TRUE(ask(QUERY_ALL, regions, ending));
  ASSERT_EQ(regions, (std::vector<std::string>{"east:127.0.0.5", "west:127.0.0.7"}));

  // west goes, north comes, east gets another manager list.
  write_config("root", master_port_, schedd_port_,
               "[machine 127.0.0.5]\ncpus = 1\n"
               "[region north]\nregion_mgr_list = 127.0.0.9\n"
               "[region east]\nregion_mgr_list = 127.0.0.6,127.0.0.5\n");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  const std::vector<std::string> after = {"east:127.0.0.6,127.0.0.5", "north:127.0.0.9"};
  EXPECT_TRUE(eventually(
      [&] {
        // When the client is not ok, ask() returns before it clears the list, and an earlier
        // attempt's regions would remain.
        regions.clear();
        return ask(QUERY_ALL, regions, ending) && regions == after;
      },
      30000));
  // Repeats the comparison because a failure here prints both lists, which the polled condition
  // cannot.
  EXPECT_EQ(regions, after);
}

TEST_F(ResMgrRegionQuery, UnreadableParametersGetNoAnswer) {
  start("[region east]\nregion_mgr_list = 127.0.0.5\n");
  if (HasFatalFailure()) return;
  ResMgrClient client(port, "client.test");
  ASSERT_TRUE(client.ok());
  std::vector<Element*> got;
  int ending = -1;
  // An integer where the parameters belong.
  auto bad = [](CvStream& s) {
    Element* e = Element::allocate_int(7);
    int ok = s.route(e);
    // The result is saved first because the element has to be released before returning.
    e->deallocate();
    return ok != 0;
  };
  EXPECT_FALSE(client.query(QueryRegionsCmd, bad, got, ending)) << "an answer came";
  EXPECT_TRUE(got.empty());
  // The expectation above does not end the test, so elements that came against it are still
  // released.
  for (Element* e : got) release_element(e);
  EXPECT_TRUE(log_has("QueryRegions cannot receive QueryParms."));
  // The daemon goes on answering.
  std::vector<std::string> regions;
  ASSERT_TRUE(ask(QUERY_ALL, regions, ending));
  EXPECT_EQ(regions, std::vector<std::string>{"east:127.0.0.5"});
}
