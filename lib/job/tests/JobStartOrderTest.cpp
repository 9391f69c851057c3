/*
 * Exercises JobStartOrder and HierJobCmd: how an order holds its job's reference, and what
 * survives encoding and decoding. Orders travel once with a Job and once with only a buffer of
 * bytes, and a hand-written record adds a field after the base ones. The fixture counts live jobs
 * around each test, so a job that is leaked or dropped twice fails in TearDown.
 */
#include <gtest/gtest.h>

#include "job/JobStartOrder.h"
#include "job/tests/JobTestSupport.h"
#include "util/testing/CaptureLog.h"

namespace {

class JobStartOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { jobs_before = jobtest::live_jobs(); }
  void TearDown() override { EXPECT_EQ(jobtest::live_jobs(), jobs_before); }
  jobtest::CountingFactory counting;
  int jobs_before = 0;
};

TEST_F(JobStartOrderTest, SetJobMovesTheReference) {
  Job* a = Job::createNew();
  Job* b = Job::createNew();
  a->get_ref("test");
  b->get_ref("test");
  auto* o = new JobStartOrder(1);
  o->get_ref("test");
  // The counts expected after the call include the test's own reference, so the job held by the
  // order stands at 2 and the other at 1. Setting the same job again must leave it at 2.
  struct Case {
    Job* set;
    int a_refs, b_refs;
  } cases[] = {{a, 2, 1}, {a, 2, 1}, {b, 1, 2}, {nullptr, 1, 1}, {nullptr, 1, 1}, {b, 1, 2}};
  for (const Case& c : cases) {
    o->setJob(c.set);
    EXPECT_EQ(o->getJob(), c.set);
    EXPECT_EQ(a->display_ref(), c.a_refs);
    EXPECT_EQ(b->display_ref(), c.b_refs);
  }
  o->rel_ref("test");  // destroying the order drops its job
  EXPECT_EQ(b->display_ref(), 1);
  a->rel_ref("test");
  b->rel_ref("test");
}

TEST_F(JobStartOrderTest, SetJobTracesItsLabel) {
  // The test takes no reference of its own, so setJob(nullptr) drops the only one and the count
  // reaches 0. j must not be used after that.
  Job* j = Job::createNew();
  j->id(string("h1.1"));
  JobStartOrder o;
  CaptureLog log(D_REFCOUNT);
  o.setJob(j);
  o.setJob(nullptr);
  EXPECT_NE(log.text().find("label void JobStartOrder::setJob(Job*)."), std::string::npos);
  EXPECT_NE(log.text().find("count decremented to 0"), std::string::npos);
}

TEST_F(JobStartOrderTest, TheOldestVersionIsWhatWasStored) {
  JobStartOrder o;
  o.set_oldest_cv_version(219);
  EXPECT_EQ(o.get_oldest_cv_version(), 219);
  HierJobCmd cmd;
  EXPECT_EQ(cmd.get_oldest_cv_version(), 0);
}

TEST_F(JobStartOrderTest, AnOrderCarryingTheJobRoundTrips) {
  auto* o = new JobStartOrder(1);
  o->get_ref("test");
  o->setStepId(string("h1.42.1"));
  o->set_oldest_cv_version(219);
  o->setJob(jobtest::make_job(1, 1, 1));
  o->addErrorMachine("m3", HierarchicalData::HIC_COMM_ERROR);
  std::string bytes = jobtest::encode_framed(o);
  // The first pass decodes the bytes from memory, the second sends the order through a socket
  // pair. Both results must encode to the same bytes.
  for (int pass = 0; pass < 2; ++pass) {
    Element* e = pass == 0 ? jobtest::decode_framed(bytes) : jobtest::socketpair_round_trip(o);
    auto* got = dynamic_cast<JobStartOrder*>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    EXPECT_TRUE(got->getStepId() == "h1.42.1");
    EXPECT_EQ(got->get_oldest_cv_version(), 219);
    ASSERT_NE(got->getJob(), nullptr);
    EXPECT_TRUE(got->getJob()->id() == "h1.42");
    // The one reference is the order's; decoding must not leave another behind, or the job would
    // outlive its order.
    EXPECT_EQ(got->getJob()->display_ref(), 1);
    ASSERT_EQ(got->failMachinesCount(), 1);
    EXPECT_STREQ(got->failMachine(0), "m3");
    EXPECT_EQ(got->failCode(0), HierarchicalData::HIC_COMM_ERROR);
    EXPECT_EQ(jobtest::encode_framed(got), bytes);
    got->rel_ref("test");
  }
  o->rel_ref("test");
}

TEST_F(JobStartOrderTest, AnOrderCarryingTheJobBufferRoundTrips) {
  JobStartOrder o;
  o.setStepId(string("h1.42.0"));
  o.set_oldest_cv_version(CV_PROTOCOL_VERSION);
  // The zero byte and 0xff would show up a buffer that was treated as a C string, which would end
  // before its first byte.
  o.get_job_buffer() = {'\0', 'a', '\xff', 'b', 'c'};
  Element* e = jobtest::decode_framed(jobtest::encode_framed(&o));
  auto* got = dynamic_cast<JobStartOrder*>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->getJob(), nullptr);
  EXPECT_EQ(got->get_job_buffer(), o.get_job_buffer());
  release_element(e);
}

TEST_F(JobStartOrderTest, AScaleAcrossOrdersMapsAreReadPast) {
  JobStartOrder o;
  o.setStepId(string("s"));
  // The order as a scale-across sender writes it: the maps follow the base.
  auto* buf = new BufferFileDesc;
  // The type code and the base fields are written as usual, then the map's identifier, its three
  // bytes and the closing 0 by hand. The decoder has to get past the map to reach the end.
  CvStream s(buf);
  s.encode();
  int type = CV_JobStartOrderType;
  ASSERT_TRUE(s.route(type) && o.encode(s));
  int id = CV_VarJobStartOrderJobMap;
  char map[3] = {1, 2, 3};
  char* p = map;
  int n = 3;
  int end = 0;
  ASSERT_TRUE(s.route(id) && s.route_bytes(p, n) && s.route(end) && s.endofrecord(1));
  Element* e = jobtest::decode_framed(jobtest::defragment(buf->bytes()));
  auto* got = dynamic_cast<JobStartOrder*>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->getStepId() == "s");
  release_element(e);
}

TEST_F(JobStartOrderTest, OtherPayloadsKeepTheirFailureFields) {
  HierJobCmd cmd;
  cmd.stepId(string("h1.1.0"));
  cmd.addErrorMachine("m1", HierarchicalData::HIC_STEP_NOT_FOUND);
  std::string bytes = jobtest::encode_framed(&cmd);
  // The failure report is the first field, under its own identifier.
  ASSERT_GE(bytes.size(), 8u);
  // Joins bytes 4 to 7, which follow the four-byte type code, with the highest byte first: 0, 0,
  // 1, 2 would give 258. The casts keep a byte above 127 from being sign-extended over the others.
  int id = (static_cast<unsigned char>(bytes[4]) << 24) | (static_cast<unsigned char>(bytes[5]) << 16) |
           (static_cast<unsigned char>(bytes[6]) << 8) | static_cast<unsigned char>(bytes[7]);
  EXPECT_EQ(id, CV_VarHierarchicalDataFailedMachines);
}

}  // namespace
