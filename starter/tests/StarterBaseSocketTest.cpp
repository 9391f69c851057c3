// The descriptor-passing socket: a passed descriptor is taken only with a
// passing code and a well-formed message, and goes to the job manager (the
// sshd's request to runSSHD, the others to runSlaveTask with their code);
// anything else is refused and the socket keeps serving. The socket file is
// the product account's alone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/tests/JobTestSupport.h"
#include "net/CvSocket.h"
#include "JobMgr.h"
#include "LockedDispatch.h"
#include "Starter.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

namespace {

struct Case {
  const char* name;
  int code;
  int bytes;      // of the code actually written
  bool good_fd;   // the message carries a descriptor with two zero bytes
  bool bad_data;  // the message's first data byte is not 0
  bool taken;
};

// A job manager that only records what it is handed: which request, and
// whether the descriptor is the passed one (the same pipe). It owns each
// descriptor it is given and closes it, as a manager does.
class HandedMgr : public JobMgr {
 public:
  HandedMgr() : JobMgr(held_job()) { comp_name = "Corva_starter"; }
  int jobType() override { return 0; }
  int runSlaveTask(int fd, int code) override { return take(fd, code); }
  int runSSHD(int fd) override { return take(fd, kSshd); }
  static constexpr int kSshd = -241;  // runSSHD, not runSlaveTask
  ino_t expected = 0;
  int last_code = 0;
  bool same_pipe = false;
  int handed = 0;

 private:
  int take(int fd, int code) {
    struct stat st;
    same_pipe = fstat(fd, &st) == 0 && st.st_ino == expected;
    last_code = code;
    ++handed;
    close(fd);
    return RC_OK;
  }
  static Job* held_job() {
    Job* j = jobtest::make_job(1, 1, 1);
    j->get_ref("test");
    return j;
  }
};

class StarterBaseSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
  void TearDown() override {
    starter.job_mgr = nullptr;
    LockedDispatch::runLocked([&] { mgr.reset(); });
  }
  // Runs one connection through the starter: the peer's side writes what
  // the case says on the other end of a socket pair.
  int serve(const Case& c) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    int code = c.code;
    EXPECT_EQ(write(sv[0], &code, c.bytes), c.bytes);
    if (c.good_fd || c.bad_data) {
      char data[2] = {c.bad_data ? 'x' : '\0', '\0'};
      iovec iov{data, sizeof data};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(cm), &pipe_fds[0], sizeof(int));
      EXPECT_EQ(sendmsg(sv[0], &msg, 0), 2);
    }
    shutdown(sv[0], SHUT_WR);
    struct stat st;
    if (mgr && fstat(pipe_fds[0], &st) == 0) mgr->expected = st.st_ino;
    int got = starter.startBaseUnixConnection(new CvSocket(sv[1]));
    close(sv[0]);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return got;
  }
  Starter starter;
  std::unique_ptr<HandedMgr> mgr;
};

TEST_F(StarterBaseSocketTest, OnlyAPassingCodeWithAWellFormedMessageHandsADescriptorOn) {
  const Case cases[] = {
      {"three bytes of a code", PassOpenSocketCmd, 3, false, false, false},
      {"a code that passes nothing", PingCmd, 4, true, false, false},
      {"a code nobody knows", 12345, 4, true, false, false},
      {"a passing code without a descriptor", SpawnSSHDCmd, 4, false, false, false},
      {"data that is not two zero bytes", SpawnParallelTaskManagerCmd, 4, false, true, false},
      {"pass open socket", PassOpenSocketCmd, 4, true, false, true},
      {"parallel task manager", SpawnParallelTaskManagerCmd, 4, true, false, true},
      {"mpich task", SpawnMpichParallelTaskCmd, 4, true, false, true},
      {"sshd", SpawnSSHDCmd, 4, true, false, true},
  };
  // Without a job manager a taken descriptor is closed; with one, it is
  // the manager's, by its code.
  for (const Case& c : cases) EXPECT_EQ(serve(c) >= 0, c.taken) << c.name;
  mgr = std::make_unique<HandedMgr>();
  starter.job_mgr = mgr.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = mgr->handed;
    mgr->last_code = 0;
    mgr->same_pipe = false;
    EXPECT_EQ(serve(c) >= 0, c.taken);
    EXPECT_EQ(mgr->handed - before, c.taken ? 1 : 0);
    if (!c.taken) continue;
    EXPECT_EQ(mgr->last_code, c.code == SpawnSSHDCmd ? HandedMgr::kSshd : c.code);
    EXPECT_TRUE(mgr->same_pipe);
  }
}

TEST_F(StarterBaseSocketTest, TheSocketKeepsServingAfterBadInputAndIsTheProductAccountsAlone) {
  TempDir dir{"starterpos"};
  string err;
  std::string path = dir.file(".1_pos_sun");
  ASSERT_EQ(starter.openBaseUnixSocket(string(path.c_str()), err), 0) << err.c_str();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  for (int bytes : {3, 4}) {
    auto* c = new CvSocket(AF_UNIX, SOCK_STREAM);
    ASSERT_EQ(c->connectUnix(path.c_str(), 5000), 0);
    int code = PingCmd;
    ASSERT_EQ(write(c->fd(), &code, bytes), bytes);
    delete c;
  }
  // The count goes up after the connection is closed: waited for.
  EXPECT_TRUE(eventually([&] { return starter.baseConnectionsServed() >= 2; }, 20000));
  EXPECT_EQ(starter.baseConnectionsServed(), 2);

  // Someone other than root or the product account who can reach the file
  // still passes nothing: the kernel says who connected.
  const passwd* nobody = getpwnam("nobody");
  if (nobody && geteuid() == 0) {
    chmod(dir.path().c_str(), 0755);
    chmod(path.c_str(), 0666);
    ScopedChild child(fork());
    if (child.get() == 0) {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
      CvSocket c(AF_UNIX, SOCK_STREAM);
      int pipe_fds[2];
      if (c.connectUnix(path.c_str(), 5000) != 0 || pipe(pipe_fds) != 0) _exit(3);
      c.sendFd(pipe_fds[0], PassOpenSocketCmd);
      char b;
      _exit(read(c.fd(), &b, 1) <= 0 ? 0 : 4);  // closed without a word
    }
    int st = 0;
    ASSERT_TRUE(child.wait(&st, 20000));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(eventually([&] { return starter.baseConnectionsServed() >= 3; }, 20000));
    EXPECT_EQ(starter.baseConnectionsServed(), 3);
    // Set before the count went up, on the serving thread.
    EXPECT_EQ(starter.lastBaseRefusal(), 1);
  }
  starter.base_listen_info.close();
}

}  // namespace
