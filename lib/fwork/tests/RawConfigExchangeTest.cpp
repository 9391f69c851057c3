// The configurator's side of the raw configuration: the readers against
// hostile buffers, a round trip through the buffers a master serves, the
// exchange with a stand-in configuration service (79, 224) and the "-r"
// output to a parent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/ConfigStringContainer.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMCluster.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "config/RawConfigBuffers.h"
#include "config/RawConfigReader.h"
#include "fwork/AllCommands.h"
#include "fwork/CvConfigOutboundTx.h"
#include "fwork/RawConfigExchange.h"
#include "fwork/RawConfigOutboundConfiguratorTx.h"
#include "fwork/tests/MungeFixture.h"
#include "net/Machine.h"
#include "net/testing/HeldPort.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

using B = RawConfigBuffers;

// The assertions below look for these values, so a change here needs one there. The port 9777
// differs from the fallback 9601, so a port lost on the way would show.
const char kCluster[] =
    "CENTRAL_MANAGER_LIST = cm1\n"
    "CONFIG_SERVICE_PORT = 9777\n"
    "[class default]\npriority = 5\n"
    "[class batch]\npriority = 10\nnice = 3\n"
    "[user default]\ndefault_class = batch\n"
    "[user alice]\ndefault_class = small\nmaxjobs = 4\n"
    "[group staff]\nadmin = alice\n"
    "[machine_group default]\n"
    "[machine_group mg1]\nregion = r1\n"
    "[cluster remote]\n";

// A buffer of the writer's form built by hand: the given elements, in order.
std::string elements(const std::vector<Element*>& items) {
  // Consumes the items: each is released once it is written, so callers pass new elements and do
  // not touch them again. No end marker is added; a caller that wants a complete list puts an
  // integer element of -1 last.
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(B::kRouteFlag);
  for (Element* e : items) {
    // The stream gets a copy of the pointer, so e still names the element to release whatever
    // route does with its argument.
    Element* p = e;
    s.route(p);
    release_element(e);
  }
  s.endofrecord(1);
  return buf->bytes();
}

// The cases work on configuration state that belongs to the process, not to the fixture object.
// TearDown therefore clears the machine groups, stanzas, machines, counter and both string
// containers, or one case would see the stanzas of the case before.
class RawConfigExchangeTest : public ::testing::Test {
 protected:
  // The fake services answer with a master's credential, as a master does.
  static void SetUpTestSuite() {
    Thread::initialize();
    std::string why;
    munge_ = new MungeDaemon;
    if (!munge_->start(&why)) ADD_FAILURE() << "cannot start a private munged: " << why;
  }
  static void TearDownTestSuite() {
    delete munge_;
    munge_ = nullptr;
  }
  // One daemon serves the whole suite; it is started before the first case and deleted after the
  // last.
  static inline MungeDaemon* munge_ = nullptr;
  void TearDown() override {
    CvMachineGroup::initialize();
    CvConfig::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
    ConfigStringContainer::globalNonExpandable().clearAll();
    ConfigStringContainer::globalExpandable().clearAll();
    // The kinds are registered after CvConfig::initialize() above, so that the next case finds
    // them in place.
    CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
    CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
    CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
  }
  // Goes through a real file because the parser takes a path. Each call overwrites the same file,
  // but stanzas already loaded stay in the process. The unnamed ofstream is destroyed at the end
  // of its statement, so the text is flushed before the parser opens the file.
  void read(const std::string& text) {
    std::string file = dir.file("cluster.cfg");
    std::ofstream(file) << text;
    CvConfigParser p;
    p.parse_file(file.c_str());
  }
  // The configuration's buffers, with strings in both containers.
  std::vector<std::string> served() {
    // Leaves everything it loads in the process. A case that must prove that data came from
    // somewhere else has to reset the configuration after this call.
    read(kCluster);
    // The defaults a reset makes, so that both sides have the same.
    CvConfig::initialize_default();
    // A multicluster partner of the local cluster.
    auto* far = new CvMCluster;
    // The partner is built by hand, since kCluster describes none. It gets a name and a flag that
    // can be recognised after the round trip.
    far->setMyName("far");
    far->set_flags(CvMCluster::SCALE_ACROSS_MEMBER, 0);
    // A reference is taken on behalf of the vector, which stores a bare pointer.
    far->get_ref("the cluster's vector");
    // this_cluster is used without a check, so the parse and the defaults above must have set it.
    CvConfig::this_cluster->getMClusterVector().insert(far);
    ConfigStringContainer::globalNonExpandable().addStatement("A", "1");
    ConfigStringContainer::globalExpandable().addExpr("B", "$(A) + 1");
    return B::build();
  }
  TempDir dir{"rawexchange"};
};

// Answers "(none)" alike for a missing stanza, a stanza that is no CvKeywordStanza and a key that
// is not set. The value is copied into the result before c gives up its reference, so the caller
// never holds a pointer into the stanza.
std::string keyword(const char* name, int kind, const char* key) {
  auto c = Ref<CvConfig>::adopt(CvConfig::find_stanza(name, kind), "test");
  auto* k = dynamic_cast<CvKeywordStanza*>(c.get());
  const char* v = k ? k->keyword(key) : nullptr;
  return v ? v : "(none)";
}

TEST_F(RawConfigExchangeTest, BuffersAppliedToAResetConfigurationHoldEveryStanza) {
  std::vector<std::string> first = served();
  // Fatal, because the loop at the end indexes first by buffer number.
  ASSERT_EQ(first.size(), 8u);
  // Whatever the process held before is gone after the reset.
  read("[class stale]\npriority = 1\n[user bob]\nx = 1\n");
  // apply answers 1 on success and 0 on failure, and the reset is part of it: class stale and user
  // bob, read just above, must be gone afterwards.
  ASSERT_EQ(RawConfigReader::apply(first), 1);

  auto batch = Ref<CvConfig>::adopt(CvConfig::find_stanza("batch", CV_ClassType), "test");
  // Fatal, because the next two lines dereference the stanza.
  ASSERT_TRUE(batch);
  EXPECT_EQ(static_cast<CvClass*>(batch.get())->get_sysprio(), 10);
  EXPECT_EQ(static_cast<CvClass*>(batch.get())->get_nice(), 3);
  EXPECT_FALSE(Ref<CvConfig>::adopt(CvConfig::find_stanza("stale", CV_ClassType), "test"));
  EXPECT_FALSE(Ref<CvConfig>::adopt(CvConfig::find_stanza("bob", CV_UserType), "test"));
  EXPECT_EQ(keyword("alice", CV_UserType, "default_class"), "small");
  EXPECT_EQ(keyword("alice", CV_UserType, "maxjobs"), "4");
  EXPECT_EQ(keyword("default", CV_UserType, "default_class"), "batch");
  EXPECT_EQ(keyword("staff", CV_GroupType, "admin"), "alice");
  ASSERT_NE(CvConfig::this_cluster, nullptr);
  // CENTRAL_MANAGER_LIST and CONFIG_SERVICE_PORT stand ahead of the first stanza header in
  // kCluster and belong to the local cluster, which is named "default".
  EXPECT_EQ(CvConfig::this_cluster->getMyName(), "default");
  EXPECT_EQ(CvConfig::this_cluster->get_config_service_port(), 9777);
  auto mg = Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group("mg1"), "test");
  ASSERT_TRUE(mg);
  EXPECT_EQ(mg->get_region(), "r1");
  SimpleVector<CvMCluster*>& partners = CvConfig::this_cluster->getMClusterVector();
  // Only "far" counts as a partner; the stanza [cluster remote] adds none.
  ASSERT_EQ(partners.size(), 1);
  EXPECT_EQ(partners[0]->getMyName(), "far");
  EXPECT_EQ(partners[0]->flags(), CvMCluster::SCALE_ACROSS_MEMBER);
  ASSERT_EQ(ConfigStringContainer::globalNonExpandable().statementKeys().size(), 1);
  ASSERT_EQ(ConfigStringContainer::globalExpandable().exprValues().size(), 1);

  // Served again, the applied configuration gives the same buffers: every
  // stanza came through whole.
  std::vector<std::string> again = B::build();
  for (int i = 0; i < B::RAW_CONFIG_BUFFER_COUNT; ++i) EXPECT_EQ(again[i], first[i]) << "buffer " << i;
}

// Each row damages a buffer in one way and expects the matching reader to answer 0. The checks
// after the loop then make sure that a failed read left nothing half applied.
TEST_F(RawConfigExchangeTest, HostileBuffersFailTheirReader) {
  std::vector<std::string> good = served();
  // Keeps the first bytes of a real buffer, so the reader meets valid data up to the cut.
  auto cut = [](const std::string& b, size_t keep) { return b.substr(0, keep); };
  // A class object where a user is expected, and user keys without their values.
  std::string wrong_kind =
      elements({Element::allocate_string("batch"), new CvClass, Element::allocate_int(-1)});
  // Written by hand because elements() can only write whole elements, while this stanza needs its
  // bare type code and field number.
  std::string lopsided_user;
  {
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    Element* name = Element::allocate_string("carol");
    s.route(name);
    release_element(name);
    // The stanza is its type code, a field number with its list, and 0 as the end. Only the field
    // with the keys is written, so k1 and k2 arrive with no values to pair with.
    int code = CV_UserType, id_keys = CV_VarUserKeywordKeys, end = 0;
    Vector<string> keys(0, 5);
    keys.insert(string("k1"));
    keys.insert(string("k2"));
    Element* list = make_strings(keys);
    EXPECT_TRUE(s.route(code) && s.route(id_keys) && s.route(list));
    release_element(list);
    s.route(end);
    // The list is closed properly, so the missing values are the only reason for the reader to
    // fail.
    Element* marker = Element::allocate_int(-1);
    s.route(marker);
    release_element(marker);
    s.endofrecord(1);
    lopsided_user = buf->bytes();
  }
  // The same imbalance for a string container: one statement key, "orphan", and no value list.
  // Unlike a stanza list, this buffer has neither a name in front nor a -1 at the end.
  std::string lopsided_strings;
  {
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    int code = CV_ConfigStringContainerType, id = CV_VarConfigStringContainerVecStatementKey, end = 0;
    Vector<string> keys(0, 5);
    keys.insert(string("orphan"));
    Element* list = make_strings(keys);
    EXPECT_TRUE(s.route(code) && s.route(id) && s.route(list));
    release_element(list);
    s.route(end);
    s.endofrecord(1);
    lopsided_strings = buf->bytes();
  }
  // Objects whose own name is not the name they are listed under.
  auto renamed = [](Element* named, const char* own) {
    // The cast is unchecked, so only elements that are CvConfig objects may be passed. The same
    // pointer is returned, which lets the call stand inside an element list.
    static_cast<CvConfig*>(named)->setMyName(own);
    return named;
  };
  // Listed under "batch", but the object calls itself "zzz"; the lookups after the loop show under
  // which name the class can be found.
  std::string renamed_class =
      elements({Element::allocate_string("batch"), renamed(new CvClass, "zzz"), Element::allocate_int(-1)});
  std::string renamed_group = elements(
      {Element::allocate_string("mg1"), renamed(new CvMachineGroup, "mg0"), Element::allocate_int(-1)});
  std::string renamed_partner =
      elements({Element::allocate_string("far"), renamed(new CvMCluster, "near"), Element::allocate_int(-1)});
  // The target of the multicluster reader. It starts empty, so any entry after the loop comes from
  // a failed read.
  SimpleVector<CvMCluster*> mclusters;
  ConfigStringContainer strings;
  // One statement is there beforehand, so a failed read that cleared the container would show as
  // well as one that added to it.
  strings.addStatement("kept", "yes");
  using Reader = std::function<int(const std::string&)>;
  // The lambdas give readers with different parameters one signature for the table. multi and
  // container hold references to the locals above and must not outlive them.
  Reader classes = [](const std::string& b) { return RawConfigReader::readFromRawBuffer(CV_ClassType, b); };
  Reader users = [](const std::string& b) { return RawConfigReader::readFromRawBuffer(CV_UserType, b); };
  Reader groups = [](const std::string& b) { return RawConfigReader::readMachineGroupFromRawBuffer(b); };
  Reader multi = [&](const std::string& b) {
    return RawConfigReader::readMClusterFromRawBuffer(mclusters, b);
  };
  Reader container = [&](const std::string& b) {
    return RawConfigReader::readConfigStringFromRawBuffer(strings, b);
  };
  // The rows run in order on the same configuration and the same two targets, so damage done by
  // one row stays visible to the checks after the loop.
  struct Row {
    const char* what;
    Reader reader;
    std::string buffer;
  } rows[] = {
      {"an empty class buffer", classes, ""},
      {"an empty machine-group buffer", groups, ""},
      {"an empty multicluster buffer", multi, ""},
      {"an empty string container", container, ""},
      {"a class buffer cut inside a stanza", classes, cut(good[B::CLASSLIST_BUFFER_INDEX], 40)},
      {"a class buffer without its end marker", classes,
       cut(good[B::CLASSLIST_BUFFER_INDEX], good[B::CLASSLIST_BUFFER_INDEX].size() - 8)},
      {"a machine-group buffer cut short", groups, cut(good[B::MACHINE_GROUPLIST_BUFFER_INDEX], 30)},
      {"an integer in a name's place", classes, elements({Element::allocate_int(7), new CvClass})},
      {"a stanza in a name's place", users, elements({new CvClass, Element::allocate_int(-1)})},
      {"a class object in the user list", users, wrong_kind},
      {"user keys without their values", users, lopsided_user},
      {"a multicluster name without its object", multi, elements({Element::allocate_string("far")})},
      {"statement keys without their values", container, lopsided_strings},
      {"a class whose name is not its key", classes, renamed_class},
      {"a machine group whose name is not its key", groups, renamed_group},
      {"a multicluster whose name is not its key", multi, renamed_partner},
  };
  // Puts class batch and machine group mg1 in place before the rows with renamed objects are read
  // under those keys.
  read(kCluster);
  CvConfig::initialize_default();
  for (const Row& r : rows) EXPECT_EQ(r.reader(r.buffer), 0) << r.what;
  EXPECT_EQ(mclusters.size(), 0) << "a half-read multicluster was kept";
  ASSERT_EQ(strings.statementKeys().size(), 1) << "a failed container changed";
  EXPECT_EQ(strings.statementValues().size(), 1);
  // Passes in two cases: no user carol exists, or she exists without k1. Creating the stanza is
  // allowed; applying a key without its value is not.
  EXPECT_FALSE(Ref<CvConfig>::adopt(CvConfig::find_stanza("carol", CV_UserType), "test").get() &&
               keyword("carol", CV_UserType, "k1") != "(none)")
      << "unpaired keys were applied";
  // The stanzas a renaming object landed in are still found by their keys.
  EXPECT_TRUE(Ref<CvConfig>::adopt(CvConfig::find_stanza("batch", CV_ClassType), "test"));
  // The name inside the object must not have become a second way to find the stanza.
  EXPECT_FALSE(Ref<CvConfig>::adopt(CvConfig::find_stanza("zzz", CV_ClassType), "test"));
  EXPECT_TRUE(Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group("mg1"), "test"));
  EXPECT_FALSE(Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group("mg0"), "test"));
  // The whole application fails on any bad buffer.
  for (int i = 0; i < B::RAW_CONFIG_BUFFER_COUNT; ++i) {
    // A new copy on each pass, so exactly one buffer is bad and the failure can be put down to
    // that buffer.
    std::vector<std::string> b = good;
    b[i].clear();
    EXPECT_EQ(RawConfigReader::apply(b), 0) << "buffer " << i << " empty";
  }
}

TEST_F(RawConfigExchangeTest, TheServicePortIsTheClustersOr9601) {
  // Must come first, while no cluster is set; the loop below installs one.
  EXPECT_EQ(CvConfigOutboundTx::servicePort(), 9601) << "no cluster";
  struct Row {
    int configured;
    int expected;
  } rows[] = {{9777, 9777}, {-1, 9601}, {9601, 9601}};
  // A configured port is used as it stands, 9777 giving 9777, while -1 counts as not configured
  // and gives 9601.
  for (const Row& r : rows) {
    auto c = Ref<CvCluster>(new CvCluster, "test");
    c->set_int(CV_VarConfigServicePort, r.configured);
    CvConfig::set_this_cluster(c.get());
    EXPECT_EQ(CvConfigOutboundTx::servicePort(), r.expected) << r.configured;
  }
  // Takes away the cluster that the last row installed.
  CvConfig::set_this_cluster(nullptr);
}

TEST_F(RawConfigExchangeTest, AServerIsTriedOnceAndRetryLimitTimesMore) {
  HeldPort closed;  // bound, never listening: every try is refused
  ASSERT_GT(closed.port, 0);
  // The first try is not a retry: limits of 0, 2 and 5 give 1, 3 and 6 tries.
  for (int limit : {0, 2, 5}) {
    auto tx = Ref<RawConfigOutboundConfiguratorTx>(new RawConfigOutboundConfiguratorTx({string("127.0.0.1")}),
                                                   "test");
    tx->setRetryLimit(limit);
    // Keeps the pauses between the refused tries short.
    tx->setRetryDelay(1);
    // Selects the only listed server before the run; after it getNextServer() has nothing left to
    // give.
    ASSERT_NE(tx->getFirstServer(), nullptr);
    EXPECT_EQ(tx->runOnServer(closed.port), -1) << limit;
    EXPECT_EQ(tx->getRetryCount(), limit + 1) << limit;
    EXPECT_EQ(tx->getNextServer(), nullptr) << "one server listed";
  }
}

// A configuration service that answers one 79 (or takes one 224) as told.
class FakeConfigService {
 public:
  // What the service sends back. An ack of 0 is followed by the count and the buffers; any other
  // ack ends the answer there. count is what is announced and buffers what is really sent, so 8
  // and 3 make an answer that breaks off.
  struct Answer {
    bool answers = true;
    int ack = 0;
    int count = 8;
    int buffers = 8;  // how many of them are sent
    bool proof = true;  // the answer opens with a master's credential, else with none
  };
  // buffers may be empty only if the answer never gets as far as sending one, since serve() picks
  // them modulo their number.
  FakeConfigService(Answer a, std::vector<std::string> buffers) : a_(a), buffers_(std::move(buffers)) {}
  bool ok() const { return server_.ok(); }
  int port() const { return server_.port(); }
  // Waits for the server to finish before it reads command_, which serve() writes. The result is
  // -1 when no command arrived.
  int command() {
    server_.join();
    return command_;
  }

 private:
  // Handles one connection: it checks the caller's preamble, stores the command and then answers
  // as a_ says. Each early return ends the conversation without the rest of the answer, which the
  // client sees as a failed try.
  void serve(CvSocket* conn) {
    CvStream s(conn);
    if (!answerPreamble(s, *conn)) return;
    if (!s.route(command_) || !s.skiprecord()) return;
    // A command other than RawCfgCmd is only recorded, so a deregistration gets no reply.
    if (command_ != RawCfgCmd || !a_.answers) return;
    s.encode();
    if (a_.proof) {
      if (!writePreamble(s, CV_PROTOCOL_VERSION, "127.0.0.1")) return;
    } else {
      // The record of a proof, its credential left empty.
      int magic = PeerIdentity::kPreambleMagic, version = CV_PROTOCOL_VERSION;
      string host("127.0.0.1"), none;
      if (!s.route(magic) || !s.route(version) || !s.route(host) || !s.route(none) || !s.endofrecord(1)) return;
    }
    if (!s.route(a_.ack)) return;
    // A refusal carries no count, so the client must stop reading after the ack.
    if (a_.ack == 0 && !s.route(a_.count)) return;
    for (int i = 0; a_.ack == 0 && i < a_.buffers; ++i) {
      // Wraps around when more buffers are asked for than exist: with eight stored, the ninth (i =
      // 8) is the first again.
      std::string& b = buffers_[i % buffers_.size()];
      // The datum points into the stored string without a copy; b must stay unchanged until it is
      // routed.
      datum d{b.data(), static_cast<int>(b.size())};
      if (!s.route(d)) return;
    }
    // With fewer buffers than the count the record, and the connection,
    // end early.
    s.endofrecord(1);
  }

  Answer a_;
  std::vector<std::string> buffers_;
  int command_ = -1;
  // Declared last on purpose: serve() uses the members above, so they are initialised before the
  // server and destroyed after it.
  OneConnectionServer server_{[this](CvSocket* conn) { serve(conn); }};
};

// Goes through a file, as the master configuration is read from one. With no hosts the list is
// blank, which stands for no server listed. Each call overwrites the file in dir.
CvMasterConfig servers_at(const std::string& dir, const std::vector<std::string>& hosts) {
  std::string list;
  for (const std::string& h : hosts) list += h + " ";
  std::string file = dir + "/Corva.cfg";
  std::ofstream(file) << "CorvaConfigServers = " << list << "\n";
  CvMasterConfig m;
  m.read(file.c_str());
  return m;
}

// Replaces the local cluster with a new one that has only this port set. The local reference ends
// on return, so the callers rely on set_this_cluster keeping the cluster alive.
void use_port(int port) {
  auto c = Ref<CvCluster>(new CvCluster, "test");
  c->set_int(CV_VarConfigServicePort, port);
  CvConfig::set_this_cluster(c.get());
}

// The message of the CvError the call threw ("" when it threw none).
std::string thrown(const std::function<void()>& call) {
  // CvError is thrown as a pointer, so the catcher owns it: the text is copied out before the
  // delete. Exceptions of other types pass through.
  try {
    call();
  } catch (CvError* e) {
    std::string text = e->message().c_str();
    delete e;
    return text;
  }
  return "";
}

TEST_F(RawConfigExchangeTest, TheExchangeFetchesDecodesOrFailsAsTheServiceAnswers) {
  std::vector<std::string> buffers = served();
  // Drops what served() loaded, so that alice's maxjobs, checked in the first row, can only come
  // from the fetch.
  CvConfig::initialize();
  const std::string no_server = "No Corvane daemon is available on the configuration hosts";
  const std::string not_read = "Failed to read configuration data from raw configuration buffers.";
  // The two messages tell the outcomes apart. An ack of -1 or a count other than 8 ends in this
  // one; an ack of -2, a broken answer or a missing proof fails the server, and as it is the only
  // one listed the fetch ends in no_server.
  struct Row {
    const char* what;
    FakeConfigService::Answer answer;
    std::string error;  // "" for success
  } rows[] = {
      {"eight buffers", {true, 0, 8, 8}, ""},
      {"not on a database", {true, -1, 0, 0}, not_read},
      {"cannot provide the data", {true, -2, 0, 0}, no_server},
      {"a count of 7", {true, 0, 7, 7}, not_read},
      {"a count of 9", {true, 0, 9, 9}, not_read},
      // A broken answer fails the try: the next server would be asked.
      {"the answer breaks off after three buffers", {true, 0, 8, 3}, no_server},
      {"no answer at all", {false, 0, 0, 0}, no_server},
      // Only a master may answer: an answer without its proof is no answer.
      {"eight buffers without a master's credential", {true, 0, 8, 8, false}, no_server},
  };
  for (const Row& r : rows) {
    // A new service for each row, because each one handles a single connection; use_port must
    // follow, as the port differs from service to service.
    FakeConfigService svc(r.answer, buffers);
    ASSERT_TRUE(svc.ok());
    use_port(svc.port());
    CvMasterConfig master = servers_at(dir.path(), {"127.0.0.1"});
    std::string error = thrown([&] { RawConfigExchange::getRawConfigFromServer(master, false); });
    // Checked for failing rows too: it proves that the request reached the service and that the
    // error comes from the answer, not from a failed connection.
    EXPECT_EQ(svc.command(), RawCfgCmd) << r.what;
    if (r.error.empty()) {
      EXPECT_EQ(error, "") << r.what;
      EXPECT_EQ(keyword("alice", CV_UserType, "maxjobs"), "4") << r.what;
    } else {
      // Searches for the text instead of comparing, so the message may carry more around it.
      EXPECT_NE(error.find(r.error), std::string::npos) << r.what << ": " << error;
    }
  }
}

TEST_F(RawConfigExchangeTest, WithNoServerUpNothingIsFetchedOrDeregistered) {
  HeldPort closed;  // bound, never listening: connections are refused
  ASSERT_GT(closed.port, 0);
  struct Row {
    const char* what;
    std::vector<std::string> hosts;
  } rows[] = {{"no server listed", {}}, {"a server that refuses", {"127.0.0.1"}}};
  for (const Row& r : rows) {
    use_port(closed.port);
    CvMasterConfig master = servers_at(dir.path(), r.hosts);
    std::string error = thrown([&] { RawConfigExchange::getRawConfigFromServer(master, false); });
    EXPECT_NE(error.find("No Corvane daemon is available"), std::string::npos) << r.what << ": " << error;
    // Set again so that deregistration does not depend on the cluster the failed fetch left
    // behind.
    use_port(closed.port);
    // The fetch throws when no server can be used, while deregistration reports the same condition
    // by returning -1.
    EXPECT_EQ(RawConfigExchange::deregisterAtServer(master), -1) << r.what;
  }
}

TEST_F(RawConfigExchangeTest, TheNextServerIsTriedWhenOneCannotBeUsed) {
  std::vector<std::string> buffers = served();
  // The first server refuses the connection (the service listens on
  // 127.0.0.1 alone), the second serves.
  FakeConfigService svc({true, 0, 8, 8}, buffers);
  ASSERT_TRUE(svc.ok());
  use_port(svc.port());
  // The order matters: the address that refuses comes first, so success proves that the list was
  // followed to its second entry.
  CvMasterConfig master = servers_at(dir.path(), {"127.0.0.2", "127.0.0.1"});
  std::string error = thrown([&] { RawConfigExchange::getRawConfigFromServer(master, false); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(svc.command(), RawCfgCmd);
}

// A listener that takes connections (the kernel completes them) and never
// answers one: a server that holds a transaction.
struct SilentServer {
  SilentServer(const char* address, int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The steps are chained, so the first failure skips the rest and leaves ok false; the
    // destructor still closes a socket that was made.
    ok = fd >= 0 && inet_pton(AF_INET, address, &a.sin_addr) == 1 &&
         bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
  }
  // Closing resets the connections it held.
  ~SilentServer() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor a second time.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int fd = -1;
  bool ok = false;
};

TEST_F(RawConfigExchangeTest, AServerThatHoldsTheTransactionCostsOnlyItsOwnTry) {
  std::vector<std::string> buffers = served();
  CvConfig::initialize();
  // Created before the silent server, which has to take the same port number on another address:
  // one port setting covers all listed servers.
  FakeConfigService svc({true, 0, 8, 8}, buffers);
  ASSERT_TRUE(svc.ok());
  // Declared outside the block so that it outlives the silent server, whose held connections are
  // reset when the block ends.
  std::string error;
  {
    // The first server holds the fetch past the bound, the second serves.
    SilentServer silent("127.0.0.2", svc.port());
    ASSERT_TRUE(silent.ok);
    // Lowers the limit on one run so that the silent server delays the case only briefly. The
    // setting is shared by later transactions, which is why it is put back after the fetch.
    CvConfigOutboundTx::setRunBound(3000);
    use_port(svc.port());
    CvMasterConfig master = servers_at(dir.path(), {"127.0.0.2", "127.0.0.1"});
    error = thrown([&] { RawConfigExchange::getRawConfigFromServer(master, false); });
    CvConfigOutboundTx::setRunBound(CvConfigOutboundTx::kRunBoundMs);
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(svc.command(), RawCfgCmd);
  EXPECT_EQ(keyword("alice", CV_UserType, "maxjobs"), "4");
}

TEST_F(RawConfigExchangeTest, DeregistrationSendsItsCodeAndEndsTheRecord) {
  // Neither an answer nor buffers are needed, as the service only records the code of a
  // deregistration.
  FakeConfigService svc({false, 0, 0, 0}, {});
  ASSERT_TRUE(svc.ok());
  use_port(svc.port());
  CvMasterConfig master = servers_at(dir.path(), {"127.0.0.1"});
  // Success means that the request was sent: the service closes without a reply and the result is
  // still 0.
  EXPECT_EQ(RawConfigExchange::deregisterAtServer(master), 0);
  EXPECT_EQ(svc.command(), DeregisterHostCmd);
}

TEST_F(RawConfigExchangeTest, TheParentGetsTheCountThenEveryBuffer) {
  // No configuration is read in this case; all eight buffers must be there even so.
  std::vector<std::string> buffers = RawConfigExchange::prepareRawConfigBuffers();
  ASSERT_EQ(buffers.size(), 8u);
  auto* out = new BufferFileDesc;
  {
    CvStream s(out);
    RawConfigExchange::sendRawConfigBuffs(s, buffers);
    std::string bytes = out->bytes();
    // A second stream reads a copy of the written bytes, in the way the parent would.
    CvStream in(new BufferFileDesc(bytes));
    in.decode();
    int count = 0;
    // The count is a record of its own, so the reader has to step to the next record before the
    // first buffer.
    ASSERT_TRUE(in.route(count) && in.skiprecord());
    EXPECT_EQ(count, 8);
    for (int i = 0; i < count; ++i) {
      // Starts afresh on each pass; the memory that route puts in it belongs to the reader, who
      // frees it below.
      datum d;
      ASSERT_TRUE(in.route(d)) << i;
      // The null check matters for an empty buffer, which may arrive without memory.
      EXPECT_EQ(std::string(d.dptr ? d.dptr : "", d.dsize), buffers[i]) << i;
      free(d.dptr);
    }
    int extra = 0;
    EXPECT_FALSE(in.route(extra)) << "the record goes on after the buffers";
  }
}

}  // namespace
