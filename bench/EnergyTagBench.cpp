// The energy policy tags in the configuration database, for SQLite and for
// PostgreSQL through their ODBC drivers (db/lib/tests/OdbcTestEnv.h; the
// PostgreSQL cases skip when its driver or server programs are absent):
//
// - TagReadAndSelect/<driver>/<frequencies>: what a job's arrival does with
//   a stored tag, in this process with the scheduling daemon's code: the
//   read of the tag by name and uid in order of saving
//   (KmEnergy::readDBEnergyTag on a connection of its own) and the choice
//   of the frequency for a 10 % saving (KmEnergy::selectedFrequency), for
//   a tag of 8, 32 and 128 frequencies among 100 tags of the same number of
//   frequencies. The tag's savings rise from 0 to 0.5 along its
//   frequencies, so the choice walks a fifth of the entries.
// - StaleTagScan/<driver>/<rows>: one pass of the resource manager's
//   stale-tag removal (ResMgrEnergy::manage_stale_tag) over 10^3, 10^4 and
//   10^5 rows (tags of four frequencies), none of them stale: the read of
//   every tag of the cluster and the check of each. Nothing is removed, so
//   every pass sees the same rows.
//
// items_per_second is tags read and chosen, or rows scanned, per second.
// The figures are printed; nothing here fails a build.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "resmgr/tests/StaleTagScanner.h"
#include "schedd/tests/EnergyTagProbe.h"
#include "thread/Thread.h"
#include "util/Printer.h"
#include "util/Ref.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

constexpr int kCluster = 3;
constexpr int kUid = 4242;
constexpr int kTagsPerSize = 100;
constexpr int kScanFrequencies = 4;

// A fresh database with an empty tag table on dsn; false with the reason.
bool fresh_table(const char* dsn, std::string& why) {
  if (!OdbcTestEnv::get().available(dsn, &why)) return false;
  if (!OdbcTestEnv::get().reset(dsn, &why)) return false;
  DBConnection conn;
  int rc = conn.connect(dsn, "", "");
  if (rc != 0 && rc != 1) {
    why = "cannot connect: " + std::string(conn.lastError() ? conn.lastError() : "");
    return false;
  }
  TxObject tx(&conn);
  TCVR_EnergyPolicyTag t;
  if (tx.createTable(t) != 0) {
    why = "cannot create the tag table";
    return false;
  }
  return true;
}

// Inserts tags named <prefix><n> of uid, each of freqs frequencies, in one
// transaction; last used at used.
bool insert_tags(const char* dsn, const std::string& prefix, int tags, int freqs, time_t used,
                 std::string& why) {
  DBConnection conn;
  int rc = conn.connect(dsn, "", "");
  if (rc != 0 && rc != 1) {
    why = "cannot connect: " + std::string(conn.lastError() ? conn.lastError() : "");
    return false;
  }
  TxObject tx(&conn);
  tx.setAutoCommit(false);
  TCVR_EnergyPolicyTag t;
  t._columns = (1ULL << TCVR_EnergyPolicyTag::COLUMN_COUNT) - 1;
  for (int n = 0; n < tags; ++n) {
    std::string name = prefix + std::to_string(n);
    for (int i = 0; i < freqs; ++i) {
      t.set_energy_tag_name(name.c_str());
      t.set_userid(kUid + n % 7);
      t.set_frequency(2400000 - i * 10000);
      t.set_clusterID(kCluster);
      t.set_job_step_id("bench.1.0");
      t.set_user_name("bench");
      t.set_last_used_time(used);
      t.set_estimated_energy(200.0 - i);
      t.set_energy_saving_pct(0.5 * i / freqs);
      t.set_estimated_exec_time(100 + i);
      t.set_perf_degrad_pct(0.01 * i);
      if (tx.insert(t, false) != 0) {
        why = "cannot insert the rows";
        tx.rollback();
        return false;
      }
    }
  }
  if (tx.commit() != 0) {
    why = "cannot commit the rows";
    return false;
  }
  return true;
}

// The daemons' messages go to a log in a temporary folder, with the default
// categories, as a daemon's would; set once for the whole run.
void log_to_file() {
  static TempDir* dir = new TempDir("energytaglog");
  static Ref<Printer> log(new Printer(new PrinterToFile(dir->file("bench.log").c_str(), "a", 16 << 20), 0),
                          nullptr);
  Printer::setDefPrinter(log.get());
}

// The rows of one benchmark case, made once: the library runs a case's
// function several times while it finds the number of iterations.
bool prepared(const std::string& key, const char* dsn, const std::string& prefix, int tags, int freqs,
              std::string& why) {
  static std::string done;
  if (done == key) return true;
  done.clear();
  if (!fresh_table(dsn, why) || !insert_tags(dsn, prefix, tags, freqs, time(nullptr), why)) return false;
  done = key;
  return true;
}

void TagReadAndSelect(benchmark::State& state, const char* dsn) {
  const int freqs = static_cast<int>(state.range(0));
  log_to_file();
  std::string why;
  if (!prepared(std::string("read ") + dsn + " " + std::to_string(freqs), dsn, "t", kTagsPerSize, freqs,
                why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  EnergyTagProbe probe(dsn, kCluster, 10);
  // The middle tag of the uid the step's lookup names.
  const string name("t49");
  const int uid = kUid + 49 % 7;
  int chosen = 0;
  for (auto _ : state) {
    int size = 0;
    chosen = probe.readAndSelect(name, uid, size);
    if (size != freqs) {
      state.SkipWithError("the tag was not read back whole");
      break;
    }
    benchmark::DoNotOptimize(chosen);
  }
  if (chosen <= 0 && !state.error_occurred()) state.SkipWithError("no frequency was chosen");
  state.SetItemsProcessed(state.iterations());
  state.counters["frequencies"] = freqs;
}

void StaleTagScan(benchmark::State& state, const char* dsn) {
  const int rows = static_cast<int>(state.range(0));
  log_to_file();
  std::string why;
  if (!prepared(std::string("scan ") + dsn + " " + std::to_string(rows), dsn, "s", rows / kScanFrequencies,
                kScanFrequencies, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  Thread::initialize();
  TempDir dir("energytagbench");
  write_file(dir.file("cluster.cfg"), "CORVA_ADMIN = root\n[machine default]\n");
  write_file(dir.file("Corva.cfg"),
             "CorvaConfig = " + dir.file("cluster.cfg") + "\nCorvaDB = " + std::string(dsn) + "\n");
  std::string saved = getenv("CORVA_CONFIG") ? getenv("CORVA_CONFIG") : "";
  setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
  {
    StaleTagScanner scanner(dir.file("resource_mgr.log"), kCluster);
    if (!scanner.ready()) {
      state.SkipWithError("the master file was not read");
    } else {
      int removed = 0;
      for (auto _ : state) {
        removed += scanner.scan(time(nullptr));
        benchmark::DoNotOptimize(removed);
      }
      if (removed != 0) state.SkipWithError("a fresh tag was taken for a stale one");
    }
  }
  log_to_file();
  if (saved.empty())
    unsetenv("CORVA_CONFIG");
  else
    setenv("CORVA_CONFIG", saved.c_str(), 1);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["rows"] = rows;
}

BENCHMARK_CAPTURE(TagReadAndSelect, sqlite, OdbcTestEnv::kSqliteDsn)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(TagReadAndSelect, pg, OdbcTestEnv::kPgDsn)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_CAPTURE(StaleTagScan, sqlite, OdbcTestEnv::kSqliteDsn)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StaleTagScan, pg, OdbcTestEnv::kPgDsn)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
