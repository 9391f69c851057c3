// The energy policy tags and the energy coefficients in the configuration
// database. Every value reaches the database as a bound parameter: tag
// names, user names and step ids come from users' job command files.
#include <pwd.h>
#include <strings.h>

#include <vector>

#include "KmEnergy.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TxObject.h"
#include "dbconfig/CfgLocData.h"
#include "dbconfig/CoefficientRows.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "thread/ThreadFsIdentity.h"
#include "util/Debug.h"

namespace {
// The rows of one tag in the local cluster.
DBCondition tag_rows(int cluster_id, const string& name, int uid) {
  DBCondition cond;
  // A tag is known by cluster, name and uid together, so two users can each have a tag of the same
  // name. It has one row per frequency, and this condition takes them all.
  cond.where("clusterID", DBCondition::EQ, cluster_id)
      .where("energy_tag_name", DBCondition::EQ, name)
      .where("userid", DBCondition::EQ, uid);
  return cond;
}

// The columns a tag read fetches: the frequency and the step id to the
// degradation.
constexpr uint64_t kReadColumns =
    (1ULL << TCVR_EnergyPolicyTag::FREQUENCY) | (1ULL << TCVR_EnergyPolicyTag::JOB_STEP_ID) |
    (1ULL << TCVR_EnergyPolicyTag::USER_NAME) | (1ULL << TCVR_EnergyPolicyTag::LAST_USED_TIME) |
    (1ULL << TCVR_EnergyPolicyTag::ESTIMATED_ENERGY) | (1ULL << TCVR_EnergyPolicyTag::ENERGY_SAVING_PCT) |
    (1ULL << TCVR_EnergyPolicyTag::ESTIMATED_EXEC_TIME) | (1ULL << TCVR_EnergyPolicyTag::PERF_DEGRAD_PCT);
}  // namespace

// Gives 0 only when at least one coefficient row was read, and 1 for every failure, so coeff is to
// be used only after a 0. This read borrows its connection from the pool, while the tag methods
// below each open their own.
int KmEnergy::ReadCoefficientsFromDB(CvCoEfficients& coeff) {
  static const char kFunction[] = "int KmEnergy::ReadCoefficientsFromDB(CvCoEfficients&)";
  int cluster_id = localClusterId();
  if (cluster_id < 1) return 1;
  TxObject tx(DBConnectionPool::Instance());
  CoefficientRows read;
  switch (read.read(tx, cluster_id, coeff)) {
    case CoefficientRows::NO_CONNECTION:
      dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", kFunction);
      return 1;
    case CoefficientRows::QUERY_FAILED:
      dprintfx(D_ALWAYS | D_ERROR, "Error: %s: Failed to query coefficients from DB.\n", kFunction);
      return 1;
    case CoefficientRows::FETCH_FAILED:
      dprintfx(D_ALWAYS, "Error: %s: Not all coefficients records are read out from DB.\n", kFunction);
      return 1;
    case CoefficientRows::READ:
      break;
  }
  // A query that works but finds nothing also counts as failure; otherwise the caller would go on
  // to calculate with coefficients that were never filled.
  if (read.rows() == 0) {
    dprintfx(D_ALWAYS, "%s: No coefficients records are stored in DB.\n", kFunction);
    return 1;
  }
  return 0;
}

// Opens a connection outside the pool, owned by the caller and closed with the pointer. Null means
// no data source name is set or the connect failed; the tag methods log that themselves.
std::unique_ptr<DBConnection> KmEnergy::create_db_connection() const {
  static const char kFunction[] = "DBConnection* KmEnergy::create_db_connection()";
  string dsn;
  {
    // The name is copied under lock_ in a block of its own, so the lock is free again before the
    // connect, which may wait as long as the login timeout.
    std::lock_guard<std::mutex> l(lock_);
    dsn = dsn_;
  }
  if (dsn.length() == 0) return nullptr;
  const char* user = cfglocData.user.c_str();
  dprintfx(D_FULLDEBUG, "%s: create a db(%s) connection with db=%s, user=%s, schema=%s\n", kFunction,
           cfglocData.type.c_str(), dsn.c_str(), user, user);
  // A database in a file is opened as its user; this thread alone takes
  // that identity, the daemon's other threads keep theirs.
  std::unique_ptr<ThreadFsIdentity> as_user;
  if (*user) {
    struct passwd pw, *found = nullptr;
    // The strings in pw point into buf, so both stay in scope together. getpwnam_r answers 0 with
    // found null for a name it does not know, hence the two tests.
    std::vector<char> buf(16384);
    if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) == 0 && found)
      as_user = std::make_unique<ThreadFsIdentity>(found->pw_uid, found->pw_gid);
  }
  auto conn = std::make_unique<DBConnection>(nullptr, false, 0);
  conn->setLoginTimeout(kLoginTimeout);
  // The user name is passed twice, as login and as schema. Both 0 and 1 count as connected; after
  // any other code the unique_ptr frees the connection object. as_user lives until the return, so
  // the connect runs under its identity.
  int rc = conn->connect(dsn.c_str(), user, cfglocData.pass.c_str(), user);
  if (rc != 0 && rc != 1) return nullptr;
  dprintfx(D_FULLDEBUG, "%s: A new db connection has been established.\n", kFunction);
  return conn;
}

// Stores the tag as one row per frequency and returns the number of rows, or -1 with the database
// left as it was. A tag with three frequencies gives 3.
int KmEnergy::writeDBEnergyTag(const CvEnergyTag& tag) {
  static const char kFunction[] = "int KmEnergy::writeDBEnergyTag(const CvEnergyTag&)";
  // An empty tag must stop here: the delete below would remove the earlier rows and nothing would
  // replace them. The insert loop reads five arrays with one index, so it relies on the parallel()
  // test.
  if (tag.size() == 0 || !tag.parallel()) return -1;
  int cluster_id = localClusterId();
  if (cluster_id < 1) {
    dprintfx(D_ALWAYS, "Error: %s: Invalid local clusterID = %d.\n", kFunction, cluster_id);
    return -1;
  }
  // A name cut to the column would be stored under another name, one that
  // no lookup of the full name ever finds.
  if (tag.energy_tag_name.length() > TCVR_EnergyPolicyTag::TAG_NAME_WIDTH) {
    dprintfx(
        D_ALWAYS,
        "Error: %s: The energy policy tag name %s is longer than %d characters; the tag is not stored.\n",
        kFunction, tag.energy_tag_name.c_str(), TCVR_EnergyPolicyTag::TAG_NAME_WIDTH);
    return -1;
  }
  std::unique_ptr<DBConnection> conn = create_db_connection();
  if (!conn) {
    dprintfx(D_ALWAYS, "Error: %s: Failed to create a new db connection!\n", kFunction);
    return -1;
  }
  int rows = 0;
  {
    // The inner block destroys tx before conn, whose connection it uses.
    TxObject tx(conn.get());
    // With autocommit on, the delete would take effect at once, and a failed insert would leave
    // the tag missing or with only some of its frequencies.
    tx.setAutoCommit(false);
    // One time serves all rows, because readDBEnergyTag takes the last used time from whichever
    // row comes first.
    time_t now = time(nullptr);
    TCVR_EnergyPolicyTag row;
    // The new rows replace the tag's earlier ones, in the same transaction:
    // two first runs of one tag (steps of one job, jobs submitted before the
    // first one ended, an arrival that could not read the tag) leave one
    // tag, the last one written, never each frequency twice.
    DBCondition earlier = tag_rows(cluster_id, tag.energy_tag_name, tag.user_id);
    if (tx.del(row, &earlier) != 0) {
      dprintfx(D_ALWAYS,
               "Error: %s: Failed to remove the earlier energy policy tag records from DB with tag name=%s, "
               "userid=%d.\n",
               kFunction, tag.energy_tag_name.c_str(), tag.user_id);
      tx.rollback();
      return -1;
    }
    // Sets one bit for each column: with four columns, (1 << 4) - 1 = 15, binary 1111. The insert
    // therefore writes whole rows, and a column added to the table needs a setter in the loop.
    row._columns = (1ULL << TCVR_EnergyPolicyTag::COLUMN_COUNT) - 1;
    for (int i = 0; i < tag.size(); ++i) {
      row.set_energy_tag_name(tag.energy_tag_name.c_str());
      row.set_userid(tag.user_id);
      row.set_frequency(tag.frequency_array[i]);
      row.set_clusterID(cluster_id);
      row.set_job_step_id(tag.job_step_id.c_str());
      row.set_user_name(tag.user_name.c_str());
      row.set_last_used_time(now);
      row.set_estimated_energy(tag.predict_power_array[i]);
      row.set_energy_saving_pct(tag.energy_saving_pct_array[i]);
      row.set_estimated_exec_time(tag.predict_elapse_time_array[i]);
      row.set_perf_degrad_pct(tag.perf_degrad_pct_array[i]);
      int rc = tx.insert(row, false);
      if (rc != 0) {
        dprintfx(
            D_ALWAYS,
            "Error: %s: Failed to insert energy policy tag records into DB with tag name=%s, frequency=%d, "
            "jobid=%s, userid=%d, username=%s, SQL STATUS: %d\n",
            kFunction, tag.energy_tag_name.c_str(), tag.frequency_array[i], tag.job_step_id.c_str(),
            tag.user_id, tag.user_name.c_str(), rc);
        // The rollback also undoes the delete, so the tag's earlier rows remain in use.
        tx.rollback();
        return -1;
      }
      ++rows;
    }
    if (tx.commit() != 0) {
      dprintfx(
          D_ALWAYS,
          "Error: %s: Failed to insert energy policy tag records into DB with tag name=%s, username=%s: the "
          "commit failed.\n",
          kFunction, tag.energy_tag_name.c_str(), tag.user_name.c_str());
      tx.rollback();
      return -1;
    }
  }
  dprintfx(D_FULLDEBUG,
           "%s: Finished inserting %d energy policy tag records into DB with tag name=%s, username=%s\n",
           kFunction, rows, tag.energy_tag_name.c_str(), tag.user_name.c_str());
  return rows;
}

// Collects the rows of one tag into a single CvEnergyTag, one entry per row in the order fetched.
// Null stands for a tag without rows as well as for any failure; the caller cannot tell them
// apart, and setArrivingStep treats null for the owner's own tag as a first run.
Ref<CvEnergyTag> KmEnergy::readDBEnergyTag(const string& name, int uid, const char* sort_column) {
  static const char kFunction[] = "CvEnergyTag* KmEnergy::readDBEnergyTag(const string&, int, char*)";
  if (name.length() == 0 || uid <= 0) return nullptr;
  int cluster_id = localClusterId();
  if (cluster_id < 1) {
    dprintfx(D_ALWAYS, "Error: %s: Invalid local clusterID = %d.\n", kFunction, cluster_id);
    return nullptr;
  }
  std::unique_ptr<DBConnection> conn = create_db_connection();
  if (!conn) {
    dprintfx(D_ALWAYS, "Error: %s: Failed to create a new db connection!\n", kFunction);
    return nullptr;
  }
  DBCondition cond = tag_rows(cluster_id, name, uid);
  // A column name cannot be a bound parameter, so order takes the literal from this list and never
  // the caller's text. "ENERGY_SAVING_PCT" gives energy_saving_pct; an unlisted or null name
  // leaves the rows unordered.
  const char* order = "";
  for (const char* column : {"perf_degrad_pct", "energy_saving_pct"})
    if (sort_column && strcasecmp(sort_column, column) == 0) order = column;
  if (*order) cond.orderBy(order);
  dprintfx(D_FULLDEBUG, "%s: condition = %s, orderstr = %s\n", kFunction, cond.toString().c_str(), order);
  TxObject tx(conn.get());
  TCVR_EnergyPolicyTag row;
  row._columns = kReadColumns;
  if (tx.query(row, &cond, true) != 0) {
    dprintfx(D_ALWAYS, "%s: Error: Failed to query energy policy tag from DB.\n", kFunction);
    return nullptr;
  }
  Ref<CvEnergyTag> tag;
  int rc;
  while ((rc = tx.fetch(row)) == 0) {
    // The first row creates the tag and supplies the fields common to all its rows; with no rows
    // the tag stays null.
    if (!tag) {
      tag = Ref<CvEnergyTag>(new CvEnergyTag(name, uid), "KmEnergy::readDBEnergyTag");
      tag->job_step_id = row.job_step_id();
      tag->user_name = row.user_name();
      tag->last_update_time = row.last_used_time();
    }
    tag->add_entry(row.frequency(), row.estimated_energy(), row.energy_saving_pct(),
                   row.estimated_exec_time(), row.perf_degrad_pct());
  }
  // The loop ends on any nonzero code, and only 100 means the rows ran out. After another code the
  // tag may lack frequencies, so it is dropped rather than returned in part.
  if (rc != 100) {
    dprintfx(D_ALWAYS,
             "%s: Error: Not all energy policy tag records are read out from DB, with condition=%s.\n",
             kFunction, cond.toString().c_str());
    return nullptr;
  }
  tx.close(row);
  if (tag) tag->display_etag(true);
  return tag;
}

// The return value says only whether the user has a uid: -1 if not, otherwise 0, even when no tag
// was found. Callers have to test result, as setArrivingStep does.
int KmEnergy::findEnergyTagFromDB(const string& user_name, const string& tag_name, Ref<CvEnergyTag>& result,
                                  Step* step) {
  static const char kFunction[] = "int KmEnergy::findEnergyTagFromDB(string&, string&, CvEnergyTag**, Step*)";
  dprintfx(D_TRANSACTION, "%s: Enter(%s,%s).\n", kFunction, user_name.c_str(), tag_name.c_str());
  // Cleared first so that the early return cannot leave a tag from an earlier call in result.
  result = nullptr;
  int uid = uidOf(user_name);
  if (uid < 0) {
    dprintfx(D_FULLDEBUG, "%s: Can't find the energy tag %s\n", kFunction, tag_name.c_str());
    dprintfx(D_TRANSACTION, "%s: Leave(%d, %p).\n", kFunction, -1, static_cast<void*>(nullptr));
    return -1;
  }
  // A saving request takes precedence: with energy_saving_req 10 and max_perf_decrease_allowed 5,
  // the rows are sorted by energy_saving_pct. With neither, or without a step, no order is asked
  // for.
  const char* sort = nullptr;
  if (step && step->getStepVars().energy_saving_req != 0)
    sort = "energy_saving_pct";
  else if (step && step->getStepVars().max_perf_decrease_allowed != 0)
    sort = "perf_degrad_pct";
  result = readDBEnergyTag(tag_name, uid, sort);
  dprintfx(D_FULLDEBUG, "%s: energy %s:%d:%p:%s\n", kFunction, tag_name.c_str(), uid,
           static_cast<void*>(result.get()), sort ? sort : "");
  dprintfx(D_TRANSACTION, "%s: Leave(%d, %p).\n", kFunction, 0, static_cast<void*>(result.get()));
  return 0;
}

// Stamps all rows of the tag, 0 on success and 1 on failure. The arrival code ignores the result,
// so a failed stamp does not reject a job.
int KmEnergy::updateDBLastUsedTime(const string& name, int uid, time_t when) {
  static const char kFunction[] = "int KmEnergy::updateDBLastUsedTime(const string&, int, time_t)";
  int cluster_id = localClusterId();
  if (cluster_id <= 0) {
    dprintfx(D_ALWAYS, "Error: %s: Invalid local clusterID = %d.\n", kFunction, cluster_id);
    return 1;
  }
  std::unique_ptr<DBConnection> conn = create_db_connection();
  if (!conn) {
    dprintfx(D_ALWAYS, "Error: %s: Failed to create a new db connection!\n", kFunction);
    return 1;
  }
  TxObject tx(conn.get());
  tx.setAutoCommit(false);
  TCVR_EnergyPolicyTag row;
  // The mask limits the update to this column; the row's other fields are not filled in here.
  row._columns = 1ULL << TCVR_EnergyPolicyTag::LAST_USED_TIME;
  row.set_last_used_time(when);
  DBCondition cond = tag_rows(cluster_id, name, uid);
  // The commit is tried only after a successful update, and a failure of either ends in the
  // rollback.
  if (tx.update(row, &cond) != 0 || tx.commit() != 0) {
    tx.rollback();
    dprintfx(D_ALWAYS, "Error: %s: Failed to update last used time for tag %s.\n", kFunction, name.c_str());
    return 1;
  }
  dprintfx(D_ALWAYS, "%s: Last used time for tag %s was updated to %ld.\n", kFunction, name.c_str(),
           static_cast<long>(when));
  return 0;
}

// Cuts at the first dot: "ann.fast" gives "fast" and "ann.a.b" gives "a.b". "fast" and ".fast"
// come back whole, since neither has a user part.
string KmEnergy::getEtagName(const string& full_name) {
  std::string s = full_name.c_str();
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0) return full_name;
  return string(s.substr(dot + 1).c_str());
}

// Gives the part before the first dot: "ann" for "ann.fast", nullopt for "fast", and an empty
// string for ".fast". Callers therefore test both for a value and for its length.
std::optional<string> KmEnergy::getUserNameOfETag(const string& full_name) {
  std::string s = full_name.c_str();
  size_t dot = s.find('.');
  if (dot == std::string::npos) return std::nullopt;
  return string(s.substr(0, dot).c_str());
}
