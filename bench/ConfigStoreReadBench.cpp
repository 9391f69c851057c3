// The read of a whole cluster configuration from the configuration
// database (ConfigStore::read, what the configurator does at every run
// from a database source), for SQLite and for PostgreSQL through their
// ODBC drivers (db/lib/tests/OdbcTestEnv.h; the PostgreSQL cases skip when
// its driver or server programs are absent):
//
// - ReadConfiguration/<driver>/<machines>: 10, 1,000 and 10,000 machine
//   stanzas of five keyword lines each, every tenth with a substanza of two
//   lines, after the cluster's global keywords, the default machine and a
//   machine group: the read of every stanza with its lines on a connection
//   of its own, as the configurator's read does.
//
// items_per_second is stanzas read per second; the time is that of one
// whole read. The figures are printed; nothing here fails a build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base_class/DBConnection.h"
#include "base_class/TxObject.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "dbconfig/ConfigStore.h"
#include "util/Printer.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

constexpr int kKeywordsPerMachine = 5;

std::vector<CvConfigParser::Block> configuration(int machines) {
  using Line = CvConfigParser::Line;
  std::vector<CvConfigParser::Block> blocks;
  blocks.push_back({CV_ClusterType, "default", 0, {Line{"CORVA_ADMIN", "root", 0}}});
  blocks.push_back({CV_MachineType, "default", 0, {Line{"MAX_STARTERS", "2", 0}}});
  blocks.push_back({CV_MachineGroupType, "rack", 0, {Line{"MAX_STARTERS", "4", 0}}});
  for (int m = 0; m < machines; ++m) {
    std::string name = "node" + std::to_string(m);
    CvConfigParser::Block b{CV_MachineType, name, 0, {}};
    for (int k = 0; k < kKeywordsPerMachine; ++k) {
      b.lines.push_back(Line{"key" + std::to_string(k), std::to_string(m * 10 + k), 0});
    }
    blocks.push_back(std::move(b));
    if (m % 10 == 0) {
      blocks.push_back({CV_MachineType, name + ":part", 0, {Line{"speed", "2", 0}, Line{"note", name, 0}}});
    }
  }
  return blocks;
}

// The stanzas in a fresh database on dsn, stored once per case (the library
// runs a case's function several times while it finds the number of
// iterations); false with the reason.
bool prepared(const char* dsn, int machines, int* cluster, size_t* stanzas, std::string& why) {
  static std::string done;
  static int done_cluster = 0;
  static size_t done_stanzas = 0;
  const std::string key = std::string(dsn) + " " + std::to_string(machines);
  if (done != key) {
    done.clear();
    if (!OdbcTestEnv::get().reset(dsn, &why)) return false;
    DBConnection conn;
    int rc = conn.connect(dsn, "", "");
    if (rc != 0 && rc != 1) {
      why = "cannot connect: " + std::string(conn.lastError() ? conn.lastError() : "");
      return false;
    }
    TxObject tx(&conn);
    ConfigStore store(tx);
    if (tx.setAutoCommit(false) != 0 || store.createTables() != 0) {
      why = "cannot create the tables";
      return false;
    }
    std::vector<CvConfigParser::Block> blocks = configuration(machines);
    done_cluster = store.clusterId("bench", true);
    if (done_cluster <= 0 || store.replace(done_cluster, blocks) != 0 || tx.commit() != 0) {
      why = "cannot store the configuration";
      return false;
    }
    done_stanzas = blocks.size();
    done = key;
  }
  *cluster = done_cluster;
  *stanzas = done_stanzas;
  return true;
}

// The store's messages go to a log in a temporary folder; set once.
void log_to_file() {
  static TempDir* dir = new TempDir("configstorelog");
  static Ref<Printer> log(new Printer(new PrinterToFile(dir->file("bench.log").c_str(), "a", 16 << 20), 0),
                          nullptr);
  Printer::setDefPrinter(log.get());
}

void ReadConfiguration(benchmark::State& state, const char* dsn) {
  const int machines = static_cast<int>(state.range(0));
  log_to_file();
  std::string why;
  int cluster = 0;
  size_t stanzas = 0;
  if (!OdbcTestEnv::get().available(dsn, &why) || !prepared(dsn, machines, &cluster, &stanzas, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  DBConnection conn;
  int rc = conn.connect(dsn, "", "");
  if (rc != 0 && rc != 1) {
    state.SkipWithError("cannot connect");
    return;
  }
  TxObject tx(&conn);
  ConfigStore store(tx);
  std::vector<CvConfigParser::Block> blocks;
  for (auto _ : state) {
    if (store.read(cluster, blocks) != 0 || blocks.size() != stanzas) {
      state.SkipWithError("the configuration was not read back whole");
      break;
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stanzas));
  state.counters["stanzas"] = static_cast<double>(stanzas);
}

BENCHMARK_CAPTURE(ReadConfiguration, sqlite, OdbcTestEnv::kSqliteDsn)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadConfiguration, pg, OdbcTestEnv::kPgDsn)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
