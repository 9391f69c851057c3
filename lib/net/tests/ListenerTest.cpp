#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/CvSocket.h"
#include "net/InetListenInfo.h"
#include "net/Listener.h"
#include "net/UnixListenInfo.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

namespace {

// Serves each connection on a thread of its own: reads one byte and sends
// it back incremented, as a transaction thread would answer.
struct EchoServer {
  std::atomic<int> accepted{0};
  std::atomic<int> served{0};

  static void serve(void* arg1, void* arg2) {
    auto* self = static_cast<EchoServer*>(arg1);
    std::unique_ptr<CvSocket> c(static_cast<CvSocket*>(arg2));
    c->setTimeouts(10000, 10000);
    unsigned char b;
    if (c->read(&b, 1) == 1) {
      b++;
      if (c->write(&b, 1) == 1) self->served++;
    }
  }

  static void handler(CvSocket* c, void* arg) {
    auto* self = static_cast<EchoServer*>(arg);
    self->accepted++;
    ThreadAttrs attrs;
    if (Thread::start(attrs, serve, self, c, 0, "echo") < 0) delete c;
  }
};

void count_and_close(CvSocket* c, void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  delete c;
}

TEST(ListenerTest, RecordsTheServingThread) {
  InetListenInfo info;
  info.setAddress("127.0.0.1");
  ASSERT_EQ(info.open(), 0);
  std::atomic<int> n{0};
  int number = Listener::start(&info, count_and_close, &n, "test listener");
  ASSERT_GE(number, 0);
  CvSocket c(AF_INET, SOCK_STREAM);
  ASSERT_EQ(c.connect("127.0.0.1", info.port(), 30000), 0);
  EXPECT_TRUE(eventually([&] { return n.load() == 1; }, 30000));
  EXPECT_EQ(info.CVthreadId(), number);
  EXPECT_NE(info.threadId(), static_cast<pthread_t>(-1));
  EXPECT_EQ(Listener::stop(&info, 30000), 1);
}

TEST(ListenerTest, RefusesASecondThreadAndAMissingSocket) {
  InetListenInfo info;
  std::atomic<int> n{0};
  EXPECT_LT(Listener::start(&info, count_and_close, &n), 0);
  EXPECT_EQ(errno, EBADF);
  info.setAddress("127.0.0.1");
  ASSERT_EQ(info.open(), 0);
  ASSERT_GE(Listener::start(&info, count_and_close, &n), 0);
  EXPECT_LT(Listener::start(&info, count_and_close, &n), 0);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(Listener::stop(&info, 30000), 1);
}

// A wake-up given right after the start, before the thread may have run,
// still stops it; and a stopped listener can be started again.
TEST(ListenerTest, StopsPromptlyEvenRightAfterStart) {
  UnixListenInfo info;
  char tmpl[] = "/tmp/cvlistener.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/sun";
  info.setPath(path.c_str());
  ASSERT_EQ(info.open(), 0);
  std::atomic<int> n{0};
  for (int round = 0; round < 3; ++round) {
    ASSERT_GE(Listener::start(&info, count_and_close, &n), 0);
    info.deactivate();
    ASSERT_EQ(info.waitTillInactive(30000), 1) << "round " << round;
  }
  ASSERT_GE(Listener::start(&info, count_and_close, &n), 0);
  CvSocket c(AF_UNIX, SOCK_STREAM);
  ASSERT_EQ(c.connectUnix(path.c_str(), 30000), 0);
  EXPECT_TRUE(eventually([&] { return n.load() == 1; }, 30000));
  info.wakeUpListenThread();
  EXPECT_EQ(info.waitTillInactive(30000), 1);
  info.close();
  rmdir(tmpl);
}

TEST(ListenerTest, DestroyingAServedListenerStopsItsThread) {
  std::atomic<int> n{0};
  auto* info = new InetListenInfo;
  info->setAddress("127.0.0.1");
  ASSERT_EQ(info->open(), 0);
  ASSERT_GE(Listener::start(info, count_and_close, &n), 0);
  delete info;  // must not return while the thread still uses it
  SUCCEED();
}

// close() on a listener whose thread is still in its loop stops the thread
// before the socket goes: the thread never reads a deleted socket, and the
// listener is left without one and can be opened and served again.
TEST(ListenerTest, ClosingAServedListenerStopsItsThreadFirst) {
  TempDir dir("cvlistenclose");
  ASSERT_FALSE(dir.path().empty());
  InetListenInfo inet;
  inet.setAddress("127.0.0.1");
  UnixListenInfo unix_info(dir.file("sun").c_str());
  struct Case {
    const char* what;
    ListenInfo* info;
    std::function<int()> open;
    std::function<int(CvSocket&)> connect;
  } cases[] = {
      {"inet", &inet, [&] { return inet.open(); },
       [&](CvSocket& c) { return c.connect("127.0.0.1", inet.port(), 2000); }},
      {"unix", &unix_info, [&] { return unix_info.open(); },
       [&](CvSocket& c) { return c.connectUnix(dir.file("sun").c_str(), 2000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(c.open(), 0);
      std::atomic<int> n{0};
      ASSERT_GE(Listener::start(c.info, count_and_close, &n), 0);
      CvSocket peer(c.info == &inet ? AF_INET : AF_UNIX, SOCK_STREAM);
      ASSERT_EQ(c.connect(peer), 0);
      ASSERT_TRUE(eventually([&] { return n.load() == 1; }, 5000));
      EXPECT_EQ(c.info->close(), 0);
      EXPECT_FALSE(c.info->isActive());
      EXPECT_EQ(c.info->getSocket(), nullptr);
    }
  }
  EXPECT_NE(access(dir.file("sun").c_str(), F_OK), 0) << "the unix listener removed its file";
}

// 200 peers connect at once; every one is accepted and answered.
TEST(ListenerConcurrencyTest, ServesAFloodOfConnections) {
  constexpr int kPeers = 200;
  InetListenInfo info;
  info.setAddress("127.0.0.1");
  ASSERT_EQ(info.open(), 0);
  EchoServer server;
  ASSERT_GE(Listener::start(&info, EchoServer::handler, &server, "flood listener"), 0);

  std::atomic<int> answered{0};
  std::vector<std::thread> peers;
  peers.reserve(kPeers);
  int port = info.port();
  for (int i = 0; i < kPeers; ++i) {
    peers.emplace_back([&, i] {
      CvSocket c(AF_INET, SOCK_STREAM);
      if (c.connect("127.0.0.1", port, 20000) != 0) return;
      c.setTimeouts(20000, 20000);
      unsigned char b = static_cast<unsigned char>(i);
      if (c.write(&b, 1) != 1) return;
      unsigned char r = 0;
      if (c.read(&r, 1) == 1 && r == static_cast<unsigned char>(i + 1)) answered++;
    });
  }
  for (auto& t : peers) t.join();
  EXPECT_EQ(answered.load(), kPeers);
  EXPECT_EQ(server.accepted.load(), kPeers);
  EXPECT_EQ(Listener::stop(&info, 30000), 1);
  // The echo threads finish on their own once they have answered.
  EXPECT_TRUE(eventually([&] { return server.served.load() == kPeers; }, 30000)) << server.served.load();
}

}  // namespace
