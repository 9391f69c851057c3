// Round trips and hostile input for every command, reply, event and update
// class, driven by one table of filled objects.
#include <gtest/gtest.h>

#include "api/common/tests/Filled.h"
#include "net/Machine.h"
#include "thread/Thread.h"

using namespace wire;

namespace {

// The filled machine replies put a machine into the process's registry;
// the registry lets it go when the tests end.
class RegistryCleanup : public ::testing::Environment {
 public:
  void TearDown() override { Machine::clearRegistry(); }
};
::testing::Environment* const g_registry_cleanup = ::testing::AddGlobalTestEnvironment(new RegistryCleanup);

class WireFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_counted_types();
    base_ = live();
  }
  void TearDown() override { EXPECT_EQ(live(), base_) << "objects leaked or freed twice"; }

  static Context* blank(const Case& c) { return c.blank ? c.blank() : Context::allocate_context(c.code); }

  int base_ = 0;
};

// The framed bytes of a field's fetched value ("" when the object has none).
std::string field_bytes(Context* c, int id) {
  Element* e = c->fetch(id);
  if (!e) return "";
  std::string b = record_of(e);
  release_element(e);
  return b;
}

TEST_F(WireFormsTest, EveryFieldSurvivesMemoryAndSocketPairRoundTrips) {
  for (const Case& c : all_cases()) {
    SCOPED_TRACE(c.name);
    Context* orig = c.filled();
    orig->get_ref(nullptr);
    ASSERT_EQ(orig->sub_type(), c.code);
    std::string bytes = record_of(orig);

    Context* empty = blank(c);
    ASSERT_NE(empty, nullptr);
    empty->get_ref(nullptr);
    for (int id : c.ids) {
      SCOPED_TRACE(id);
      EXPECT_NE(field_bytes(orig, id), field_bytes(empty, id)) << "field left at its construction value";
    }

    Element* got = decode_into(bytes, blank(c));
    ASSERT_NE(got, nullptr);
    auto* ctx = static_cast<Context*>(got);
    ctx->get_ref(nullptr);
    EXPECT_STREQ(ctx->type_name(), orig->type_name());
    EXPECT_EQ(record_of(ctx), bytes);
    for (int id : c.ids) EXPECT_EQ(field_bytes(ctx, id), field_bytes(orig, id)) << id;
    ctx->rel_ref(nullptr);

    if (!c.blank) {
      Element* fresh = decode_fresh(bytes);
      ASSERT_NE(fresh, nullptr) << "the factory does not make this type";
      EXPECT_STREQ(static_cast<Context*>(fresh)->type_name(), orig->type_name());
      EXPECT_EQ(record_of(fresh), bytes);
      release_element(fresh);
    }

    Element* across = through_socketpair(orig, blank(c));
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(record_of(across), bytes);
    release_element(across);

    empty->rel_ref(nullptr);
    orig->rel_ref(nullptr);
  }
}

// Objects that carry object lists, jobs or steps, whose forms follow the
// peer's version.
bool carries_model_objects(int code) {
  switch (code) {
    case CV_QclusterReturnDataType:
    case CV_QmachineReturnDataType:
    case CV_QmachinegroupReturnDataType:
    case CV_QMclusterReturnDataType:
    case CV_QJobReturnDataType:
    case CV_QclassReturnDataType:
    case CV_ResourceManagerAddJobEventType:
    case CV_ResourceManagerAllJobsEventType:
    case CV_ResourceManagerUpdateStepEventType:
      return true;
    default:
      return false;
  }
}

// These objects choose no fields of their own by the peer's version or the
// stream's route flag: a spool record, a history record and a record for an
// old peer all carry the same form.
TEST_F(WireFormsTest, FormIsTheSameForEveryPeerVersionAndRouteFlag) {
  Thread::initialize();
  Machine old_peer("old-peer");
  old_peer.setVersion(99);
  for (const Case& c : all_cases()) {
    if (carries_model_objects(c.code)) continue;
    SCOPED_TRACE(c.name);
    Context* orig = c.filled();
    orig->get_ref(nullptr);
    std::string plain = record_of(orig);
    for (unsigned flag : {0x26000000u, 0x27000000u, 0x21000094u}) {
      std::string flagged = record_by([&](CvStream& s) {
        s.routeFlag(flag);
        Element* e = orig;
        return s.route(e);
      });
      EXPECT_EQ(flagged, plain) << std::hex << flag;
    }
    Thread::getThread()->remoteMachine(&old_peer);
    EXPECT_EQ(record_of(orig), plain);
    Thread::getThread()->remoteMachine(nullptr);
    orig->rel_ref(nullptr);
  }
}

// A reply's object lists travel in the form the peer's version calls for:
// without the Locate value to a peer below 100; the reply still decodes.
TEST_F(WireFormsTest, ReplyListsFollowThePeerVersion) {
  Thread::initialize();
  struct Row {
    int version;
    bool has_locate;
  } rows[] = {{CV_PROTOCOL_VERSION, true}, {100, true}, {99, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    Machine peer("list-peer");
    peer.setVersion(r.version);
    Thread::getThread()->remoteMachine(&peer);
    auto* reply = new QJobReturnData(CMD_FROM_REMOTE_SCHEDD);
    reply->get_ref(nullptr);
    add_to(reply->JobList, job_named("host.5"));
    std::string bytes = record_of(reply);
    EXPECT_EQ(bytes.find(xdr_int(CV_VarContextListLocate)) != std::string::npos, r.has_locate);
    Element* got = decode_into(bytes, new QJobReturnData(CMD_FROM_REMOTE_SCHEDD));
    ASSERT_NE(got, nullptr);
    auto* back = static_cast<QJobReturnData*>(got);
    ASSERT_EQ(back->JobList.size(), 1);
    EXPECT_TRUE(back->JobList.first()->id() == "host.5");
    release_element(got);
    reply->rel_ref(nullptr);
    Thread::getThread()->remoteMachine(nullptr);
  }
}

TEST_F(WireFormsTest, TruncatedRecordsFailWithoutLeaks) {
  for (const Case& c : all_cases()) {
    SCOPED_TRACE(c.name);
    Context* orig = c.filled();
    orig->get_ref(nullptr);
    std::string bytes = record_of(orig);
    orig->rel_ref(nullptr);
    size_t body = bytes.size() - 4;
    for (size_t n = 0; n < body; n += (n + 4 < body ? 4 : 1)) {
      Context* target = c.blank ? c.blank() : nullptr;
      if (target) target->get_ref(nullptr);
      Element* got = decode_into(truncated(bytes, n), target);
      EXPECT_EQ(got, nullptr) << "a record cut after " << n << " bytes decoded";
      if (got && !target) release_element(got);
      if (target) target->rel_ref(nullptr);
      ASSERT_EQ(live(), base_) << "cut after " << n;
    }
  }
}

// A hand-made object record: its type code, the given fields, the end.
template <class F>
std::string object_record(int code, F fields) {
  return record_by([&](CvStream& s) {
    int type = code, end = CV_SpecificationEnd;
    return s.route(type) && fields(s) && s.route(end);
  });
}

int put_object(CvStream& s, int id, Context* c) {
  c->get_ref(nullptr);
  int spec = id;
  Element* e = c;
  int ok = s.route(spec) && s.route(e);
  c->rel_ref(nullptr);
  return ok;
}

TEST_F(WireFormsTest, CorruptFieldsFailWithoutLeaks) {
  struct Corrupt {
    const char* what;
    std::string record;
  };
  std::vector<Corrupt> cases = {
      {"a flag word sent as text",
       object_record(CV_QueryParmsType,
                     [](CvStream& s) { return put_string(s, CV_VarQueryParmsFlag, "4"); })},
      {"an origin outside CmdType",
       object_record(CV_QueryParmsType, [](CvStream& s) { return put_int(s, CV_VarCmdParmsCmdType, 9); })},
      {"remote parameters of another kind", object_record(CV_CancelParmsType,
                                                          [](CvStream& s) {
                                                            return put_string(s, CV_VarCmdParmsName, "x") &&
                                                                   put_object(s, CV_VarCmdParmsRemoteCmdParms,
                                                                              new CvHoldParms(CMD_FROM_USER));
                                                          })},
      {"remote parameters of an unknown type code",
       object_record(
           CV_CkptUpdateType,
           [](CvStream& s) { return put_object(s, CV_VarCkptUpdateRemoteParms, new Fake<4242>("odd")); })},
      {"a hold kind outside CvHoldType",
       object_record(CV_HoldParmsType, [](CvStream& s) { return put_int(s, CV_VarHoldParmsType, 7); })},
      {"a migration kind outside migrate_type",
       object_record(CV_MigrateParmsType,
                     [](CvStream& s) { return put_int(s, CV_VarMigrateParmsMigrateType, 3); })},
      {"a credential field holding a CPU usage",
       object_record(CV_MigrateParmsType,
                     [](CvStream& s) { return put_object(s, CV_VarMigrateParmsCredential, new CpuUsage); })},
      {"CPU usages holding a text", object_record(CV_MigrateParmsType,
                                                  [](CvStream& s) {
                                                    auto* a = new ArrayElement;
                                                    a->append(new CpuUsage);
                                                    a->append(Element::allocate_string("cpu"));
                                                    return put_field(s, CV_VarMigrateParmsCpuUsages, a);
                                                  })},
      {"a modify value that is an object", object_record(CV_ModifyParmsType,
                                                         [](CvStream& s) {
                                                           auto* a = new ArrayElement;
                                                           a->append(Element::allocate_int(1));
                                                           a->append(job_named("j"));
                                                           return put_ints(s, CV_VarModifyParmsTypelist,
                                                                           numbers({1, 2})) &&
                                                                  put_field(s, CV_VarModifyParmsDatalist, a);
                                                         })},
      {"more modify types than values", object_record(CV_ModifyParmsType,
                                                      [](CvStream& s) {
                                                        auto* a = new ArrayElement;
                                                        a->append(Element::allocate_int(1));
                                                        return put_ints(s, CV_VarModifyParmsTypelist,
                                                                        numbers({SYSPRIO, STARTDATE})) &&
                                                               put_field(s, CV_VarModifyParmsDatalist, a);
                                                      })},
      {"a job event carrying a step",
       object_record(CV_ResourceManagerAddJobEventType,
                     [](CvStream& s) { return put_object(s, CV_VarRmObjectEventObject, step_named("s")); })},
      {"a job list holding a machine", object_record(CV_ResourceManagerAllJobsEventType,
                                                     [](CvStream& s) {
                                                       auto* a = new ArrayElement;
                                                       a->append(job_named("j"));
                                                       a->append(new FakeMachine("m"));
                                                       return put_field(s, CV_VarRmObjectListEventObjects, a);
                                                     })},
      {"an event of another type",
       object_record(CV_ResourceManagerMachineDownEventType,
                     [](CvStream& s) { return put_int(s, CV_VarRmEventType, CVR_JOB_MGR_DOWN_EVENT); })},
      {"a usage block of 17 words", object_record(CV_ResourceManagerJobStateChangeEventType,
                                                  [](CvStream& s) {
                                                    auto* a = new ArrayElement;
                                                    for (int i = 0; i < 17; ++i)
                                                      a->append(Element::allocate_int64(i));
                                                    return put_field(s, CV_VarJobStateChangeRmEventUsage, a);
                                                  })},
      {"a reply's update of another kind",
       object_record(CV_CkptReturnDataType,
                     [](CvStream& s) {
                       return put_object(s, CV_VarCkptReturnDataCkptUpdatData, new MigrateUpdateData);
                     })},
  };
  for (const Corrupt& c : cases) {
    SCOPED_TRACE(c.what);
    Element* got = decode_fresh(c.record);
    EXPECT_EQ(got, nullptr);
    if (got) release_element(got);
    EXPECT_EQ(live(), base_);
  }
}

// A control code this build does not name still travels: the receiver
// decides what an unknown code means (the master answers it and logs it as
// unknown), so the decoder keeps any int.
TEST_F(WireFormsTest, ControlCodesBeyondTheNamedOnesAreKept) {
  for (int code : {23, 99, -1, 2147483647}) {
    SCOPED_TRACE(code);
    auto* sent = new CtlParms(CMD_FROM_USER);
    sent->setType(static_cast<CtlType>(code));
    sent->Commandlist.insert(string("small"));
    std::string bytes = record_of(sent);
    release_element(sent);
    Element* got = decode_fresh(bytes);
    ASSERT_NE(got, nullptr);
    auto* parms = dynamic_cast<CtlParms*>(got);
    ASSERT_NE(parms, nullptr);
    EXPECT_EQ(static_cast<int>(parms->getType()), code);
    ASSERT_EQ(parms->Commandlist.size(), 1);
    EXPECT_TRUE(parms->Commandlist[0] == "small");
    EXPECT_EQ(record_of(got), bytes);
    release_element(got);
  }
}

TEST_F(WireFormsTest, UnknownFieldsAreSkipped) {
  std::string record = object_record(CV_HoldParmsType, [](CvStream& s) {
    return put_string(s, 158999, "from a newer peer") && put_object(s, 158998, job_named("later")) &&
           put_string(s, CV_VarHoldParmsMessages, "kept");
  });
  Element* got = decode_fresh(record);
  ASSERT_NE(got, nullptr);
  auto* hold = dynamic_cast<CvHoldParms*>(got);
  ASSERT_NE(hold, nullptr);
  EXPECT_TRUE(hold->Messages == "kept");
  release_element(got);
}

}  // namespace
