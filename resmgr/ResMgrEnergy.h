// ResMgrEnergy is the resource manager's keeper of the cluster's energy data
// in the configuration database: it reads the cluster's id and energy
// coefficients when the daemon configures itself, marks the machines
// energy-aware, tells the central manager the cluster's energy-aware state
// (246), reads and removes energy policy tags for the tag query (247) and
// the removal request (248), and removes stale tags on its timer
// (ENERGYTagTimer). The tag reads and removals are in ResMgrEnergyTags.cpp.
//
// Ownership: ResMgrDaemon owns one and hands it to its transactions; it owns
// its timer and stops it (waiting for a run under way) when it goes. Every
// database operation opens its own connection (create_db_connection) or
// borrows one from the pool for its duration, and gives it back before it
// answers. Tags and coefficient rows handed out belong to the caller
// (clear_etags, clear_coefficients free them).
//
// Thread safety: the cluster id and the stale age are atomics, set by the
// configuration and reconfiguration under the Configuration lock held
// exclusive; the transactions and the timer read them on their own threads.
// The cluster's energy-aware flag and coefficients live in CvCluster, under
// the Configuration lock. What a database connection needs (the master
// configuration's data source, the location data's login) is rewritten by a
// reconfiguration too: a transaction reads it under the Configuration lock
// it holds (create_db_connection()); the stale-tag timer, which runs
// without it (and must not wait for it: a shutdown under it waits for the
// timer's run), works on a copy (DbLogin) that configure() and reread()
// keep under login_lock_. set_machines_energy_aware takes the machines'
// locks one at a time (none may be held by the caller).
//
// Failures: reads answer empty (tags) or null (coefficients), removals -1;
// each is logged with the operation's name. Secrets: the database password
// is never logged.
#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdo/NetStream.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvCluster;
class CvEnergyTag;
class CvMachine;
class DBCondition;
class DBConnection;
class ENERGYTagTimer;
class ResMgrDaemon;
class TCVR_EnergyPolicyTag;

class ResMgrEnergy {
 public:
  // What is_job_step_id makes of an id.
  enum IdKind { NEITHER = 0, JOB_ID = 1, STEP_ID = 2 };
  // The timer's periods (ms): normal, with ENERGYTEST set.
  static constexpr int kTimerPeriodMs = 3600000;
  static constexpr int kTestTimerPeriodMs = 10000;

  explicit ResMgrEnergy(ResMgrDaemon* daemon);
  ~ResMgrEnergy();
  ResMgrEnergy(const ResMgrEnergy&) = delete;
  ResMgrEnergy& operator=(const ResMgrEnergy&) = delete;

  int local_cluster_id() const { return _local_cluster_id.load(); }
  void set_local_cluster_id(int id) { _local_cluster_id = id; }

  // What a connection to the configuration database is opened with, copied
  // from the configuration (login() REQUIRES: the Configuration lock held,
  // shared at least). The copy of the password is wiped when it goes.
  struct DbLogin {
    bool configured = false;
    string kind, dsn, user;
    std::string pass;
    DbLogin() = default;
    DbLogin(const DbLogin&) = default;
    DbLogin& operator=(const DbLogin&) = default;
    ~DbLogin();
    static DbLogin login();
  };
  // Keeps a copy of the login for the stale-tag timer's runs. configure()
  // and reread() call it; REQUIRES: the Configuration lock held.
  void keepLogin();
  DbLogin keptLogin();

  // A new connection to the configuration database, or null when the
  // configuration is not taken from the database or the connection fails.
  // The caller disconnects and deletes it. The form without a login
  // REQUIRES the Configuration lock held (shared at least).
  static DBConnection* create_db_connection();
  static DBConnection* create_db_connection(const DbLogin& login);

  // The cluster's coefficient rows (one 56-byte datum of seven doubles per
  // frequency: the frequency, then a to f), or null when the id is below 1,
  // there are no rows or the read fails. The caller frees the rows
  // (clear_coefficients) and deletes the vector.
  Vector<datum>* readCoeffsFromDB(int local_cluster_id);
  static void clear_coefficients(Vector<datum>& coeffs);
  // Whether two coefficient row sets hold the same rows in the same order.
  static bool same_coefficients(const Vector<datum>& rows, const CvCluster& cluster);

  // Sets the energy-aware flag of every current machine (but "default")
  // whose execution daemon can run energy-aware to enabled.
  void set_machines_energy_aware(int enabled);
  // REQUIRES: the machine's lock held exclusive.
  static void handle_mach_energy_aware(CvMachine* mach, int enabled);

  // Queues SendEnergyAwareInfoOutboundTransaction to the central manager.
  void forwardEnergyAwareInfo();

  // The start-up reading (REQUIRES: the Configuration lock held
  // exclusive): the cluster id, then with coefficients the cluster's
  // energy-aware flag, its coefficient set and the machines' flags.
  void configure();
  // The reconfiguration's reading (REQUIRES: the Configuration lock held
  // exclusive): sets the cluster id and answers the coefficient rows read
  // (null: none, energy awareness off). The caller owns the answer.
  Vector<datum>* reread();

  // The timer's period for a stale age in days: 0 (stopped) below 1 day.
  static int timerPeriod(int stale_days, bool energytest);
  // Sets the stale age and the timer's period from the cluster (ENERGYTEST
  // read from the environment). REQUIRES: the Configuration lock held.
  void configureTimer(int stale_days);
  int timer_period() const;
  // Stops the timer and waits for a run under way (shutdown).
  void stopTimer();

  // Energy policy tags (ResMgrEnergyTags.cpp). The caller owns the tags.
  // The forms without a login REQUIRE the Configuration lock held.
  std::vector<CvEnergyTag*> readAllETagsFromDB();
  std::vector<CvEnergyTag*> readAllETagsFromDB(const DbLogin& login);
  std::vector<CvEnergyTag*> readETagsFromDB(const Vector<string>& userlist, const Vector<string>& etaglist,
                                            const Vector<string>& steplist);
  static void clear_etags(std::vector<CvEnergyTag*>& etag_list);
  // One tag of one user (uid in decimal): the number of rows removed, 0
  // when none matched, -1 on error.
  int removeETagsFromDB(const string& uid, const string& etagname);
  // The same for a tag the stale-tag scan found stale, whose rows go only
  // while they were last used at or before cutoff (0: whatever their last
  // use): a tag used again since the scan read it is kept (answer 0).
  int removeETagsFromDB(const DbLogin& login, const string& uid, const string& etagname, time_t cutoff);
  // The tags of a user (empty: the daemon's own real user), narrowed by tag
  // name, job or step id and last use before deadline (0: no deadline): the
  // number of distinct tag names removed, 0 when none matched, -1 on error.
  int removeETagsFromDB(const string& uname, const string& etagname, const string& jobid, int deadline);
  // One pass of the stale-tag removal at now, with the kept login; answers
  // the number of tags removed.
  int manage_stale_tag(time_t now);
  void manage_stale_tag() { manage_stale_tag(time(nullptr)); }

  // Small operations, public for their tests.
  static IdKind is_job_step_id(const string& id);
  // 0 when both tags exist and have the same user id and tag name, else 1.
  static int etag_compare(const CvEnergyTag* l, const CvEnergyTag* r);
  // The user id of a user name; -1 for an empty name or one without entry.
  static int get_userid(const string& uname);
  // Adds one fetched row to tags: to the tag of its user and name when
  // there is one, else as a new tag at the end.
  static void merge_etag_row(std::vector<CvEnergyTag*>& tags, const TCVR_EnergyPolicyTag& row);
  // The position in tags of each tag by user id and name, kept by the
  // merge below across the rows of one read (a read of all the cluster's
  // tags would otherwise search every tag for every row).
  using TagIndex = std::map<std::pair<int, std::string>, size_t>;
  // merge_etag_row with index describing tags (empty with tags empty).
  static void merge_etag_row(std::vector<CvEnergyTag*>& tags, TagIndex& index,
                             const TCVR_EnergyPolicyTag& row);
  // Narrows c to the rows of a job (JOB_ID: "<id>." prefix) or a step
  // (STEP_ID: equal); false (c untouched) for an id that is neither.
  static bool add_step_condition(DBCondition& c, const string& id);
  // The rows a removal request names: the cluster and user, then the tag
  // name when not empty, the job or step when jobid is not empty, and
  // last use before deadline when it is above 0. False for a job or step
  // id that is neither.
  static bool removal_condition(DBCondition& c, int cluster, int uid, const string& etagname,
                                const string& jobid, int deadline);
  // Whether a tag last used at last_used is stale at now for an age of
  // stale seconds: used at least that long ago.
  static bool is_stale(time_t now, time_t last_used, long stale);

 private:
  ResMgrDaemon* daemon_;
  std::atomic<int> _local_cluster_id{-1};
  std::atomic<int> stale_days_{0};
  Semaphore login_lock_{1, 0, Semaphore::SEM_DEFAULT};
  DbLogin kept_login_ GUARDED_BY(login_lock_);
  ENERGYTagTimer* _eng_timer = nullptr;
};
