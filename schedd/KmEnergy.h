// KmEnergy is the scheduling daemon's energy work: the cluster's energy
// model coefficients read from the configuration database, the energy
// policy tags kept there (one row per tag and frequency), the CPU frequency
// an arriving step runs at, and the tag a step's first run leaves behind.
// One per daemon, owned by KmDaemon and reached through KmDaemon::energy().
//
// Files: KmEnergy.cpp (the model and the frequency selection),
// KmEnergyTagStore.cpp (the database), KmEnergyArrival.cpp (the settings of
// an arriving step), KmEnergyCompletion.cpp (the figures of an ending step).
//
// Ownership: tags are handed out through Ref<CvEnergyTag> (the caller's
// reference). Each database operation on tags opens a connection of its own
// (create_db_connection) and closes it before returning; the coefficient
// read borrows a connection of the process's pool.
// Thread safety: every operation may run on any thread. The coefficient set
// is replaced as a whole at a configuration read (setCoefficients) and read
// through a shared snapshot (coefficients()), so that a step being completed
// while the daemon rereads its parameters keeps the set it started with.
// KmEnergy's own lock is the leaf mutex of the snapshot, never held across
// a database call. The callers' locks:
//  - the tag a first run leaves is generated under the step's write lock
//    (it reads the step) and written by the tag writer's thread, which
//    holds no lock (EnergyTagWriter);
//  - the saved-energy read at completion (readDBEnergyTag) runs under the
//    step's write lock: the figure goes into the step before the step is
//    written to the spool;
//  - at job arrival the lookup (findEnergyTagFromDB) and the last-used
//    stamp (updateDBLastUsedTime) run in the arrival transaction, which
//    holds the Configuration lock shared from its start to its end: the
//    job is checked against the configuration before and inserted after,
//    so the lock cannot be let go in between.
//  Those connections give up a login the server does not answer after
//  kLoginTimeout seconds (instead of the library's 30), so such a server
//  holds those locks that long per connection at most; the statements of a
//  connection that was made are bounded by the server and the driver.
// Failures: as each operation says; every refusal is logged.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "EnergyTagWriter.h"
#include "job/CvCoEfficients.h"
#include "job/CvEnergyTag.h"
#include "thread/ThreadSafety.h"
#include "util/Ref.h"
#include "util/String.h"

class DBConnection;
class Job;
class KmStep;
class ScheddStep;
class Step;

class KmEnergy {
 public:
  // adjustWallClock's flags: raise the soft limit, the hard limit, both.
  enum { ADJ_SOFT = 1, ADJ_HARD = 2, ADJ_BOTH = 3 };
  // selectedFrequency's results below 1.
  enum { NO_REQUIREMENT = 0, NO_STEP = -1, NO_PROPER_FREQUENCY = -2, NO_TAG = -3 };

  // How long the tag connections wait for the server at login (seconds).
  static constexpr int kLoginTimeout = 5;

  KmEnergy();
  ~KmEnergy();
  KmEnergy(const KmEnergy&) = delete;
  KmEnergy& operator=(const KmEnergy&) = delete;

  // -- parameters --
  // The configuration database the tag operations open connections on (an
  // ODBC data source; empty: none) and the local cluster's id in it (-1:
  // unknown). Set at every configuration read.
  void setDatabase(const string& dsn, int cluster_id);
  int localClusterId() const { return local_cluster_id_.load(); }
  // Installs a coefficient set read from the database and switches the
  // energy function on; it stays on for the life of the daemon.
  void setCoefficients(std::shared_ptr<const CvCoEfficients> coeff);
  // The set in use now (null while energy is off).
  std::shared_ptr<const CvCoEfficients> coefficients() const;
  bool isEnergyEnabled() const { return enabled_.load(); }
  // Reads the local cluster's rows of the coefficient table through the
  // connection pool into coeff. 0 when at least one row was read; nonzero
  // (logged) when the local cluster id is below 1, the pool lends no
  // connection, the query or a fetch fails, or there is no row.
  int ReadCoefficientsFromDB(CvCoEfficients& coeff);

  // -- the tag store (KmEnergyTagStore.cpp) --
  // A new connection to the configuration database, or null (logged) when
  // no database is configured or the connection fails. The location data
  // names the user and password (never logged); while connecting, the
  // calling thread alone takes the database user's file identity when that
  // user is an account here.
  std::unique_ptr<DBConnection> create_db_connection() const;
  // Stores every frequency of tag as one row, replacing the rows the tag
  // (its cluster, uid and name) had, in one transaction: the rows written,
  // or -1 (nothing changed) for a tag without frequencies, an unknown
  // cluster, a name longer than the column (logged: a cut name would be
  // another tag), no connection or a failed delete or insert (rolled back).
  int writeDBEnergyTag(const CvEnergyTag& tag);
  // The tags first runs left, waiting for the tag writer: drainTagWrites
  // waits until they are stored, at most ms (true when done); stopTagWrites
  // stores what it can within ms and stops the writer (the daemon's end).
  bool drainTagWrites(int ms) { return tag_writer_.drain(ms); }
  void stopTagWrites(int ms) { tag_writer_.stop(ms); }
  // The tag of that name and uid in the local cluster, with its rows in
  // ascending order of sort_column when that is "perf_degrad_pct" or
  // "energy_saving_pct" (any case), else in the table's order. Null when no
  // row matches, for an empty name or a uid of 0 or below (without touching
  // the database), and on any failure (logged).
  Ref<CvEnergyTag> readDBEnergyTag(const string& name, int uid, const char* sort_column);
  // Resolves user_name and reads its tag tag_name, sorted by what step asks
  // for (energy saving first, then the allowed performance decrease).
  // -1 when the user is unknown; else 0, with result set to the tag or null.
  int findEnergyTagFromDB(const string& user_name, const string& tag_name, Ref<CvEnergyTag>& result,
                          Step* step);
  // Stamps the rows of that tag with when: 0 updated, 1 failure (logged).
  int updateDBLastUsedTime(const string& name, int uid, time_t when);
  // A full tag name is a user name, a dot and the tag's own name. The tag
  // name: the text after the first dot, or the whole text when it has no
  // dot or begins with one.
  static string getEtagName(const string& full_name);
  // The user part: the text before the first dot (empty when the text
  // begins with it); nothing when there is no dot.
  static std::optional<string> getUserNameOfETag(const string& full_name);

  // -- the model and the selection (KmEnergy.cpp) --
  // The index of frequency in the coefficient set, -1 when absent.
  int getCoeffFreqidx(int frequency) const;
  // The step's power at the frequency of coefficient index i (watts): 0,
  // or -1 (power unchanged) without coefficients at i.
  int predictePower(KmStep* step, int i, double& power) const;
  // The step's run time at the frequency of coefficient index i (seconds):
  // 0, or -1 without coefficients at i, or when the step's CPI, the
  // frequency or the nominal frequency is 0 (no time can be predicted).
  int predicteTime(KmStep* step, int i, int& time) const;
  // The whole-number slowdown of a run of est_time seconds against the
  // step's own run: 0, or -1 when the step's run time is 0.
  int perfDegrade(KmStep* step, int est_time, double& degradation) const;
  // The fraction of the step's measured energy that est_energy (joules)
  // saves: 0, or -1 without a step or without measured energy.
  int energySaving(KmStep* step, double est_energy, double& saving) const;
  // The tag of a step that ran at the nominal frequency, named by the
  // step's tag name and owned by the job's owner: every frequency of the
  // node that has coefficients (the nominal one always). Null without a
  // step or its job, and when this host reports no nominal frequency
  // (logged).
  Ref<CvEnergyTag> genEnergyTag(KmStep* step) const;
  // The frequency that meets the step's requirement, from the tag's
  // entries in their order: > 0, or one of the results above
  // (NO_REQUIREMENT too where the nominal frequency is meant and this host
  // reports none).
  int selectedFrequency(Step* step, const CvEnergyTag* tag) const;
  // Raises the step's wall-clock limit (ADJ_SOFT, ADJ_HARD) to the time
  // the tag predicts at frequency, times ENERGY_ADJ_TIMES; 0.
  int adjustWallClock(Step* step, const CvEnergyTag* tag, int flags, int frequency) const;

  // The multiplier of adjustWallClock: the environment variable's value
  // when it is a whole number of 1 or more, else 2. adjTimes() reads the
  // process's variable once and keeps it.
  static int adjTimesFrom(const char* text);
  static int adjTimes();

  // -- job arrival (KmEnergyArrival.cpp) --
  // The energy settings of one step of an arriving job: whether the energy
  // function applies, the step's tag, its CPU frequency and its estimates.
  // False when the job must be refused (logged).
  bool setArrivingStep(Job* job, Step* step);
  // What a submitter may not choose: the energy flags, the frequency and
  // the figures are the daemon's to set.
  static void clearDaemonFields(Step* step);

  // -- step completion (KmEnergyCompletion.cpp) --
  // With the energy function on for the step: its measured power from its
  // machines' energy, the energy saved against its tag, and after a first
  // run that completed, its tag generated and posted to the tag writer.
  // REQUIRES: the step's lock is held.
  void setStepEnergy(ScheddStep* ss, int final_state) REQUIRES(ss);
  // Energy spread over the elapsed seconds less the preempted ones; 0 when
  // there are none.
  static double stepWatts(double joules, time_t start, time_t completion, long preempted);

  // The uid of an account, -1 when there is none.
  static int uidOf(const string& user_name);

 private:
  // The frequency, estimates and wall-clock limit of a step whose tag was
  // found, for user's uid; false when the job must be refused.
  bool selectFromTag(Step* step, const CvEnergyTag* tag, const string& user, const string& tag_name,
                     int& freq);

  // Guards coeff_ and dsn_ (a leaf: held only to copy them).
  mutable std::mutex lock_;
  std::shared_ptr<const CvCoEfficients> coeff_;
  string dsn_;
  std::atomic<int> local_cluster_id_{-1};
  std::atomic<bool> enabled_{false};
  // Last: it writes through this object, so it stops first.
  EnergyTagWriter tag_writer_;
};
