// Corva_configurator as the daemons and the control command run it: its
// command line and exit codes, the segment it writes and keeps, the key it
// moves to, the stanzas it prints, the master it signals and the segments it
// removes. Every case runs as root in an IPC namespace of its own (skipped
// otherwise), so no other segment of the machine is seen or touched; the
// master of the update cases is a stand-in program whose executable the
// configuration names (BIN), with decoys of the same name beside it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "config/RawConfigReader.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "dbconfig/CvConfigDB.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "tests/system/common/RunAsUser.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/ShmLimit.h"
#include "util/testing/TempDir.h"

namespace {

constexpr int kRunMs = 60000;
constexpr key_t kKey = 1129730001;
constexpr uid_t kNobody = 65534;

struct Ran {
  int code = -1;    // -1: did not end in time or by itself
  std::string out;  // standard output and error
};

class ConfiguratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the configurator runs as root";
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of our own: " << strerror(errno);
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    master_file = dir.file("Corva.cfg");
    cluster_file = dir.file("cluster.cfg");
    write_master("CorvaConfigShmKey = " + std::to_string(kKey) + "\n");
    write_cluster("");
  }

  void write_master(const std::string& extra) {
    write_file(master_file, "CorvaUserid = root\nCorvaConfig = " + cluster_file + "\n" + extra);
  }
  void write_cluster(const std::string& extra, const std::string& admins = "root") {
    write_file(cluster_file, "CORVA_ADMIN = " + admins + "\nBIN = " + dir.file("bin") +
                                 "\n[class default]\n[class small]\n[user default]\n[user alice]\n"
                                 "default_class = small\n[user bob]\n" +
                                 extra);
  }

  // Runs the configurator with args under the test's master file.
  // With errors_apart, standard error goes to the file "errors" instead.
  Ran run(const std::vector<std::string>& args, bool errors_apart = false) {
    // The database location file of the test (there is none): the
    // machine's own is never read.
    std::vector<std::string> env{"CORVA_CONFIG=" + master_file, "CORVA_CFGLOC=" + dir.file("cfgloc")};
    // The SQLite ODBC driver keeps allocations of its own, which it leaves
    // behind when the program's connection pool unloads it at the end: in a
    // leak-checking build they are the driver's, not the program's.
    if (sqlite_driver) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return run_program(CVR_CONFIGURATOR_BIN, args, errors_apart, env, nullptr);
  }
  // Runs cvrconfig with args under the test's master file.
  Ran cvrconfig(const std::vector<std::string>& args) {
    return run_program(
        CVR_CVRCONFIG_BIN, args, false,
        {"CORVA_CONFIG=" + master_file, "CORVA_CFGLOC=" + dir.file("cfgloc"), "ASAN_OPTIONS=detect_leaks=0"},
        nullptr);
  }
  // Points the master file at dsn (keeping the cluster file and the key)
  // and stores the cluster file there with cvrconfig -i, which comments
  // the cluster file out of the master file.
  void initialise_database(const std::string& dsn) {
    write_master("CorvaDB = " + dsn + "\nCorvaConfigShmKey = " + std::to_string(kKey) + "\n");
    Ran r = cvrconfig({"-i", "-q", "-f", cluster_file});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_NE(read_file(master_file).find("#CorvaConfig = "), std::string::npos) << read_file(master_file);
  }
  bool sqlite_driver = false;  // the runs reach the SQLite ODBC driver
  // Runs program; in_child (when set) runs in the child before the exec and
  // ends it with its nonzero answer.
  Ran run_program(const char* program, const std::vector<std::string>& args, bool errors_apart,
                  const std::vector<std::string>& env_given, const std::function<int()>& in_child) {
    Ran r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    fflush(nullptr);
    ScopedChild child(fork());
    if (child.get() == 0) {
      dup2(out[1], 1);
      if (errors_apart) {
        int fd = open(dir.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
      } else {
        dup2(out[1], 2);
      }
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      std::vector<std::string> env{"PATH=/usr/bin:/bin"};
      // The test's own ODBC set-up, when it made one.
      for (const char* name : {"ODBCSYSINI", "ODBCINI"})
        if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
      for (const std::string& e : env_given) env.push_back(e);
      if (in_child)
        if (int rc = in_child()) _exit(rc);
      std::vector<char*> argv{const_cast<char*>(program)}, envp;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (std::string& e : env) envp.push_back(&e[0]);
      envp.push_back(nullptr);
      execve(program, argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
    char buf[4096];
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (child.wait(&status, 5000) && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
  }

  struct Seg {
    bool present = false;
    int shmid = -1;
    int mode = -1;
    int sem_mode = -1;
    time_t ctime = 0;
    uint64_t sequence = 0;
  };
  static Seg segment(key_t key) {
    Seg s;
    s.shmid = shmget(key, 0, 0);
    if (s.shmid < 0) return s;
    shmid_ds st;
    if (shmctl(s.shmid, IPC_STAT, &st) != 0) return s;
    s.present = true;
    s.mode = st.shm_perm.mode & 0777;
    s.ctime = st.shm_ctime;
    void* p = shmat(s.shmid, nullptr, SHM_RDONLY);
    if (p != reinterpret_cast<void*>(-1)) {
      // The sequence word of the layout (offset 24).
      memcpy(&s.sequence, static_cast<char*>(p) + 24, sizeof s.sequence);
      shmdt(p);
    }
    int sem = semget(key, 0, 0);
    if (sem >= 0) {
      semid_ds ss;
      union {
        int val;
        semid_ds* buf;
      } arg;
      arg.buf = &ss;
      if (semctl(sem, 0, IPC_STAT, arg) == 0) s.sem_mode = ss.sem_perm.mode & 0777;
    }
    return s;
  }
  // The buffer of kind in the segment of key (empty when none).
  static std::string buffer(key_t key, int kind) {
    std::string out;
    try {
      CvShmConfig r(key, CvShmConfig::SHM_READ, 0, 0);
      r.attachShm();
      r.readBuffer(kind, out);
    } catch (CvError* e) {
      delete e;
    }
    return out;
  }
  // A segment that is no configuration segment: size bytes of 0x5a.
  static int foreign_segment(key_t key, size_t size = 4096) {
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) return -1;
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) return -1;
    memset(p, 0x5a, size);
    shmdt(p);
    return id;
  }
  static bool foreign_intact(int id, size_t size = 4096) {
    void* p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void*>(-1)) return false;
    bool same = true;
    for (size_t i = 0; i < size; ++i) same = same && static_cast<unsigned char*>(p)[i] == 0x5a;
    shmdt(p);
    return same;
  }

  // A process of a copy of sleep at path, run as uid; reaped by the holder.
  pid_t start_sleeper(const std::string& path, uid_t uid) {
    std::string copy = read_file("/bin/sleep");
    if (access(path.c_str(), X_OK) != 0) {
      write_file(path, copy);
      if (chmod(path.c_str(), 0755) != 0) return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      execl(path.c_str(), "Corva_master", "300", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Running the program, not still the test's copy after the fork.
    std::string want = path;
    for (int i = 0; i < 2000; ++i) {
      char buf[4096];
      ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
      if (n > 0 && std::string(buf, static_cast<size_t>(n)) == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }

  // The segments (or semaphore sets) of the test's IPC namespace.
  static int read_sysv_count(const char* list = "/proc/sysvipc/shm") {
    std::istringstream in(read_file(list));
    std::string line;
    int n = -1;  // the heading
    while (std::getline(in, line)) ++n;
    return n;
  }

  // in_etc (when set) changes the namespace's /etc further before the run.
  Ran run_setuid_copy(const std::vector<std::string>& args, const std::string& master_text,
                      const std::vector<std::string>& env, const std::function<void()>& in_etc = nullptr);

  TempDir dir{"cfgtor"};
  std::string master_file, cluster_file;
};

TEST_F(ConfiguratorTest, CommandLineOutcomesAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> printed;
  };
  const std::string usage =
      "Usage: Corva_configurator [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n"
      "This binary should only ever be invoked from a Corvane process. \n";
  const Case cases[] = {
      {{"-x"}, 2, {std::string(CVR_CONFIGURATOR_BIN) + " -x \n", usage}},
      {{"-u"}, 2, {usage}},
      {{"-v"}, 0, {"Corva_configurator "}},
      // The version line comes before any job: no segment goes.
      {{"-u", "stop", "-v"}, 0, {"Corva_configurator "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Ran r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const std::string& p : c.printed) EXPECT_NE(r.out.find(p), std::string::npos) << r.out;
  }
  std::string version = run({"-v"}).out;
  ASSERT_GT(version.size(), 6u);
  EXPECT_EQ(version.substr(version.size() - 6), "  230\n") << version;

  // The version line ends the run before its job: with no master the
  // published segment stays, and a running master is not signalled.
  ASSERT_EQ(run({}).code, 0);
  for (bool with_master : {false, true}) {
    SCOPED_TRACE(with_master ? "master running" : "no master");
    ScopedChild running(with_master ? start_sleeper(dir.file("bin/Corva_master"), 0) : -1);
    if (with_master) {
      ASSERT_GT(running.get(), 0);
    }
    Ran r = run({"-u", "stop", "-v"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Corva_configurator "), std::string::npos) << r.out;
    EXPECT_EQ(segment(kKey).mode, 0744);
    int status = 0;
    if (with_master) {
      EXPECT_FALSE(running.wait(&status, 1000)) << "the master was signalled";
    }
  }

  // A user who cannot become root changes nothing.
  std::string printed;
  int code = run_as_user(kNobody, kNobody, "/", CVR_CONFIGURATOR_BIN, {"-d"}, {{"CORVA_CONFIG", master_file}},
                         printed);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(printed,
            "The Corva_configurator binary must be owned by root and have its set-user-id bit set.\n");
}

TEST_F(ConfiguratorTest, FirstRunPublishesSecondKeepsAChangedFileRewrites) {
  Ran first = run({});
  ASSERT_EQ(first.code, 0) << first.out;
  Seg a = segment(kKey);
  ASSERT_TRUE(a.present);
  EXPECT_EQ(a.mode, 0744);
  EXPECT_EQ(a.sem_mode, 0744);
  EXPECT_EQ(a.sequence % 2, 0u);
  EXPECT_NE(buffer(kKey, CV_ClassType).find("small"), std::string::npos);

  // Unchanged: the same segment, not written again (-p reads and refines
  // without writing either).
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-p"}}) {
    Ran again = run(args);
    ASSERT_EQ(again.code, 0) << again.out;
    Seg b = segment(kKey);
    EXPECT_EQ(b.shmid, a.shmid);
    EXPECT_EQ(b.ctime, a.ctime);
    EXPECT_EQ(b.sequence, a.sequence);
  }

  // A changed configuration file is written again in place.
  write_cluster("[class large]\n");
  Ran changed = run({});
  ASSERT_EQ(changed.code, 0) << changed.out;
  Seg c = segment(kKey);
  EXPECT_EQ(c.shmid, a.shmid);
  EXPECT_EQ(c.mode, 0744);
  EXPECT_EQ(c.sequence, a.sequence + 2);
  EXPECT_NE(buffer(kKey, CV_ClassType).find("large"), std::string::npos);

  // A broken file: explained, exit 8, the published segment stays as it was.
  const std::string good = read_file(cluster_file);
  const int broken_line = static_cast<int>(std::count(good.begin(), good.end(), '\n')) + 1;
  write_file(cluster_file, good + "this is no keyword line\n");
  Ran broken = run({});
  EXPECT_EQ(broken.code, 8) << broken.out;
  EXPECT_NE(
      broken.out.find(cluster_file + ", line " + std::to_string(broken_line) + ": expected \"key = value\""),
      std::string::npos)
      << broken.out;
  Seg d = segment(kKey);
  EXPECT_EQ(d.shmid, c.shmid);
  EXPECT_EQ(d.mode, 0744);
  EXPECT_EQ(d.sequence, c.sequence);
  EXPECT_NE(buffer(kKey, CV_ClassType).find("large"), std::string::npos) << "the configuration before it";
}

TEST_F(ConfiguratorTest, ForeignSegmentOnTheKeyMovesToTheNextKeySavedInTheMasterFile) {
  // The key line stands last without a newline, after a comment naming it.
  write_file(master_file, "#CorvaConfigShmKey was 7\nCorvaUserid = root\nCorvaConfig = " + cluster_file +
                              "\nCorvaConfigShmKey = " + std::to_string(kKey));
  int foreign = foreign_segment(kKey);
  ASSERT_GE(foreign, 0);
  key_t next = ftok(master_file.c_str(), 2);
  ASSERT_NE(next, -1);

  Ran r = run({});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(master_file),
            "#CorvaConfigShmKey was 7\nCorvaUserid = root\nCorvaConfig = " + cluster_file +
                "\nCorvaConfigShmKey = " + std::to_string(next) + "\n");
  Seg s = segment(next);
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.mode, 0744);
  EXPECT_TRUE(foreign_intact(foreign));
  EXPECT_LT(semget(kKey, 0, 0), 0) << "a semaphore was made on the foreign key";

  // The next run uses the saved key and finds its segment current.
  Ran again = run({});
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(segment(next).sequence, s.sequence);
}

// What another user made on the key, as that user: a segment whose header
// looks like a configuration segment's (mode 0666) and a semaphore set;
// 0, or the failing step. Run in a child, in the test's IPC namespace.
int made_as_nobody(key_t key, bool segment, bool semaphore) {
  fflush(nullptr);
  ScopedChild child(fork());
  if (child.get() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    if (semaphore && semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) < 0) _exit(2);
    if (segment) {
      int id = shmget(key, CvShmConfig::kDefaultSize, IPC_CREAT | IPC_EXCL | 0666);
      if (id < 0) _exit(3);
      void* p = shmat(id, nullptr, 0);
      if (p == reinterpret_cast<void*>(-1)) _exit(4);
      CvShmConfig::Header h{};
      h.magic = CvShmConfig::kMagic;
      h.layout = CvShmConfig::kLayout;
      h.header_size = sizeof h;
      h.buffer_count = CvShmConfig::kBufferCount;
      h.segment_size = CvShmConfig::kDefaultSize;
      memcpy(p, &h, sizeof h);
      shmdt(p);
    }
    _exit(0);
  }
  return child.exit_code(10000);
}

// A segment and a semaphore set on the key that another user made are
// never written, locked, changed or removed, however valid they look: the
// configurator moves to the next key, and the delete job leaves them.
TEST_F(ConfiguratorTest, AnotherUsersSegmentOrSemaphoreOnTheKeyIsNeverTakenOver) {
  struct Case {
    const char* what;
    bool segment, semaphore;
  };
  const Case cases[] = {{"segment and semaphore", true, true},
                        {"segment alone", true, false},
                        {"semaphore alone", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_master("CorvaConfigShmKey = " + std::to_string(kKey) + "\n");
    const key_t next = ftok(master_file.c_str(), 2);
    ASSERT_NE(next, -1);
    ASSERT_EQ(made_as_nobody(kKey, c.segment, c.semaphore), 0);
    const int shm_before = shmget(kKey, 0, 0), sem_before = semget(kKey, 0, 0);
    auto untouched = [&] {
      EXPECT_EQ(shmget(kKey, 0, 0), shm_before);
      EXPECT_EQ(semget(kKey, 0, 0), sem_before);
      if (c.segment) {
        shmid_ds st;
        ASSERT_EQ(shmctl(shm_before, IPC_STAT, &st), 0);
        EXPECT_EQ(st.shm_perm.mode & 0777, 0666);
        void* p = shmat(shm_before, nullptr, SHM_RDONLY);
        ASSERT_NE(p, reinterpret_cast<void*>(-1));
        CvShmConfig::Header h;
        memcpy(&h, p, sizeof h);
        shmdt(p);
        EXPECT_EQ(h.sequence, 0u) << "written into";
        EXPECT_EQ(h.data_size, 0u) << "written into";
      }
      if (c.semaphore) {
        semid_ds ss;
        union {
          int val;
          semid_ds* buf;
        } arg;
        arg.buf = &ss;
        ASSERT_EQ(semctl(sem_before, 0, IPC_STAT, arg), 0);
        EXPECT_EQ(ss.sem_perm.mode & 0777, 0666);
        EXPECT_EQ(ss.sem_otime, 0) << "locked";
      }
    };

    Ran r = run({});
    ASSERT_EQ(r.code, 0) << r.out;
    untouched();
    EXPECT_NE(read_file(master_file).find("CorvaConfigShmKey = " + std::to_string(next) + "\n"),
              std::string::npos)
        << read_file(master_file);
    EXPECT_EQ(segment(next).mode, 0744);

    // The delete job removes the configurator's own segment only.
    Ran d = run({"-d"});
    EXPECT_EQ(d.code, 0) << d.out;
    EXPECT_NE(d.out.find("cvctl: 1 Corvane configuration semaphores and 1 Corvane shared memory segments"),
              std::string::npos)
        << d.out;
    untouched();
    EXPECT_FALSE(segment(next).present);

    if (shm_before >= 0) shmctl(shm_before, IPC_RMID, nullptr);
    if (sem_before >= 0) semctl(sem_before, 0, IPC_RMID);
  }
}

TEST_F(ConfiguratorTest, KeysTakenUpToTheLastTryEndTheRunWithoutAKeyLine) {
  // The configured key and every key of tries 2 to 255 are taken.
  std::vector<int> foreign{foreign_segment(kKey)};
  for (int t = 2; t <= 255; ++t) foreign.push_back(foreign_segment(ftok(master_file.c_str(), t)));
  for (int id : foreign) ASSERT_GE(id, 0);
  const std::string master_before = read_file(master_file);
  Ran r = run({});
  EXPECT_EQ(r.code, 8) << r.out;
  EXPECT_NE(r.out.find("Reach the max retry count of generate shm key!"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(master_file), master_before);
  EXPECT_EQ(read_sysv_count(), static_cast<int>(foreign.size())) << "a segment was made";
  EXPECT_EQ(read_sysv_count("/proc/sysvipc/sem"), 0) << "a semaphore was left on a foreign key";
}

TEST_F(ConfiguratorTest, WritersStartedTogetherShareOneSegmentAndKeepTheKey) {
  const std::string master_before = read_file(master_file);
  constexpr int kWriters = 6;
  std::vector<std::unique_ptr<ScopedChild>> writers;
  fflush(nullptr);
  for (int i = 0; i < kWriters; ++i) {
    std::string out = dir.file("out." + std::to_string(i));
    std::string env_config = "CORVA_CONFIG=" + master_file;
    char* argv[] = {const_cast<char*>(CVR_CONFIGURATOR_BIN), nullptr};
    char* envp[] = {&env_config[0], nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execve(CVR_CONFIGURATOR_BIN, argv, envp);
      _exit(127);
    }
    writers.push_back(std::make_unique<ScopedChild>(pid));
  }
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(writers[i]->exit_code(kRunMs), 0) << read_file(dir.file("out." + std::to_string(i)));
  }
  EXPECT_EQ(segment(kKey).mode, 0744);
  EXPECT_EQ(read_file(master_file), master_before) << "a writer moved to another key";
  EXPECT_EQ(read_sysv_count(), 1);
}

TEST_F(ConfiguratorTest, DisplayOfUserStanzasPrintsEveryOneAndPublishesNothing) {
  Ran r = run({"-D", "user"});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* name : {"default\n", "alice\n", "bob\n"})
    EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("default_class = small"), std::string::npos) << r.out;
  // Made for the run, never published.
  EXPECT_EQ(segment(kKey).mode, 0700);

  // A published segment is not written either, current or not: the
  // stanzas are read and printed, the default one too.
  ASSERT_EQ(run({}).code, 0);
  const Seg published = segment(kKey);
  ASSERT_EQ(published.mode, 0744);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the file changed" : "current");
    if (changed) write_cluster("[user carol]\n");
    Ran shown = run({"-D", "user"});
    ASSERT_EQ(shown.code, 0) << shown.out;
    EXPECT_NE(shown.out.find("default\n"), std::string::npos) << shown.out;
    if (changed) {
      EXPECT_NE(shown.out.find("carol\n"), std::string::npos) << shown.out;
    }
    Seg now = segment(kKey);
    EXPECT_EQ(now.shmid, published.shmid);
    EXPECT_EQ(now.ctime, published.ctime);
    EXPECT_EQ(now.sequence, published.sequence);
    EXPECT_EQ(now.mode, 0744);
  }
}

// On a current segment -p still reads the configuration (a plain run does
// not): a file broken behind a stamp that did not change shows which.
TEST_F(ConfiguratorTest, RefineOnACurrentSegmentReadsTheSourceAndWritesNothing) {
  ASSERT_EQ(run({}).code, 0);
  const Seg published = segment(kKey);
  struct stat st {};
  ASSERT_EQ(stat(cluster_file.c_str(), &st), 0);
  // The same size, in place (the same inode), with the change time set back.
  std::string text = read_file(cluster_file);
  const std::string broken = "[class small";
  const size_t at = text.find("[class small]");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, broken.size() + 1, broken + " ");
  {
    int fd = open(cluster_file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, cluster_file.c_str(), times, 0), 0);

  Ran plain = run({});
  EXPECT_EQ(plain.code, 0) << plain.out;
  Ran refine = run({"-p"});
  EXPECT_EQ(refine.code, 8) << refine.out;
  EXPECT_NE(refine.out.find("unterminated stanza header"), std::string::npos) << refine.out;
  Seg now = segment(kKey);
  EXPECT_EQ(now.shmid, published.shmid);
  EXPECT_EQ(now.ctime, published.ctime);
  EXPECT_EQ(now.sequence, published.sequence);
  EXPECT_EQ(now.mode, 0744);
}

TEST_F(ConfiguratorTest, DatabaseSourceWithoutAPoolEndsWithOne) {
  sqlite_driver = true;
  // A segment published from files, which the delete job reads back first.
  ASSERT_EQ(run({}).code, 0);
  write_master("CorvaDB = no_such_data_source\nCorvaConfigShmKey = " + std::to_string(kKey) + "\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-d"}}) {
    SCOPED_TRACE(args.empty() ? "refresh" : "delete");
    Ran r = run(args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot open a connection to the configuration database no_such_data_source"),
              std::string::npos)
        << r.out;
    // Neither rewritten nor removed.
    EXPECT_EQ(segment(kKey).mode, 0744);
  }
}

// The registered hosts of the database as the test reads them: the names,
// or why they cannot be read.
bool registered_hosts(std::vector<string>& names) {
  if (!CvConfigDB::initDBConnectionPool(OdbcTestEnv::kSqliteDsn, 1, 2)) return false;
  CvCluster* c = CvCluster::createNew();
  c->setMyName("default");
  CvConfig::set_this_cluster(c);
  int n = CvConfigDB::getRegisteredHostNames(names);
  CvConfig::set_this_cluster(nullptr);
  DBConnectionPool::Instance()->terminate();
  return n >= 0;
}

TEST_F(ConfiguratorTest, DatabaseSourceRegistersWithSAndTheDeleteJobDeregisters) {
  sqlite_driver = true;
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  // The tables and the cluster's row as cvrconfig -i makes them.
  initialise_database(OdbcTestEnv::kSqliteDsn);
  if (HasFatalFailure()) return;
  std::vector<string> names;
  ASSERT_TRUE(registered_hosts(names));
  EXPECT_TRUE(names.empty());
  char host[1024] = {0};
  gethostname(host, sizeof host - 1);
  auto registered = [&] {
    std::vector<string> now;
    EXPECT_TRUE(registered_hosts(now));
    for (const string& n : now)
      if (n == host) return true;
    return false;
  };
  Ran s = run({"-s"});
  ASSERT_EQ(s.code, 0) << s.out;
  EXPECT_TRUE(registered());
  Ran d = run({"-d"});
  ASSERT_EQ(d.code, 0) << d.out;
  EXPECT_FALSE(registered());
  EXPECT_FALSE(segment(kKey).present);
}

// A machine configured from the configuration database, on each backend:
// the database is made empty before the test's IPC namespace, so that a
// database server started for it keeps its own segments out of it.
class ConfiguratorOnDatabase : public ConfiguratorTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    ConfiguratorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sqlite_driver = true;
  }
};

// The segment carries the stanzas cvrconfig stored, not the files' (the
// cluster file is no source once the database is), and a change made in
// the database reaches the segment at the next run: the database keeps no
// stamp of its changes, so its segment is never taken for current.
TEST_P(ConfiguratorOnDatabase, SegmentCarriesTheStoredStanzasAndEveryRunTakesAChange) {
  initialise_database(GetParam());
  if (HasFatalFailure()) return;
  write_file(cluster_file, "[class from_the_file]\n");

  Ran first = run({});
  ASSERT_EQ(first.code, 0) << first.out;
  Seg a = segment(kKey);
  EXPECT_EQ(a.mode, 0744);
  const std::string classes = buffer(kKey, CV_ClassType);
  EXPECT_NE(classes.find("small"), std::string::npos);
  EXPECT_EQ(classes.find("from_the_file"), std::string::npos);
  EXPECT_NE(buffer(kKey, CV_UserType).find("alice"), std::string::npos);
  EXPECT_NE(buffer(kKey, CV_ClusterType).find(dir.file("bin")), std::string::npos) << "BIN";

  Ran added = cvrconfig({"-s", "-N", "-a", "class=large"});
  ASSERT_EQ(added.code, 0) << added.out;
  Ran again = run({});
  ASSERT_EQ(again.code, 0) << again.out;
  Seg b = segment(kKey);
  EXPECT_EQ(b.shmid, a.shmid);
  EXPECT_EQ(b.mode, 0744);
  EXPECT_EQ(b.sequence, a.sequence + 2);
  EXPECT_NE(buffer(kKey, CV_ClassType).find("large"), std::string::npos);

  // The update job finds the master where the segment's BIN says (the
  // files, which no longer name it, are not read).
  ScopedChild running(start_sleeper(dir.file("bin/Corva_master"), 0));
  ASSERT_GT(running.get(), 0);
  Ran stop = run({"-u", "stop"});
  EXPECT_EQ(stop.code, 0) << stop.out;
  int status = 0;
  ASSERT_TRUE(running.wait(&status, 30000)) << "the master was not signalled";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(segment(kKey).present);
}

// A database without the schema the configurator reads (empty, or only
// the cluster table of a former schema) ends the run with the schema
// message and 8, whatever the files say; the published segment stays.
TEST_P(ConfiguratorOnDatabase, ASchemaThatIsNotCurrentEndsWithEightAndKeepsTheSegment) {
  ASSERT_EQ(run({}).code, 0) << "published from the files";
  const Seg before = segment(kKey);
  ASSERT_EQ(before.mode, 0744);
  write_master("CorvaDB = " + std::string(GetParam()) + "\nCorvaConfigShmKey = " + std::to_string(kKey) +
               "\n");
  for (bool cluster_table : {false, true}) {
    SCOPED_TRACE(cluster_table ? "the cluster table alone" : "no table");
    if (cluster_table) {
      DBConnection conn;
      int rc = conn.connect(GetParam(), "", "");
      ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
      TxObject tx(&conn);
      TCV_Cluster row;
      ASSERT_EQ(tx.createTable(row), 0);
      row.set_clusterID(1);
      row.set_cluster_name("default");
      ASSERT_EQ(tx.insert(row, true), 0);
    }
    Ran r = run({});
    EXPECT_EQ(r.code, 8) << r.out;
    EXPECT_NE(r.out.find("2544-019 The Corvane database schema is not current. Run the cvdbupdate command to "
                         "install the current schema."),
              std::string::npos)
        << r.out;
    Seg now = segment(kKey);
    EXPECT_EQ(now.mode, 0744);
    EXPECT_EQ(now.sequence, before.sequence);
  }
  // With the schema in place the database's stanzas are published.
  write_cluster("[class from_the_database]\n");
  std::string why;
  ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
  initialise_database(GetParam());
  if (HasFatalFailure()) return;
  Ran r = run({});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(segment(kKey).mode, 0744);
  EXPECT_NE(buffer(kKey, CV_ClassType).find("from_the_database"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConfiguratorOnDatabase,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == OdbcTestEnv::kSqliteDsn ? "SQLite" : "PostgreSQL";
                         });

// A machine configured from servers, none of which answers (the run has a
// network namespace of its own, with nothing in it): the refresh ends with 8.
TEST_F(ConfiguratorTest, ServerSourceWithNoServerUpEndsWithEight) {
  write_master("CorvaConfigServers = localhost\nCorvaConfigShmKey = " + std::to_string(kKey) + "\n");
  Ran r = run_program(CVR_CONFIGURATOR_BIN, {}, false, {"CORVA_CONFIG=" + master_file},
                      [] { return unshare(CLONE_NEWNET) == 0 ? 0 : 125; });
  if (r.code == 125) GTEST_SKIP() << "no network namespace of our own";
  EXPECT_EQ(r.code, 8) << r.out;
  EXPECT_NE(r.out.find("No server could be used to retrieve configuration data."), std::string::npos)
      << r.out;
  EXPECT_NE(segment(kKey).mode, 0744);
}

// In a child before its exec: from then on kill(2) fails with EPERM; 125
// when no such filter can be installed here.
int refuse_kill() {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  return 125;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_kill, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    return 125;
  return 0;
}

// In a child before its exec: from then on the permission bits of a
// segment cannot be set (shmctl IPC_SET fails with EPERM); 125 when no such
// filter can be installed here.
int refuse_segment_mode() {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  return 125;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_shmctl, 0, 3),
      // The command, without the flag of the 64-bit layout.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xff),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPC_SET, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    return 125;
  return 0;
}

// A segment written whole that cannot be published is a failure: exit 8
// with the reason, the segment unpublished; the next run publishes it.
TEST_F(ConfiguratorTest, APublicationThatIsRefusedEndsWithEightAndLeavesTheSegmentUnpublished) {
  Ran r =
      run_program(CVR_CONFIGURATOR_BIN, {}, false,
                  {"CORVA_CONFIG=" + master_file, "CORVA_CFGLOC=" + dir.file("cfgloc")}, refuse_segment_mode);
  if (r.code == 125) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(r.code, 8) << r.out;
  char text[96];
  snprintf(text, sizeof text, "Unable to publish the shm 0x%08x (mode 0744): errno = %d",
           static_cast<unsigned>(kKey), EPERM);
  EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  Seg s = segment(kKey);
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.mode, 0700);
  EXPECT_EQ(s.sequence % 2, 0u) << "the write itself is whole";

  Ran again = run({});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(segment(kKey).mode, 0744);
}

// A configuration bigger than the segment makes it anew, larger: when the
// system refuses the larger segment, the run ends with 8 and says why, and
// the segment is the one before (published, the same configuration); once
// the larger segment can be made, the run publishes it whole.
TEST_F(ConfiguratorTest, AConfigurationThatOutgrowsTheSegmentKeepsTheOldOneWhenItCannotGrow) {
  // The limit is the test's namespace's, which the runs share.
  const size_t limit_before = shmmax();
  ASSERT_GT(limit_before, 0u);
  ASSERT_EQ(run({}).code, 0);
  const Seg before = segment(kKey);
  ASSERT_EQ(before.mode, 0744);
  std::string users;
  constexpr int kUsers = 12000;
  for (int i = 0; i < kUsers; ++i) users += "[user u" + std::to_string(i) + "]\ndefault_class = small\n";
  write_cluster(users);
  const std::string last = "u" + std::to_string(kUsers - 1);

  if (!set_shmmax(CvShmConfig::kDefaultSize)) GTEST_SKIP() << "the namespace's segment limit cannot be set";
  Ran refused = run({});
  ASSERT_TRUE(set_shmmax(limit_before));
  EXPECT_EQ(refused.code, 8) << refused.out;
  EXPECT_NE(refused.out.find("cannot grow"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("it keeps what it held"), std::string::npos) << refused.out;
  Seg kept = segment(kKey);
  EXPECT_EQ(kept.mode, 0744);
  EXPECT_EQ(kept.sequence, before.sequence);
  std::string user_list = buffer(kKey, CV_UserType);
  EXPECT_NE(user_list.find("alice"), std::string::npos);
  EXPECT_EQ(user_list.find(last), std::string::npos);

  Ran grown = run({});
  EXPECT_EQ(grown.code, 0) << grown.out;
  Seg now = segment(kKey);
  EXPECT_NE(now.shmid, before.shmid);
  EXPECT_EQ(now.mode, 0744);
  EXPECT_EQ(now.sequence, before.sequence + 2);
  shmid_ds st;
  ASSERT_EQ(shmctl(now.shmid, IPC_STAT, &st), 0);
  EXPECT_GT(st.shm_segsz, CvShmConfig::kDefaultSize) << "the configuration did not outgrow the segment";
  EXPECT_NE(buffer(kKey, CV_UserType).find(last), std::string::npos);
}

TEST_F(ConfiguratorTest, UpdateSignalsTheMasterOnlyAndWithoutOneRemovesTheSegments) {
  struct Case {
    const char* keyword;
    int signal;
  };
  const Case cases[] = {{"reconfig", SIGHUP}, {"stop", SIGTERM}, {"recycle", SIGINT}};
  const std::string master = dir.file("bin/Corva_master");
  ASSERT_EQ(mkdir(dir.file("user").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    // Decoys first (lower pids): the master executable run by a user, and
    // another program of the master's name run by root.
    ScopedChild users_copy(start_sleeper(master, kNobody));
    ScopedChild other_program(start_sleeper(dir.file("user/Corva_master"), 0));
    ScopedChild running(start_sleeper(master, 0));
    ASSERT_GT(running.get(), 0);
    Ran r = run({"-u", c.keyword});
    EXPECT_EQ(r.code, 0) << r.out;
    int status = 0;
    ASSERT_TRUE(running.wait(&status, 30000));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(waitpid(users_copy.get(), nullptr, WNOHANG), 0);
    EXPECT_EQ(waitpid(other_program.get(), nullptr, WNOHANG), 0);
  }

  // An unknown keyword changes nothing and fails.
  ASSERT_EQ(run({}).code, 0);
  EXPECT_NE(run({"-u", "Stop"}).code, 0);
  EXPECT_TRUE(segment(kKey).present);
  // A signal that cannot be sent fails too (the run's kill is refused by a
  // filter of its own); the master runs on and the segment stays.
  {
    ScopedChild running(start_sleeper(master, 0));
    ASSERT_GT(running.get(), 0);
    Ran r = run_program(CVR_CONFIGURATOR_BIN, {"-u", "stop"}, false, {"CORVA_CONFIG=" + master_file},
                        refuse_kill);
    if (r.code == 125) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("SIGTERM to Corva_master pid " + std::to_string(running.get()) +
                         " failed. errno=" + std::to_string(EPERM)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(waitpid(running.get(), nullptr, WNOHANG), 0) << "the master was signalled";
    EXPECT_TRUE(segment(kKey).present);
  }
  // No master: the segments go.
  Ran none = run({"-u", "stop"});
  EXPECT_EQ(none.code, 0) << none.out;
  EXPECT_FALSE(segment(kKey).present);
  EXPECT_LT(semget(kKey, 0, 0), 0);
}

// A machine configured from servers reads no configuration of its own: the
// update job takes BIN from the configuration its segment holds, finds the
// master there (also one whose executable was replaced while it runs) and
// signals it instead of taking it for absent and removing the segments.
TEST_F(ConfiguratorTest, UpdateOnAMachineConfiguredFromServersFindsTheMasterOfTheSegmentsBin) {
  const std::string master = dir.file("bin/Corva_master");
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "executable replaced" : "executable as started");
    write_master("CorvaConfigShmKey = " + std::to_string(kKey) + "\n");
    ASSERT_EQ(run({}).code, 0) << "published from the files, with BIN";
    write_master("CorvaConfigServers = localhost\nCorvaConfigShmKey = " + std::to_string(kKey) + "\n");
    ScopedChild running(start_sleeper(master, 0));
    ASSERT_GT(running.get(), 0);
    if (replaced) {
      const std::string copy = read_file(master);
      ASSERT_EQ(unlink(master.c_str()), 0);
      write_file(master, copy);
      ASSERT_EQ(chmod(master.c_str(), 0755), 0);
    }
    Ran r = run({"-u", "stop"});
    EXPECT_EQ(r.code, 0) << r.out;
    int status = 0;
    ASSERT_TRUE(running.wait(&status, 30000)) << "the master was not signalled";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(segment(kKey).present);
  }
}

TEST_F(ConfiguratorTest, DeleteCountsWhatItRemovedAndLeavesForeignSegments) {
  ASSERT_EQ(run({}).code, 0) << "the machine's segment";
  // Two more configuration segments, one of them without its semaphore.
  for (key_t k : {kKey + 1, kKey + 2}) {
    CvShmConfig make(k, CvShmConfig::SHM_WRITE, 0, 0);
  }
  ASSERT_EQ(semctl(semget(kKey + 2, 0, 0), 0, IPC_RMID), 0);
  int foreign = foreign_segment(kKey + 3);
  ASSERT_GE(foreign, 0);
  char host[256] = {0};
  gethostname(host, sizeof host - 1);

  Ran r = run({"-d"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(std::string("cvctl: 2 Corvane configuration semaphores and 3 Corvane shared memory "
                                   "segments have been removed from ") +
                       host + ".\n"),
            std::string::npos)
      << r.out;
  for (key_t k : {kKey, kKey + 1, kKey + 2}) EXPECT_FALSE(segment(k).present) << k;
  EXPECT_TRUE(foreign_intact(foreign));
  // Nothing left to remove.
  EXPECT_NE(run({"-d"}).out.find("cvctl: 0 Corvane configuration semaphores and 0 Corvane shared memory"),
            std::string::npos);
}

// A copy of the program with the set-user-id bit, run by a user: it takes
// its master file from /etc/Corva.cfg alone (the caller's CORVA_CONFIG and
// CORVA_SHM_KEY are ignored), and runs a job only for an administrator. The
// child sees the test's master file as /etc/Corva.cfg through an overlay in
// a mount namespace of its own; the machine's /etc is not changed.
// The set-user-id copy of the program (made once), run by nobody with env
// given and master_text as /etc/Corva.cfg; code 125 when the overlay cannot
// be made.
Ran ConfiguratorTest::run_setuid_copy(const std::vector<std::string>& args, const std::string& master_text,
                                      const std::vector<std::string>& env,
                                      const std::function<void()>& in_etc) {
  const std::string copy = dir.file("bin/Corva_configurator");
  if (access(copy.c_str(), X_OK) != 0) {
    write_file(copy, read_file(CVR_CONFIGURATOR_BIN));
    for (const char* d : {"up", "work"}) mkdir(dir.file(d).c_str(), 0755);
  }
  if (chown(copy.c_str(), 0, 0) != 0 || chmod(copy.c_str(), 04755) != 0) return Ran{};
  return run_program(copy.c_str(), args, false, env, [&] {
    std::string opts = "lowerdir=/etc,upperdir=" + dir.file("up") + ",workdir=" + dir.file("work");
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0)
      return 125;
    write_file("/etc/Corva.cfg", master_text);
    if (in_etc) in_etc();
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 126;
    return 0;
  });
}

TEST_F(ConfiguratorTest, SetUserIdCopyRunsOnlyForAnAdministratorAndIgnoresTheCallersEnvironment) {
  constexpr key_t kCallersKey = 1129739999;
  // The master file names key 0, so a trusted caller's CORVA_SHM_KEY would
  // choose the key.
  const std::string master_text =
      "CorvaUserid = root\nCorvaConfig = " + cluster_file + "\nCorvaConfigShmKey = 0\n";
  auto as_user = [&](const std::vector<std::string>& args) {
    return run_setuid_copy(args, master_text,
                           {"CORVA_CONFIG=" + master_file, "CORVA_SHM_KEY=" + std::to_string(kCallersKey)});
  };
  // The machine's segment, as root wrote it.
  ASSERT_EQ(run({}).code, 0);

  // Not an administrator: refused, nothing removed or written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d"}, std::vector<std::string>{"-u", "stop"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "refresh" : args[0]);
    Ran r = as_user(args);
    if (r.code == 125) GTEST_SKIP() << "no overlay on /etc in a mount namespace";
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Only a Corvane administrator"), std::string::npos) << r.out;
    EXPECT_EQ(segment(kKey).mode, 0744);
    EXPECT_FALSE(segment(kCallersKey).present);
  }

  // An administrator: the job runs, under the key of the master file the
  // program trusts, not the caller's.
  // Its first segment is new, and the program's master file is not one a
  // caller named: every other configuration segment (root's) goes.
  write_cluster("", "root nobody");
  Ran refresh = as_user({});
  EXPECT_EQ(refresh.code, 0) << refresh.out;
  EXPECT_FALSE(segment(kCallersKey).present);
  EXPECT_FALSE(segment(kKey).present);
  Ran del = as_user({"-d"});
  EXPECT_EQ(del.code, 0) << del.out;
  EXPECT_NE(del.out.find("cvctl: 1 Corvane configuration semaphores and 1 Corvane shared memory segments"),
            std::string::npos)
      << del.out;
}

// The database driver manager of a set-user-id run takes no configuration
// from its caller: the data source that only the caller's ODBC files
// define is not found, even for an administrator.
TEST_F(ConfiguratorTest, SetUserIdCopyTakesNoDatabaseSetUpFromTheCallersEnvironment) {
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  ASSERT_NE(getenv("ODBCSYSINI"), nullptr);
  write_cluster("", "root nobody");
  const std::string master_text = "CorvaUserid = root\nCorvaConfig = " + cluster_file +
                                  "\nCorvaDB = " + OdbcTestEnv::kSqliteDsn +
                                  "\nCorvaConfigShmKey = " + std::to_string(kKey) + "\n";
  // run_program passes the test's ODBCSYSINI and ODBCINI on.
  Ran r = run_setuid_copy({}, master_text, {});
  if (r.code == 125) GTEST_SKIP() << "no overlay on /etc in a mount namespace";
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find(std::string("Cannot open a connection to the configuration database ") +
                       OdbcTestEnv::kSqliteDsn),
            std::string::npos)
      << r.out;
  EXPECT_NE(segment(kKey).mode, 0744);
}

// An administrator's set-user-id run connects through root's system ODBC
// files, whatever the administrator's own home holds: the caller's files are
// neither read nor a reason to refuse the connection.
TEST_F(ConfiguratorTest, SetUserIdCopyOfAnAdministratorConnectsThroughTheSystemOdbcFiles) {
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  write_cluster("", "root nobody");
  initialise_database(OdbcTestEnv::kSqliteDsn);
  if (HasFatalFailure()) return;
  // The administrator's home is its own, with a user file of its own.
  const std::string home = dir.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  write_file(home + "/.odbc.ini", "");
  for (const std::string& p : {home, home + "/.odbc.ini"}) ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
  const std::string odbc_ini = read_file(OdbcTestEnv::get().dir() + "/odbc.ini");
  const std::string odbcinst_ini = read_file(OdbcTestEnv::get().dir() + "/odbcinst.ini");
  ASSERT_NE(odbc_ini.find(OdbcTestEnv::kSqliteDsn), std::string::npos);
  const std::string master_text = "CorvaUserid = root\nCorvaConfig = " + cluster_file +
                                  "\nCorvaDB = " + OdbcTestEnv::kSqliteDsn +
                                  "\nCorvaConfigShmKey = " + std::to_string(kKey) + "\n";
  Ran r = run_setuid_copy({}, master_text, {}, [&] {
    // Root's files define the data source; the files are replaced, not
    // written through a link that may lead out of the namespace's /etc.
    for (const auto& f :
         {std::make_pair("/etc/odbc.ini", &odbc_ini), std::make_pair("/etc/odbcinst.ini", &odbcinst_ini)}) {
      unlink(f.first);
      write_file(f.first, *f.second);
      chmod(f.first, 0644);
    }
    // nobody's home is the one above.
    std::istringstream in(read_file("/etc/passwd"));
    std::string passwd, line;
    while (std::getline(in, line)) {
      if (line.rfind("nobody:", 0) == 0) {
        std::vector<std::string> fields;
        std::istringstream fs(line);
        for (std::string f; std::getline(fs, f, ':');) fields.push_back(f);
        if (fields.size() >= 6) fields[5] = home;
        line.clear();
        for (size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
      }
      passwd += line + "\n";
    }
    unlink("/etc/passwd");
    write_file("/etc/passwd", passwd);
    chmod("/etc/passwd", 0644);
  });
  if (r.code == 125) GTEST_SKIP() << "no overlay on /etc in a mount namespace";
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("No database connection is opened"), std::string::npos) << r.out;
  EXPECT_EQ(segment(kKey).mode, 0744) << r.out;
}

TEST_F(ConfiguratorTest, RawOutputCarriesEightBuffersThatDecodeToTheStanzas) {
  Ran r = run({"-r"}, true);
  ASSERT_EQ(r.code, 0) << read_file(dir.file("errors"));
  CvStream in(new BufferFileDesc(r.out));
  in.decode();
  int count = 0;
  ASSERT_TRUE(in.route(count) && in.skiprecord());
  ASSERT_EQ(count, RawConfigBuffers::RAW_CONFIG_BUFFER_COUNT);
  std::vector<std::string> got;
  for (int i = 0; i < count; ++i) {
    datum d;
    ASSERT_TRUE(in.route(d)) << i;
    got.emplace_back(d.dptr ? d.dptr : "", static_cast<size_t>(d.dsize));
    free(d.dptr);
  }
  int extra = 0;
  EXPECT_FALSE(in.route(extra)) << "the record goes on after the buffers";
  // The class list names the classes of the file, like the segment's.
  EXPECT_NE(got[RawConfigBuffers::CLASSLIST_BUFFER_INDEX].find("small"), std::string::npos);
  // A parent can take them as they are: decoded here, they hold the file's
  // stanzas, and served again they are the same bytes.
  ASSERT_EQ(RawConfigReader::apply(got), 1);
  EXPECT_TRUE(Ref<CvConfig>::adopt(CvConfig::find_stanza("small", CV_ClassType), "test"));
  std::vector<std::string> again = RawConfigBuffers::build();
  ASSERT_EQ(again.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(again[i], got[i]) << "buffer " << i;
}

}  // namespace
