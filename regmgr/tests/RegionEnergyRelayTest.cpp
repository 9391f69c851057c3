// The energy relay's state as downloads come and go, what an execution
// daemon is answered from it, and what a download makes of each kind of
// answer the resource manager may give, read off a stream in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "RegionEnergyRelay.h"
#include "job/CvCoEfficients.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

Ref<CvCoEfficients> a_set(double a0) {
  Ref<CvCoEfficients> set(new CvCoEfficients, "test");
  set->add(1200000, {a0, 2.0, 3.0, 4.0, 5.0, 6.0});
  set->add(2400000, {0.5, 0.25, 0.125, 1.0, 1.5, 2.0});
  return set;
}

// What an execution daemon reads: the answer and, after a 1, the set;
// -1000 when the answer does not decode as one int (and a set after 1)
// ending its record.
int answer_read(RegionEnergyRelay& relay, Ref<CvCoEfficients>* set = nullptr) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  int answer = -2;
  if (!relay.writeAnswer(s, "test", answer) || !s.endofrecord(1)) return -1000;
  CvStream in(new BufferFileDesc(out->bytes()));
  in.decode();
  int got = -1000;
  if (!in.route(got) || got != answer) return -1000;
  if (got == 1) {
    Ref<CvCoEfficients> read(new CvCoEfficients, "test");
    if (!in.route(static_cast<Element&>(*read))) return -1000;
    if (set) *set = read;
  }
  return in.skiprecord() ? got : -1000;
}

// The resource manager's side of a connection: what is read comes from its
// answer, what is written is kept as what it was sent.
class Conversation : public FileDesc {
 public:
  explicit Conversation(std::string answer) : FileDesc(-1), answer_(std::move(answer)) {}
  ssize_t read(void* buf, size_t n) override {
    n = std::min(n, answer_.size() - at_);
    memcpy(buf, answer_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void* buf, size_t n) override {
    sent.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  std::string sent;

 private:
  std::string answer_;
  size_t at_ = 0;
};

class RegionEnergyRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
};

}  // namespace

TEST_F(RegionEnergyRelayTest, StateAndAnswerFollowTheDownloads) {
  // S: a download starts; E: one ends; C: a set arrives; D: disabled.
  struct Case {
    const char* events;
    int has_data;
    bool preparing;
    int answer;
    bool set_held;
  } cases[] = {
      {"", -1, false, -1, false},
      {"S", -1, true, -1, false},
      {"SCE", 1, false, 1, true},
      {"SDE", 0, false, 0, false},
      {"SE", -1, false, -1, false},
      // A set is handed out while a newer download is under way.
      {"SCES", 1, true, 1, true},
      // Disabled after a set: 0, though the old set is kept.
      {"SCESDE", 0, false, 0, true},
      // A failed download keeps what an earlier one brought.
      {"SCESE", 1, false, 1, true},
      {"SDESE", 0, false, 0, false},
      // Two downloads: under way until both have ended.
      {"SSE", -1, true, -1, false},
      {"SSEE", -1, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    Ref<RegionEnergyRelay> r(new RegionEnergyRelay, "test");
    for (const char* e = c.events; *e; ++e) {
      if (*e == 'S') r->downloadStarted();
      if (*e == 'E') r->downloadEnded();
      if (*e == 'C') r->coefficientsReceived(a_set(1.0));
      if (*e == 'D') r->energyDisabled();
    }
    EXPECT_EQ(r->hasData(), c.has_data);
    EXPECT_EQ(r->prepareEnergyData(), c.preparing);
    EXPECT_EQ(static_cast<bool>(r->engCoeff()), c.set_held);
    CaptureLog log(D_FULLDEBUG);
    Ref<CvCoEfficients> set;
    EXPECT_EQ(answer_read(*r, &set), c.answer);
    if (c.answer == 1) {
      ASSERT_TRUE(set);
      EXPECT_TRUE(set->matches(*a_set(1.0), true));
    }
    bool try_later =
        log.text().find("The regmgr is downloading coefficients, try later.") != std::string::npos;
    EXPECT_EQ(try_later, c.answer == -1 && c.preparing);
  }
}

TEST_F(RegionEnergyRelayTest, OnlyAManagerOfTheEnergyVersionServesTheDownload) {
  EXPECT_FALSE(RegionEnergyRelay::servesDownload(-1));
  EXPECT_FALSE(RegionEnergyRelay::servesDownload(CV_VERSION_ENERGY - 1));
  EXPECT_TRUE(RegionEnergyRelay::servesDownload(CV_VERSION_ENERGY));
  EXPECT_TRUE(RegionEnergyRelay::servesDownload(CV_VERSION_ENERGY + 1));
}

TEST_F(RegionEnergyRelayTest, ADownloadTakesWhatTheAnswerSaysAndEndsWhateverItSays) {
  // The resource manager's answer record as it would come.
  auto record = [](int flag, bool with_set, bool junk) {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    s.route(flag);
    if (with_set) {
      Ref<CvCoEfficients> set = a_set(9.0);
      Element* e = set.get();
      s.route(e);
    }
    if (junk) {
      int j = 99999;
      s.route(j);
    }
    s.endofrecord(1);
    return out->bytes();
  };
  struct Case {
    const char* what;
    std::string answer;
    int has_data;  // after a first download brought a set (a0 1.0)
    double a0;     // the set held afterwards
  } cases[] = {
      {"1 with a set", record(1, true, false), 1, 9.0},
      {"0", record(0, false, false), 0, 1.0},
      {"1 without a set", record(1, false, false), 1, 1.0},
      {"1 with something else", record(1, false, true), 1, 1.0},
      {"another flag", record(7, true, false), 1, 1.0},
      {"no answer", "", 1, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<RegionEnergyRelay> r(new RegionEnergyRelay, "test");
    r->coefficientsReceived(a_set(1.0));
    {
      Ref<OutboundTransAction> t(new GetEnergyCoefficientsOutboundTransaction(r), "test");
      EXPECT_TRUE(r->prepareEnergyData());
      auto* peer = new Conversation(c.answer);
      CvStream s(peer);
      t->executeCommand(&s);
      // The request: the number alone in one record.
      EXPECT_EQ(peer->sent, std::string("\x80\0\0\x04\0\0\0\xf9", 8));
    }
    EXPECT_FALSE(r->prepareEnergyData()) << "nothing is under way once the download is gone";
    EXPECT_EQ(r->hasData(), c.has_data);
    ASSERT_TRUE(r->engCoeff());
    EXPECT_EQ(r->engCoeff()->a.at(0), c.a0);
  }
}
