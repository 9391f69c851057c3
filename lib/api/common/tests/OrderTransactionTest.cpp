/*
 * Runs outbound order and update transactions against their inbound handlers over a local socket
 * pair, in one thread. executeCommand writes a command number followed by the object; the test
 * reads the number with Pair::number and then lets receiveData fill a fresh object from the same
 * stream, so that order is fixed. Retry behaviour is checked by calling reInit directly with a
 * count of failed tries. Objects start without a reference, so a test takes one with get_ref and
 * destroys the object with rel_ref. The fixture compares the number of live counted objects before
 * and after the test, which turns a forgotten reference into a failure.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "api/common/CkptOrderInboundTransaction.h"
#include "api/common/CkptOrderOutboundTransaction.h"
#include "api/common/CkptUpdateInboundTransaction.h"
#include "api/common/CkptUpdateOutboundTransaction.h"
#include "api/common/MigrateOrderInboundTransaction.h"
#include "api/common/MigrateOrderOutboundTransaction.h"
#include "api/common/MigrateUpdateInboundTransaction.h"
#include "api/common/MigrateUpdateOutboundTransaction.h"
#include "api/common/RemoteCkptUpdateOutboundTransaction.h"
#include "api/common/tests/Filled.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "thread/Thread.h"

using namespace wire;

namespace {

// Counts the callback that tells the parameters their order was given up, so a test can tell a
// single notification from none or several.
class CountingCkptParms : public CkptParms {
 public:
  CountingCkptParms() : CkptParms(CMD_FROM_STARTD) {}
  void ckptOrderFailure() override { ++failures; }
  int failures = 0;
};

// Does for a migration order what CountingCkptParms does for a checkpoint order; the two callbacks
// have different names, hence two classes.
class CountingMigrateParms : public MigrateParms {
 public:
  CountingMigrateParms() : MigrateParms(CMD_FROM_SCHEDD) {}
  void migrateOrderFailure() override { ++failures; }
  int failures = 0;
};

// Supplies an empty do_command, so a test can call receiveData by hand and look at the object
// without the handler acting on it.
template <class Base>
class Handler : public Base {
 public:
  void do_command() override {}
};

// Two ends of a socket pair as transaction streams.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    out = std::make_unique<CvStream>(new FileDesc(sv[0]));
    in = std::make_unique<CvStream>(new FileDesc(sv[1]));
    // Just the reading end gets a direction here; the tests pass the writing end to executeCommand
    // without setting one.
    in->decode();
  }
  // Consumes the command number in front of the object, so call it once and before receiveData. A
  // failed read gives -1.
  int number() {
    int n = -1;
    return in->route(n) ? n : -1;
  }
  std::unique_ptr<CvStream> out, in;
};

class OrderTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A peer that went away must fail a write, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    // The baseline is taken after the counted types are installed, so that TearDown compares like
    // with like and sees just what the test body left behind.
    install_counted_types();
    base_ = live();
  }
  void TearDown() override {
    Thread::loseControl();
    EXPECT_EQ(live(), base_);
  }
  int base_ = 0;
};

TEST_F(OrderTransactionTest, ANewCheckpointOrderStampsAndSealsItsParameters) {
  auto* p = new CountingCkptParms;
  p->Uid = 5;
  p->Name = "bob";
  // The test's own reference keeps p alive after the transaction is gone, which the last count
  // check depends on.
  p->get_ref(nullptr);
  auto* t = new CkptOrderOutboundTransaction(p);
  t->get_ref(nullptr);
  EXPECT_EQ(p->Cmd, 94);
  Vector<unsigned int> want(0, 5);
  // The expected seal is computed from p as the constructor left it, then compared word for word.
  enCryptData(p, want);
  // This must stop the test on a mismatch, because the loop below indexes both vectors up to
  // want's size.
  ASSERT_EQ(p->EncryptionData.size(), want.size());
  // Without this check two empty seals would match and the loop would compare nothing.
  EXPECT_GT(want.size(), 0);
  for (int i = 0; i < want.size(); ++i) EXPECT_EQ(p->EncryptionData[i], want[i]);
  // One reference is the test's and one the transaction's; releasing the transaction brings the
  // count down to 1.
  EXPECT_EQ(p->display_ref(), 2);
  EXPECT_EQ(t->retryLimit(), 3);
  EXPECT_EQ(t->failedTries(), 0);
  EXPECT_EQ(t->flag(), 0);
  t->rel_ref(nullptr);
  EXPECT_EQ(p->display_ref(), 1);
  p->rel_ref(nullptr);
}

// The argument of reInit is the number of failed tries so far. With a limit of 3, the counts 1, 2
// and 3 ask for another try and 4 gives up, which makes one first send plus three repeats.
TEST_F(OrderTransactionTest, AnOrderIsSentAtMostFourTimesBeforeItsFailureHandlingRuns) {
  // The test takes no reference on cp or mp. Each lives as long as its transaction, so the failure
  // counters have to be read before the rel_ref calls at the end.
  auto* cp = new CountingCkptParms;
  auto* ckpt = new CkptOrderOutboundTransaction(cp);
  ckpt->get_ref(nullptr);
  auto* mp = new CountingMigrateParms;
  auto* migrate = new MigrateOrderOutboundTransaction(mp);
  migrate->get_ref(nullptr);
  for (int failed = 1; failed <= 3; ++failed) {
    EXPECT_EQ(ckpt->reInit(failed), OutboundTransAction::RETRY);
    EXPECT_EQ(migrate->reInit(failed), OutboundTransAction::RETRY);
  }
  EXPECT_EQ(cp->failures + mp->failures, 0);
  EXPECT_EQ(ckpt->reInit(4), OutboundTransAction::DEQUEUE);
  EXPECT_EQ(migrate->reInit(4), OutboundTransAction::DEQUEUE);
  EXPECT_EQ(cp->failures, 1);
  EXPECT_EQ(mp->failures, 1);
  ckpt->rel_ref(nullptr);
  migrate->rel_ref(nullptr);
}

TEST_F(OrderTransactionTest, DestroyingAMigrationOrderLeavesParametersWithAnotherHolderAlive) {
  auto* p = new Counted<MigrateParms>(CMD_FROM_SCHEDD);
  p->get_ref(nullptr);
  auto* t = new MigrateOrderOutboundTransaction(p);
  t->get_ref(nullptr);
  EXPECT_EQ(p->Cmd, 238);
  EXPECT_EQ(t->flag(), 1);
  t->rel_ref(nullptr);
  // The one object above the baseline is p, held by the test. Had the transaction destroyed it
  // outright, the count would be back at base_ and the next line would touch freed memory.
  EXPECT_EQ(live(), base_ + 1);
  EXPECT_EQ(p->display_ref(), 1);
  p->rel_ref(nullptr);
}

// The receiver learns who sent an order from the connection, never from the
// order: a requesting host or job manager the sender wrote is not believed.
TEST_F(OrderTransactionTest, OrdersArriveWithTheirSenderTakenFromTheConnection) {
  Machine peer("node-a");
  {
    auto* p = new CkptParms(CMD_FROM_STARTD);
    p->StepId = "host.1.0";
    p->CkptType = CkptParms::CKPT_AND_FLUSH;
    p->requestingMachine = "forged";
    auto* t = new CkptOrderOutboundTransaction(p);
    t->get_ref(nullptr);
    t->origin(CV_XactStartd);
    t->destination(CV_XactSchedd);
    Pair io;
    ASSERT_TRUE(t->executeCommand(io.out.get()));
    EXPECT_EQ(io.out->routeFlag(), 0x4200005eu);
    // The sender can go before anything is read: the record already sits in the socket buffer.
    // This also shows that an order does not wait for an answer, since nobody has written one.
    t->rel_ref(nullptr);
    EXPECT_EQ(io.number(), CkptOrderCmd);
    Handler<CkptOrderInboundTransaction> h;
    h.setStream(io.in.get());
    // The peer has to be set before receiveData, which takes the sender's name from it: "forged"
    // went into the record, "node-a" comes out.
    h.setMachine(&peer);
    // Starts with an origin other than the one sent, so CMD_FROM_STARTD can appear below only if
    // it was received.
    CkptParms got(CMD_FROM_USER);
    ASSERT_EQ(h.receiveData(&got), 0);
    EXPECT_TRUE(got.StepId == "host.1.0");
    EXPECT_EQ(got.cmdType(), CMD_FROM_STARTD) << "the received origin replaces the handler's";
    EXPECT_EQ(got.CkptType, CkptParms::CKPT_AND_FLUSH);
    EXPECT_EQ(got.Cmd, 94);
    EXPECT_TRUE(got.requestingMachine == "node-a");
  }
  {
    auto* p = new MigrateParms(CMD_FROM_SCHEDD);
    p->StepId = "host.2.0";
    // Plays the part that requestingMachine has in the checkpoint order: the receiver must replace
    // it with the peer's name.
    p->jobManagerHost = "forged";
    p->FromList.insert(string("node1"));
    auto* t = new MigrateOrderOutboundTransaction(p);
    t->get_ref(nullptr);
    Pair io;
    ASSERT_TRUE(t->executeCommand(io.out.get()));
    t->rel_ref(nullptr);
    EXPECT_EQ(io.number(), MigrateOrderCmd);
    Handler<MigrateOrderInboundTransaction> h;
    h.setStream(io.in.get());
    h.setMachine(&peer);
    MigrateParms got(CMD_FROM_USER);
    ASSERT_EQ(h.receiveData(&got), 0);
    EXPECT_TRUE(got.StepId == "host.2.0");
    EXPECT_EQ(got.FromList.size(), 1);
    EXPECT_TRUE(got.jobManagerHost == "node-a");
  }
}

// Unlike the order handlers, the update handlers get no machine here and still accept their data.
TEST_F(OrderTransactionTest, UpdatesTravelToTheirHandlers) {
  Machine peer("node-b");
  {
    auto* u = new CkptUpdateData;
    u->StepId = "host.1.0";
    u->Event = CkptUpdateData::CKPT_END;
    auto* t = new CkptUpdateOutboundTransaction(u);
    t->get_ref(nullptr);
    Pair io;
    ASSERT_TRUE(t->executeCommand(io.out.get()));
    t->rel_ref(nullptr);
    EXPECT_EQ(io.number(), CkptUpdateCmd);
    Handler<CkptUpdateInboundTransaction> h;
    h.setStream(io.in.get());
    CkptUpdateData got;
    ASSERT_EQ(h.receiveData(&got), 0);
    EXPECT_EQ(got.Event, CkptUpdateData::CKPT_END);
  }
  {
    auto* u = new MigrateUpdateData;
    u->Event = MigrateUpdateData::MIGRATE_PAUSED;
    auto* t = new MigrateUpdateOutboundTransaction(u);
    t->get_ref(nullptr);
    Pair io;
    ASSERT_TRUE(t->executeCommand(io.out.get()));
    // A count of 1 still asks for a retry, even though the send before it succeeded; reInit goes
    // by the number it is given.
    EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
    t->rel_ref(nullptr);
    EXPECT_EQ(io.number(), MigrateUpdateCmd);
    Handler<MigrateUpdateInboundTransaction> h;
    h.setStream(io.in.get());
    MigrateUpdateData got;
    ASSERT_EQ(h.receiveData(&got), 0);
    EXPECT_EQ(got.Event, MigrateUpdateData::MIGRATE_PAUSED);
  }
}

// executeCommand reads an answer before it returns, and no second thread could supply one. The
// answer is therefore written first and waits in the socket.
TEST_F(OrderTransactionTest, ARemoteCheckpointUpdateWaitsForItsAnswer) {
  auto* u = new CkptUpdateData;
  u->remoteParms(filled_remote());
  auto* t = new RemoteCkptUpdateOutboundTransaction(u);
  t->get_ref(nullptr);
  // The inbound schedd's answer is in the socket before the update goes.
  Pair io;
  // The answer leaves through the receiver's end, so it arrives where executeCommand reads. A
  // duplicated descriptor gives it a stream of its own, and io.in can stay in decoding mode for
  // the update.
  CvStream answer(new FileDesc(dup(io.in->get_fd())));
  answer.encode();
  int one = 1;
  // Ending the record pushes the number out to the socket; left in the stream's buffer, it would
  // never reach the waiting transaction.
  ASSERT_TRUE(answer.route(one) && answer.endofrecord(1));
  ASSERT_TRUE(t->executeCommand(io.out.get()));
  EXPECT_EQ(t->ack(), 1);
  EXPECT_EQ(io.number(), RemoteCkptUpdateCmd);
  CkptUpdateData got;
  // route_decode takes the pointer by name, and pointing it at got makes the decoder fill that
  // object.
  Element* e = &got;
  ASSERT_TRUE(Element::route_decode(*io.in, e));
  ASSERT_NE(got.remoteParms(), nullptr);
  EXPECT_TRUE(got.remoteParms()->RemoteInboundSchedd == "in.west");

  // Without an answer the try fails, and the retry limit ends the tries.
  Pair silent;
  // With the peer closed, the exchange fails instead of waiting for an answer. This is a case
  // where SetUp's ignored SIGPIPE matters.
  silent.in->close();
  EXPECT_FALSE(t->executeCommand(silent.out.get()));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(t->reInit(i), OutboundTransAction::RETRY);
  EXPECT_EQ(t->reInit(4), OutboundTransAction::DEQUEUE);
  t->rel_ref(nullptr);
}

TEST_F(OrderTransactionTest, ReceiveDataRefusesWhatIsNotAWholeObjectOfItsKind) {
  // Takes a reference just for the encoding and drops it again, so the object is destroyed here
  // and only its bytes remain.
  auto bytes_of = [](Context* c) {
    c->get_ref(nullptr);
    std::string b = record_of(c);
    c->rel_ref(nullptr);
    return b;
  };
  // Each row breaks the input differently: a complete object of another class, an order that ends
  // too early, and a record without content.
  struct Row {
    const char* what;
    std::string record;
  } rows[] = {
      {"an update where an order belongs", bytes_of(filled_ckpt_update())},
      {"a cut order", truncated(bytes_of(new CkptParms(CMD_FROM_USER)), 20)},
      {"nothing", truncated(xdr_int(0), 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto s = reader(r.record);
    Handler<CkptOrderInboundTransaction> h;
    h.setStream(s.get());
    // Being counted, the target also lets TearDown notice a failed decode that kept a reference to
    // it.
    auto* p = new Counted<CkptParms>(CMD_FROM_USER);
    p->get_ref(nullptr);
    EXPECT_NE(h.receiveData(p), 0);
    p->rel_ref(nullptr);
  }
  Handler<MigrateOrderInboundTransaction> none;
  MigrateParms m(CMD_FROM_USER);
  EXPECT_NE(none.receiveData(&m), 0) << "a handler without a stream";
}

}  // namespace
