/*
 * Loads the cluster's energy coefficients from the configuration database, switches energy
 * awareness on when they are found, and opens the connections the tag operations use. configure()
 * and reread() begin alike: they reset the cluster id, refresh the kept login, look the id up and
 * call readCoeffsFromDB(). configure() then applies the rows itself, while reread() hands them to
 * its caller. The kept login is shared with the timer's thread under login_lock_, and the tag
 * operations test the cluster id before they connect. configureTimer() creates the timer on first
 * need; stopTimer() silences it and the destructor deletes it.
 */
#include "ResMgrEnergy.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ENERGYTagTimer.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SendEnergyAwareInfoOutboundTransaction.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "dbconfig/CfgLocData.h"
#include "dbconfig/CoefficientRows.h"
#include "dbconfig/CvConfigDB.h"
#include "job/CvCoEfficients.h"
#include "thread/LockTrace.h"
#include "thread/ThreadFsIdentity.h"
#include "util/Debug.h"

namespace {

constexpr int kRowDoubles = ClusterStatus::kEnergyRowWidth;
// One frequency and six coefficients make 7 * 8 = 56 bytes with eight-byte doubles;
// same_coefficients() treats a datum of another size as different.
constexpr int kRowBytes = kRowDoubles * static_cast<int>(sizeof(double));

bool db_configured() {
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  return d && d->masterConfig().source_is_db();
}

}  // namespace

ResMgrEnergy::ResMgrEnergy(ResMgrDaemon* daemon) : daemon_(daemon) {}

ResMgrEnergy::~ResMgrEnergy() {
  // Stops the timer and waits for a run under way.
  delete _eng_timer;
}

ResMgrEnergy::DbLogin::~DbLogin() {
  // explicit_bzero, unlike a plain memset, is not optimised away on memory that is about to be
  // freed.
  if (!pass.empty()) explicit_bzero(pass.data(), pass.size());
}

ResMgrEnergy::DbLogin ResMgrEnergy::DbLogin::login() {
  DbLogin l;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  l.configured = db_configured();
  // The early return leaves every other field empty; create_db_connection() looks at configured
  // first and answers null for such a login.
  if (!l.configured) return l;
  // The master file's data source, the one the connection pool opens (so
  // that the tags and the coefficients come from one database), with the
  // login of the location data; without one the data source's definition
  // names the user.
  l.kind = cfglocData.type.length() ? cfglocData.type : string("odbc");
  l.dsn = d->masterConfig().db().length() ? d->masterConfig().db() : cfglocData.dsn;
  l.user = cfglocData.user;
  l.pass = cfglocData.pass;
  return l;
}

void ResMgrEnergy::keepLogin() {
  // The login is gathered before login_lock_ is taken, so the lock covers just the wipe and the
  // assignment. When the database is not configured this stores an unconfigured login, and the
  // timer's next run cannot connect with the old one.
  DbLogin now = DbLogin::login();
  TracedLock g(login_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "energy login");
  // The copy it replaces is wiped, not left in a freed buffer.
  if (!kept_login_.pass.empty()) explicit_bzero(kept_login_.pass.data(), kept_login_.pass.size());
  kept_login_ = now;
}

ResMgrEnergy::DbLogin ResMgrEnergy::keptLogin() {
  TracedLock g(login_lock_, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "energy login");
  // The returned copy is made before g releases the lock, so the caller can use it without holding
  // anything.
  return kept_login_;
}

DBConnection* ResMgrEnergy::create_db_connection() {
  return create_db_connection(DbLogin::login());
}

DBConnection* ResMgrEnergy::create_db_connection(const DbLogin& login) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!login.configured) return nullptr;
  const string& user = login.user;
  dprintfx(D_FULLDEBUG, "%s: create a db(%s) connection with db=%s, user=%s, schema=%s\n", fn,
           login.kind.c_str(), login.dsn.c_str(), user.c_str(), user.c_str());
  DBConnection::setDBinfo(login.dsn.c_str(), user.c_str(), login.pass.c_str(), user.c_str());
  // The connection is made as the database user (a local login may be
  // checked by the file or the socket it opens), else as the real user.
  // Only this thread's file-system identity changes: a process-wide switch
  // would change every thread of the daemon meanwhile.
  uid_t uid = getuid();
  gid_t gid = static_cast<gid_t>(-1);
  if (user.length()) {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    // Without a passwd entry for the database user, uid stays the real user's and gid stays -1.
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &found) == 0 && found) {
      uid = found->pw_uid;
      gid = found->pw_gid;
    }
  }
  auto* conn = new DBConnection(nullptr, false, 0);
  int rc;
  {
    // The block ends as_user right after the connect, so the logging and the delete below run
    // outside its lifetime.
    ThreadFsIdentity as_user(uid, gid);
    rc = conn->connect(nullptr, nullptr, nullptr, nullptr);
  }
  // Both 0 and 1 count as connected. On any other answer the object is deleted here, so a null
  // result leaves the caller nothing to release.
  if (rc == 0 || rc == 1) {
    dprintfx(D_FULLDEBUG, "%s: A new db connection has been established.\n", fn);
    return conn;
  }
  delete conn;
  return nullptr;
}

Vector<datum>* ResMgrEnergy::readCoeffsFromDB(int local_cluster_id) {
  const char* fn = __PRETTY_FUNCTION__;
  if (local_cluster_id < 1) return nullptr;
  TxObject tx(DBConnectionPool::Instance());
  CvCoEfficients set;
  CoefficientRows read;
  CoefficientRows::Outcome outcome = read.read(tx, local_cluster_id, set);
  if (outcome == CoefficientRows::NO_CONNECTION) {
    dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", fn);
    return nullptr;
  }
  if (outcome != CoefficientRows::READ) {
    dprintfx(D_ALWAYS, "Error: %s: Error occured when reading coefficients records from DB, status=%d.\n", fn,
             read.status());
    return nullptr;
  }
  // An empty table answers null rather than an empty vector, so callers need one test for "no
  // usable coefficients".
  if (set.size() == 0) {
    dprintfx(D_ALWAYS, "Error: %s: No coefficients records are found in DB.\n", fn);
    return nullptr;
  }
  auto* rows = new Vector<datum>(0, 5);
  for (int r = 0; r < set.size(); ++r) {
    // Slot 0 holds the frequency and slot i + 1 coefficient i, the same order same_coefficients()
    // rebuilds from the cluster's rows.
    double v[kRowDoubles] = {static_cast<double>(set.frequency[r])};
    for (int i = 0; i < TCVR_EnergyCoEfficients::COEFF_COUNT; ++i) v[i + 1] = set.coeff(i, r);
    datum d;
    // Row buffers are malloc'ed, as a decoded datum's are.
    d.dptr = static_cast<char*>(malloc(kRowBytes));
    d.dsize = kRowBytes;
    memcpy(d.dptr, v, kRowBytes);
    rows->insert(d);
  }
  return rows;
}

// Frees the row buffers but not the vector object, which its owner still has to delete. Each datum
// is reset as its buffer goes, so no freed pointer stays behind.
void ResMgrEnergy::clear_coefficients(Vector<datum>& coeffs) {
  for (int i = 0; i < coeffs.size(); ++i) {
    datum& d = coeffs[i];
    if (d.dsize > 0) free(d.dptr);
    d.dptr = nullptr;
    d.dsize = 0;
  }
  coeffs.clear();
}

// Position matters: the same rows in another order compare as different.
bool ResMgrEnergy::same_coefficients(const Vector<datum>& rows, const CvCluster& cluster) {
  const std::vector<EnergyCoefficientRow>& held = cluster.get_energy_coeffs();
  if (static_cast<size_t>(rows.size()) != held.size()) return false;
  for (int i = 0; i < rows.size(); ++i) {
    const datum& d = const_cast<Vector<datum>&>(rows)[i];
    if (d.dsize != kRowBytes || !d.dptr) return false;
    double v[kRowDoubles];
    memcpy(v, d.dptr, sizeof v);
    const EnergyCoefficientRow& r = held[static_cast<size_t>(i)];
    const double h[kRowDoubles] = {r.power_frequency, r.factor_a, r.factor_b, r.factor_c,
                                   r.factor_d,        r.factor_e, r.factor_f};
    // The comparison is bitwise, not numeric: 0.0 and -0.0 differ here, while two NaNs with
    // identical bits match.
    if (memcmp(v, h, sizeof v) != 0) return false;
  }
  return true;
}

void ResMgrEnergy::set_machines_energy_aware(int enabled) {
  const char* fn = __PRETTY_FUNCTION__;
  for (Machine* m : Machine::snapshot("MachineSync")) {
    if (auto* cm = dynamic_cast<CvMachine*>(m)) {
      string label = string::format("lock for machine %s", cm->name());
      // The guard ends with this block, before rel_ref below, so the lock is never released on a
      // machine whose reference has already been given up.
      TracedLock g(cm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
      handle_mach_energy_aware(cm, enabled);
    }
    // Given back for every machine of the snapshot, including those that are not a CvMachine.
    m->rel_ref("MachineSync");
  }
}

void ResMgrEnergy::handle_mach_energy_aware(CvMachine* mach, int enabled) {
  if (!mach || !mach->isCurrent()) return;
  // What the machine's execution daemon said it can do: its report carries
  // the flag set once its energy modules loaded.
  auto* rm = dynamic_cast<ResMgrMachine*>(mach);
  // A machine that is no ResMgrMachine has no capability report, so its present flag stands in: a
  // flag of 0 stays 0 when enabled is 1, but a flag of 1 can still be cleared.
  int capable = rm ? rm->energy_capable() : mach->get_energy_aware_enabled();
  if (!capable || strcmp(mach->name(), "default") == 0) return;
  if (mach->get_energy_aware_enabled() == enabled) return;
  mach->set_energy_aware_enabled(enabled);
}

void ResMgrEnergy::forwardEnergyAwareInfo() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Enter %s\n", fn);
  dprintfx(D_FULLDEBUG, "%s: Forwarding energy aware info to central manager daemon.\n", fn);
  if (daemon_ && CvConfig::this_cluster) {
    auto* t = new SendEnergyAwareInfoOutboundTransaction(CvConfig::this_cluster);
    // Our own reference keeps t valid until rel_ref below, whatever happens to it in the queue.
    t->get_ref(fn);
    if (!daemon_->queueCollector(t)) dprintfx(D_FULLDEBUG, "%s: no central manager to forward to.\n", fn);
    t->rel_ref(fn);
  }
  dprintfx(D_FULLDEBUG, "Leave %s\n", fn);
}

void ResMgrEnergy::configure() {
  const char* fn = __PRETTY_FUNCTION__;
  // Reset first, so that each early return before the lookup leaves an id below 1, which the tag
  // operations refuse.
  _local_cluster_id = -1;
  keepLogin();
  if (!db_configured()) {
    dprintfx(D_ALWAYS, "Warning: %s: DB is not configured, energy aware management will be disabled.\n", fn);
    return;
  }
  _local_cluster_id = CvConfigDB::getDBClusterID();
  if (_local_cluster_id == -1) {
    dprintfx(
        D_ALWAYS,
        "Error: %s: Failed to get clusterID from table TCV_Cluster, all energy aware related DB operations "
        "will fail.\n",
        fn);
    dprintfx(D_ALWAYS,
             "Warning: %s: Failed to read coefficients from DB, energy aware management will be disabled.\n",
             fn);
    return;
  }
  Vector<datum>* rows = readCoeffsFromDB(_local_cluster_id);
  // The cluster id stays set on this path: tags can still be read and removed although energy
  // awareness is not switched on.
  if (!rows) {
    dprintfx(D_ALWAYS,
             "Warning: %s: Failed to read coefficients from DB, energy aware management will be disabled.\n",
             fn);
    return;
  }
  if (CvCluster* c = CvConfig::this_cluster) {
    c->set_energy_aware_enabled(1);
    c->set_energy_coeffs(*rows);
  }
  set_machines_energy_aware(1);
  // The buffers must be freed before the vector is deleted; the cluster keeps its own
  // EnergyCoefficientRow values.
  clear_coefficients(*rows);
  delete rows;
}

// Leaves the cluster's flag, its coefficients and the machines as they are; the caller can compare
// the answer with same_coefficients() before applying it.
Vector<datum>* ResMgrEnergy::reread() {
  const char* fn = __PRETTY_FUNCTION__;
  _local_cluster_id = -1;
  keepLogin();
  if (!db_configured()) return nullptr;
  _local_cluster_id = CvConfigDB::getDBClusterID();
  if (_local_cluster_id == -1) {
    dprintfx(
        D_ALWAYS,
        "Error: %s: Failed to get clusterID from table TCV_Cluster, all energy aware related DB operations "
        "will fail.\n",
        fn);
    return nullptr;
  }
  return readCoeffsFromDB(_local_cluster_id);
}

// For example, 0 days gives 0 even with energytest set, while 30 days gives 3600000 normally and
// 10000 with it.
int ResMgrEnergy::timerPeriod(int stale_days, bool energytest) {
  if (stale_days < 1) return 0;
  return energytest ? kTestTimerPeriodMs : kTimerPeriodMs;
}

void ResMgrEnergy::configureTimer(int stale_days) {
  // Stored before the timer is touched, so a run started by the new interval already sees the new
  // age.
  stale_days_ = stale_days;
  // The mere presence of ENERGYTEST counts; its value is not looked at.
  int period = timerPeriod(stale_days, getenv("ENERGYTEST") != nullptr);
  if (!_eng_timer) {
    // No timer is created just to be stopped. One that exists is kept and given interval 0
    // instead.
    if (period == 0) return;
    _eng_timer = new ENERGYTagTimer(this);
  }
  _eng_timer->update_interval(period);
}

int ResMgrEnergy::timer_period() const {
  return _eng_timer ? _eng_timer->period() : 0;
}

void ResMgrEnergy::stopTimer() {
  if (!_eng_timer) return;
  // The interval goes to 0 before the wait; in the other order a new run could begin once the wait
  // had ended. The timer object stays, so configureTimer() can start it again.
  _eng_timer->update_interval(0);
  _eng_timer->wait_till_inactive();
}
