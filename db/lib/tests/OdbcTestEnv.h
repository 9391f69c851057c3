// Test helper: a throw-away ODBC set-up for the whole test process. It
// writes odbcinst.ini and odbc.ini into a temporary directory and points
// ODBCSYSINI and ODBCINI at them before the first ODBC call, so the tests
// never read or touch the machine's own ODBC configuration. Data sources:
//   "corva_sqlite": the SQLite ODBC driver on a database file in the
//                   directory (reset() removes the file);
//   "corva_pg":     the PostgreSQL ODBC driver on a server the helper starts
//                   on a free loopback port, only when the driver and the
//                   server programs are installed.
// Everything is removed when the process ends.
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class OdbcTestEnv {
 public:
  static constexpr const char* kSqliteDsn = "corva_sqlite";
  static constexpr const char* kPgDsn = "corva_pg";

  static OdbcTestEnv& get() {
    static OdbcTestEnv* env = new OdbcTestEnv;
    return *env;
  }

  bool hasSqlite() const { return !std::string(CVR_SQLITE_ODBC_DRIVER).empty(); }
  const std::string& dir() const { return dir_; }

  // Gives the data source an empty database; false (with the reason) when
  // the backend cannot be had here.
  bool reset(const std::string& dsn, std::string* why) {
    if (dsn == kSqliteDsn) {
      if (!hasSqlite()) {
        *why = "the SQLite ODBC driver is not installed";
        return false;
      }
      std::remove((dir_ + "/corva.db").c_str());
      return true;
    }
    if (!startPostgres(why)) return false;
    return run(psql("DROP TABLE IF EXISTS TCV_Cluster, TCVR_EnergyPolicyTag, TCVR_EnergyCoEfficients"), why);
  }

 private:
  OdbcTestEnv() {
    char tmpl[] = "/tmp/cvrdbtestXXXXXX";
    dir_ = mkdtemp(tmpl);
    pg_port_ = freePort();
    std::string inst, ini;
    if (hasSqlite()) {
      inst += std::string("[CorvaSQLite3]\nDriver=") + CVR_SQLITE_ODBC_DRIVER + "\n\n";
      ini += std::string("[") + kSqliteDsn + "]\nDriver=CorvaSQLite3\nDatabase=" + dir_ +
             "/corva.db\nTimeout=10000\n\n";
    }
    if (!std::string(CVR_PGSQL_ODBC_DRIVER).empty()) {
      inst += std::string("[CorvaPG]\nDriver=") + CVR_PGSQL_ODBC_DRIVER + "\n\n";
      ini += std::string("[") + kPgDsn +
             "]\nDriver=CorvaPG\nServername=127.0.0.1\nPort=" + std::to_string(pg_port_) +
             "\nDatabase=postgres\nUsername=corva\n\n";
    }
    write(dir_ + "/odbcinst.ini", inst);
    write(dir_ + "/odbc.ini", ini);
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    atexit([] { get().cleanUp(); });
  }

  static void write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
  }

  static int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
  }

  static bool run(const std::string& cmd, std::string* why) {
    if (system(cmd.c_str()) == 0) return true;
    *why = "failed: " + cmd;
    return false;
  }

  std::string psql(const std::string& sql) const {
    return "psql -q -h 127.0.0.1 -p " + std::to_string(pg_port_) + " -U corva -d postgres -c '" + sql +
           "' >/dev/null 2>&1";
  }

  bool startPostgres(std::string* why) {
    if (pg_started_) return true;
    if (std::string(CVR_PGSQL_ODBC_DRIVER).empty()) {
      *why = "the PostgreSQL ODBC driver is not installed";
      return false;
    }
    if (geteuid() == 0) {
      *why = "the PostgreSQL server refuses to run as root";
      return false;
    }
    if (system("command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1") != 0) {
      *why = "the PostgreSQL server programs are not installed";
      return false;
    }
    std::string data = dir_ + "/pg";
    if (!run("initdb -D " + data + " -U corva -A trust >" + dir_ + "/initdb.log 2>&1", why)) return false;
    if (!run("pg_ctl -D " + data + " -l " + dir_ + "/pg.log -w -t 60 -o \"-c listen_addresses=127.0.0.1 -p " +
                 std::to_string(pg_port_) + " -k " + dir_ + "\" start >/dev/null 2>&1",
             why)) {
      return false;
    }
    pg_started_ = true;
    return true;
  }

  void cleanUp() {
    if (pg_started_) {
      std::string ignored;
      run("pg_ctl -D " + dir_ + "/pg -m immediate -w -t 30 stop >/dev/null 2>&1", &ignored);
    }
    std::string ignored;
    run("rm -rf " + dir_, &ignored);
  }

  std::string dir_;
  int pg_port_ = 0;
  bool pg_started_ = false;
};
