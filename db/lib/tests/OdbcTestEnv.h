// Test helper: a throw-away ODBC set-up for the whole test process. It
// writes odbcinst.ini and odbc.ini into a temporary directory and points
// ODBCSYSINI and ODBCINI at them before the first ODBC call, so the tests
// never read or touch the machine's own ODBC configuration. Data sources:
//   "corva_sqlite": the SQLite ODBC driver on a database file in the
//                   directory (reset() removes the file);
//   "corva_pg":     the PostgreSQL ODBC driver on a private server that the
//                   first reset() starts (pg_test_server), reached through a
//                   unix socket in a directory of its own; only when the
//                   driver and the server programs are installed.
// Everything is removed when the process ends, the server and its account
// also when the process is killed. Not thread-safe: call from the test's
// own thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util/testing/RunQuiet.h"
#include "util/testing/TempDir.h"

class OdbcTestEnv {
 public:
  static constexpr const char* kSqliteDsn = "corva_sqlite";
  static constexpr const char* kPgDsn = "corva_pg";

  static OdbcTestEnv& get() {
    static OdbcTestEnv* env = new OdbcTestEnv;
    return *env;
  }

  bool hasSqlite() const { return !std::string(CVR_SQLITE_ODBC_DRIVER).empty(); }
  const std::string& dir() const { return dir_->path(); }

  // Whether the data source's driver (and for PostgreSQL the server
  // programs) are installed here; false with the reason when not.
  bool available(const std::string& dsn, std::string* why) const {
    if (dsn == kSqliteDsn) {
      if (hasSqlite()) return true;
      *why = "the SQLite ODBC driver is not installed";
      return false;
    }
    if (std::string(CVR_PGSQL_ODBC_DRIVER).empty()) {
      *why = "the PostgreSQL ODBC driver is not installed";
      return false;
    }
    if (std::string(CVR_PGSQL_BINDIR).empty() || access(CVR_PGSQL_BINDIR "/initdb", X_OK) != 0) {
      *why = "the PostgreSQL server programs are not installed";
      return false;
    }
    return true;
  }

  // Gives the data source an empty database; false (with the reason) when
  // the backend is not available or could not be had.
  bool reset(const std::string& dsn, std::string* why) {
    if (!available(dsn, why)) return false;
    if (dsn == kSqliteDsn) {
      std::remove((dir() + "/corva.db").c_str());
      return true;
    }
    if (!startPostgres(why)) return false;
    if (run_quiet({CVR_PGSQL_BINDIR "/psql", "-X", "-q", "-h", pg_dir_->path(), "-p", kPgPort, "-U", "corva",
                   "-d", "postgres", "-c",
                   "DROP TABLE IF EXISTS TCV_Cluster, TCV_RegisteredHost, TCVR_EnergyPolicyTag, "
                   "TCVR_EnergyCoEfficients, TCV_Stanza, TCV_StanzaKeyword"}) != 0) {
      *why = "psql could not empty the database";
      return false;
    }
    return true;
  }

 private:
  static constexpr const char* kPgPort = "5432";  // names the socket file only
  static constexpr int kStartMs = 100000;
  static constexpr int kStopMs = 30000;

  OdbcTestEnv() : dir_(new TempDir("cvrdbtest")) {
    std::string inst, ini;
    if (hasSqlite()) {
      inst += std::string("[CorvaSQLite3]\nDriver=") + CVR_SQLITE_ODBC_DRIVER + "\n\n";
      ini += std::string("[") + kSqliteDsn + "]\nDriver=CorvaSQLite3\nDatabase=" + dir() +
             "/corva.db\nTimeout=10000\n\n";
    }
    if (!std::string(CVR_PGSQL_ODBC_DRIVER).empty()) {
      // The server's directory is known before it starts, since the driver
      // manager may read odbc.ini once only.
      pg_dir_.reset(new TempDir("cvrpg"));
      inst += std::string("[CorvaPG]\nDriver=") + CVR_PGSQL_ODBC_DRIVER + "\n\n";
      ini += std::string("[") + kPgDsn + "]\nDriver=CorvaPG\nServername=" + pg_dir_->path() +
             "\nPort=" + kPgPort + "\nDatabase=postgres\nUsername=corva\n\n";
    }
    write(dir() + "/odbcinst.ini", inst);
    write(dir() + "/odbc.ini", ini);
    setenv("ODBCSYSINI", dir().c_str(), 1);
    setenv("ODBCINI", (dir() + "/odbc.ini").c_str(), 1);
    atexit([] { get().cleanUp(); });
  }

  // The driver manager's files of a root process must be root's alone to
  // change, whatever the umask.
  static void write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
    chmod(path.c_str(), 0644);
  }

  bool startPostgres(std::string* why) {
    if (pg_life_ >= 0) return true;
    if (pg_failure_.empty()) pg_failure_ = launchServer();
    if (pg_failure_.empty()) return true;
    *why = pg_failure_;
    return false;
  }

  // Starts pg_test_server and waits for its word; empty when the server is
  // ready, else why not (a failure sticks: later cases are not slowed by
  // starting it again).
  std::string launchServer() {
    if (pg_dir_->path().empty()) return "cannot make the server's directory";
    int life[2], answer[2];
    if (pipe2(life, O_CLOEXEC) != 0) return "no pipe";
    if (pipe2(answer, O_CLOEXEC) != 0) {
      close(life[0]);
      close(life[1]);
      return "no pipe";
    }
    std::string program = CVR_PG_TEST_SERVER;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(CVR_PGSQL_BINDIR),
                            const_cast<char*>(pg_dir_->path().c_str()), nullptr};
    pid_t child = fork();
    if (child == 0) {
      // The server's guard is a grandchild, no part of this process's tree:
      // a test runner that kills a timed-out test kills its whole tree, and
      // the guard must outlive the test to stop the server and remove its
      // account. It ends by itself once this process has gone.
      pid_t guard = fork();
      if (guard != 0) _exit(guard < 0 ? 1 : 0);
      if (dup2(life[0], 0) < 0 || dup2(answer[1], 1) < 0) _exit(126);
      // Nothing else of the tests' reaches the guard or the server.
      close_range(3, ~0U, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(life[0]);
    close(answer[1]);
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      close(life[1]);
      close(answer[0]);
      return "cannot start " + program;
    }
    pg_life_ = life[1];
    pg_answer_ = answer[0];
    std::string said = readAnswer(kStartMs, true);
    if (said == "ready\n") return "";
    said += stopServer();
    return said.empty() ? program + " gave no answer in time" : program + ": " + said;
  }

  // What the guard wrote, up to its first line when first_line, else up to
  // its end, within ms.
  std::string readAnswer(int ms, bool first_line) const {
    std::string said;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pg_answer_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buf[512];
      ssize_t n = read(pg_answer_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
      if (first_line && said.find('\n') != std::string::npos) break;
    }
    return said;
  }

  // Lets the guard go and waits (bounded) until it has removed the server;
  // answers what the guard still wrote.
  std::string stopServer() {
    if (pg_life_ < 0) return "";
    close(pg_life_);
    pg_life_ = -1;
    std::string said = readAnswer(kStopMs, false);
    close(pg_answer_);
    pg_answer_ = -1;
    return said;
  }

  void cleanUp() {
    stopServer();
    pg_dir_.reset();
    dir_.reset();
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TempDir> pg_dir_;
  int pg_life_ = -1;    // write end of the guard's lifeline
  int pg_answer_ = -1;  // the guard's answers
  std::string pg_failure_;
};
