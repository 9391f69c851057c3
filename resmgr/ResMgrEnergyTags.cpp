// The energy policy tags of the configuration database: reading them for
// the tag query, removing them on request and removing stale ones. Every
// operation opens its own connection and closes it before it answers; the
// values of every condition are bound parameters (DBCondition).
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ResMgrEnergy.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TxObject.h"
#include "job/CvEnergyTag.h"
#include "util/Debug.h"

namespace {

// One bit per column: with three columns this would be binary 111, and clearing the bit of column
// 1 would leave 101. The shift needs COLUMN_COUNT to stay below 64.
constexpr uint64_t kAllTagColumns = (1ULL << TCVR_EnergyPolicyTag::COLUMN_COUNT) - 1;
// Reading selects every column but the cluster id.
constexpr uint64_t kReadTagColumns = kAllTagColumns & ~(1ULL << TCVR_EnergyPolicyTag::CLUSTERID);

// A connection of create_db_connection, disconnected and deleted when it
// goes. Declared before the TxObject that uses it, so that the work object
// ends first.
struct ConnectionDeleter {
  // unique_ptr skips its deleter for a null pointer, so wrapping a failed create_db_connection()
  // is fine and c is not tested here.
  void operator()(DBConnection* c) const {
    c->disconnect();
    delete c;
  }
};
using OwnedConnection = std::unique_ptr<DBConnection, ConnectionDeleter>;

}  // namespace

// Classifies by the dots in the trailing run of digits and dots: "c1.42" has one and is a job id,
// "c1.42.0" has two and is a step id, "c1" has none and is neither. The shortest id that passes
// has three characters, such as "a.1".
ResMgrEnergy::IdKind ResMgrEnergy::is_job_step_id(const string& id) {
  const char* s = id.c_str();
  int n = id.length();
  if (n < 3 || !isdigit(static_cast<unsigned char>(s[n - 1]))) return NEITHER;
  int dots = 0;
  // Scanning from the end stops at the first other character, so dots inside a host name do not
  // count: in "node.site.42.0" the scan ends at the "e" of "site" with two dots. A purely numeric
  // "10.1.2.3.42" has four and is refused.
  for (int i = n - 1; i >= 0 && (isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'); --i)
    if (s[i] == '.') ++dots;
  if (dots == 1) return JOB_ID;
  if (dots == 2) return STEP_ID;
  return NEITHER;
}

int ResMgrEnergy::etag_compare(const CvEnergyTag* l, const CvEnergyTag* r) {
  // A missing tag equals nothing, not even another missing one.
  if (!l || !r) return 1;
  return l->user_id == r->user_id && l->energy_tag_name == r->energy_tag_name ? 0 : 1;
}

int ResMgrEnergy::get_userid(const string& uname) {
  if (uname.empty()) return -1;
  struct passwd pw, *found = nullptr;
  char buf[1024];
  // A failed lookup and an unknown name both answer -1, which callers must test before they put
  // the id into a condition.
  if (getpwnam_r(uname.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found) return -1;
  return static_cast<int>(found->pw_uid);
}

// Rebuilds the index on every call, so its cost grows with the number of tags; a loop over many
// rows should keep one index and use the other form, as read_tags() does.
void ResMgrEnergy::merge_etag_row(std::vector<CvEnergyTag*>& tags, const TCVR_EnergyPolicyTag& row) {
  TagIndex index;
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i])
      index.emplace(std::make_pair(tags[i]->user_id, std::string(tags[i]->energy_tag_name.c_str())), i);
  merge_etag_row(tags, index, row);
}

// Folds the rows of one user and tag name into one tag with an entry per row. Rows (501, "lu",
// 2400), (501, "fft", 2400) and (501, "lu", 2200) give two tags: "lu" at position 0 with two
// entries and "fft" at position 1 with one.
void ResMgrEnergy::merge_etag_row(std::vector<CvEnergyTag*>& tags, TagIndex& index,
                                  const TCVR_EnergyPolicyTag& row) {
  auto key = std::make_pair(row.userid(), std::string(row.energy_tag_name()));
  auto held = index.find(key);
  if (held != index.end()) {
    tags[held->second]->add_entry(row.frequency(), row.estimated_energy(), row.energy_saving_pct(),
                                  row.estimated_exec_time(), row.perf_degrad_pct());
    return;
  }
  auto* tag = new CvEnergyTag(string(row.energy_tag_name()), row.userid());
  // The step id, user name and last use come from the row that creates the tag; later rows add an
  // entry and leave these fields alone.
  tag->job_step_id = string(row.job_step_id());
  tag->user_name = string(row.user_name());
  tag->last_update_time = row.last_used_time();
  tag->add_entry(row.frequency(), row.estimated_energy(), row.energy_saving_pct(), row.estimated_exec_time(),
                 row.perf_degrad_pct());
  // tags.size() is the position the tag is about to take, so this must come before push_back;
  // afterwards the index would point one past the tag.
  index.emplace(std::move(key), tags.size());
  tags.push_back(tag);
}

bool ResMgrEnergy::add_step_condition(DBCondition& c, const string& id) {
  switch (is_job_step_id(id)) {
    case JOB_ID:
      // The added dot keeps job ids apart: "c1.4." matches the step "c1.4.0" but not "c1.42.0".
      c.where("job_step_id", DBCondition::PREFIX, id + ".");
      return true;
    case STEP_ID:
      c.where("job_step_id", DBCondition::EQ, id);
      return true;
    case NEITHER:
      break;
  }
  return false;
}

// On false, c already holds the cluster, the user and perhaps the tag name. The caller must drop
// it: used for a delete, it would reach beyond the job that was asked for.
bool ResMgrEnergy::removal_condition(DBCondition& c, int cluster, int uid, const string& etagname,
                                     const string& jobid, int deadline) {
  c.where("clusterID", DBCondition::EQ, cluster).where("userid", DBCondition::EQ, uid);
  if (!etagname.empty()) c.where("energy_tag_name", DBCondition::EQ, etagname);
  if (!jobid.empty() && !add_step_condition(c, jobid)) return false;
  // Strictly before: a row last used exactly at the deadline stays. A deadline of 0 or less adds
  // no condition.
  if (deadline > 0) c.where("last_used_time", DBCondition::LT, static_cast<long long>(deadline));
  return true;
}

// With stale = 172800 (two days) and now = 1000000, a last use at 827200 is stale and one at
// 827201 is not. A last use later than now gives a negative age and is not stale.
bool ResMgrEnergy::is_stale(time_t now, time_t last_used, long stale) {
  return static_cast<long long>(now) - static_cast<long long>(last_used) >= stale;
}

void ResMgrEnergy::clear_etags(std::vector<CvEnergyTag*>& etag_list) {
  for (CvEnergyTag* t : etag_list) delete t;
  // Emptying the list keeps the deleted pointers from being reached again through it.
  etag_list.clear();
}

namespace {

// Reads the rows of cond (ordered by frequency, highest first) into tags;
// false when the query or a fetch failed (tags then empty).
bool read_tags(TxObject& tx, DBCondition& cond, std::vector<CvEnergyTag*>& tags, const char* fn,
               const char* query_failed, bool with_condition) {
  // One row object serves as the buffer for every fetch; merge_etag_row() copies what it needs
  // before the next fetch overwrites it.
  TCVR_EnergyPolicyTag row;
  row._columns = kReadTagColumns;
  // With the highest frequency first, the row that creates a tag in merge_etag_row() is the one
  // with its highest frequency.
  cond.orderBy("frequency", true);
  if (tx.query(row, &cond, true) != 0) {
    // with_condition must agree with query_failed: the text has a second %s for the condition
    // exactly when the flag is true.
    if (with_condition)
      dprintfx(D_ALWAYS, query_failed, fn, cond.toString().c_str());
    else
      dprintfx(D_ALWAYS, query_failed, fn);
    return false;
  }
  int rc;
  // Starts empty, so tags must be empty on entry too; a tag already in the list would not be found
  // and would be added a second time.
  ResMgrEnergy::TagIndex index;
  while ((rc = tx.fetch(row)) == 0) ResMgrEnergy::merge_etag_row(tags, index, row);
  tx.close(row);
  // 100 is the normal end of the rows; any other non-zero answer is a fetch error. What was read
  // so far is then dropped, because a caller could not tell a partial list from a complete one.
  if (rc != 100) {
    dprintfx(D_ALWAYS, "%s: Not all energy policy tag records are read out from DB.\n", fn);
    ResMgrEnergy::clear_etags(tags);
    return false;
  }
  return true;
}

}  // namespace

std::vector<CvEnergyTag*> ResMgrEnergy::readAllETagsFromDB() {
  return readAllETagsFromDB(DbLogin::login());
}

// An empty answer means either that there are no tags or that the read failed; just the log tells
// them apart. The login is a parameter so that the timer can pass its kept copy.
std::vector<CvEnergyTag*> ResMgrEnergy::readAllETagsFromDB(const DbLogin& login) {
  const char* fn = "std::vector<CvEnergyTag*> ResMgrEnergy::readAllETagsFromDB()";
  std::vector<CvEnergyTag*> tags;
  int cluster = local_cluster_id();
  if (cluster < 1) {
    dprintfx(D_ALWAYS, "%s: Invalid local clusterID = %d.\n", fn, cluster);
    return tags;
  }
  OwnedConnection conn(create_db_connection(login));
  if (!conn) {
    dprintfx(D_ALWAYS, "%s: Failed to create a new db connection!\n", fn);
    return tags;
  }
  TxObject tx(conn.get());
  tx.setAutoCommit(false);
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster);
  read_tags(tx, cond, tags, fn, "%s: Failed to query energy policy tag from DB.\n", false);
  return tags;
}

// Only the first element of each list is used, and an empty list does not narrow the query. The
// conditions are settled before the connection is opened, so a bad user or id costs no connection.
std::vector<CvEnergyTag*> ResMgrEnergy::readETagsFromDB(const Vector<string>& userlist,
                                                        const Vector<string>& etaglist,
                                                        const Vector<string>& steplist) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<CvEnergyTag*> tags;
  int cluster = local_cluster_id();
  if (cluster < 1) {
    dprintfx(D_ALWAYS, "%s: Invalid local clusterID = %d.\n", fn, cluster);
    return tags;
  }
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster);
  if (userlist.size() > 0) {
    const string& user = const_cast<Vector<string>&>(userlist)[0];
    int uid = get_userid(user);
    if (uid == -1) {
      dprintfx(D_ALWAYS, "%s: Failed to get userid with username=%s.\n", fn, user.c_str());
      // Going on without the user condition would answer the tags of all users of the cluster.
      return tags;
    }
    cond.where("userid", DBCondition::EQ, uid);
  }
  if (etaglist.size() > 0)
    cond.where("energy_tag_name", DBCondition::EQ, const_cast<Vector<string>&>(etaglist)[0]);
  if (steplist.size() > 0) {
    const string& id = const_cast<Vector<string>&>(steplist)[0];
    if (!add_step_condition(cond, id)) {
      dprintfx(D_ALWAYS, "%s: %s is neither a job id nor a step id.\n", fn, id.c_str());
      return tags;
    }
  }
  OwnedConnection conn(create_db_connection());
  if (!conn) {
    dprintfx(D_ALWAYS, "%s: Failed to create a new db connection!\n", fn);
    return tags;
  }
  TxObject tx(conn.get());
  tx.setAutoCommit(false);
  dprintfx(D_FULLDEBUG, "%s: Query condition: %s\n", fn, cond.toString().c_str());
  read_tags(tx, cond, tags, fn, "%s: Failed to query energy policy tag from DB with condition: %s\n", true);
  return tags;
}

int ResMgrEnergy::removeETagsFromDB(const string& uid, const string& etagname) {
  return removeETagsFromDB(DbLogin::login(), uid, etagname, 0);
}

int ResMgrEnergy::removeETagsFromDB(const DbLogin& login, const string& uid, const string& etagname,
                                    time_t cutoff) {
  const char* fn = "int ResMgrEnergy::removeETagsFromDB(const string&, const string&)";
  // The empty uid has to be caught here: strtol reads an empty string as 0 and leaves end on the
  // terminator, so it would pass the check below as user 0.
  if (uid.empty() || etagname.empty()) {
    dprintfx(D_ALWAYS, "%s: Both userid and energy tag name should not be empty.\n", fn);
    return -1;
  }
  char* end = nullptr;
  long user = strtol(uid.c_str(), &end, 10);
  // The whole text must be a number: "501" leaves end on the terminator, "501x" leaves it on the
  // "x" and is refused. The range check comes before the narrowing to int in the condition.
  if (!end || *end || user < 0 || user > INT32_MAX) {
    dprintfx(D_ALWAYS, "%s: %s is not a user id.\n", fn, uid.c_str());
    return -1;
  }
  int cluster = local_cluster_id();
  if (cluster < 1) {
    dprintfx(D_ALWAYS, "%s: Invalid local clusterID = %d.\n", fn, cluster);
    return -1;
  }
  OwnedConnection conn(create_db_connection(login));
  if (!conn) {
    dprintfx(D_ALWAYS, "%s: Failed to create a new db connection!\n", fn);
    return -1;
  }
  TxObject tx(conn.get());
  // Without auto-commit the delete takes effect at the commit below, so the failure paths can
  // still roll it back.
  tx.setAutoCommit(false);
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster)
      .where("userid", DBCondition::EQ, static_cast<int>(user))
      .where("energy_tag_name", DBCondition::EQ, etagname);
  // The age is judged again by the delete itself: the scheduling daemon
  // may have stamped the tag since the scan read it.
  if (cutoff > 0) cond.where("last_used_time", DBCondition::LE, static_cast<long long>(cutoff));
  string text = cond.toString();
  // The count supplies the number answered on success and tells "nothing matched" (0) from a
  // failure (-1) before anything is deleted.
  int rows = tx.count(TCVR_EnergyPolicyTag::table.name(), &cond);
  if (rows < 0) {
    dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tag %s.\n", fn, etagname.c_str());
    tx.rollback();
    return -1;
  }
  if (rows < 1) {
    dprintfx(D_ALWAYS, "%s: No energy policy tag was found with condition: %s.\n", fn, text.c_str());
    return 0;
  }
  dprintfx(D_FULLDEBUG, "%s: Total %d records were found with condition: %s\n", fn, rows, text.c_str());
  TCVR_EnergyPolicyTag row;
  row._columns = kAllTagColumns;
  if (tx.del(row, &cond) != 0) {
    dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tag %s.\n", fn, etagname.c_str());
    tx.rollback();
    return -1;
  }
  dprintfx(D_ALWAYS, "%s: Remove the energy policy tag %s.\n", fn, etagname.c_str());
  if (tx.commit() != 0) {
    dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tag %s.\n", fn, etagname.c_str());
    tx.rollback();
    return -1;
  }
  return rows;
}

int ResMgrEnergy::removeETagsFromDB(const string& uname, const string& etagname, const string& jobid,
                                    int deadline) {
  const char* fn = __PRETTY_FUNCTION__;
  int cluster = local_cluster_id();
  if (cluster < 1) {
    dprintfx(D_ALWAYS, "%s: Invalid local clusterID = %d.\n", fn, cluster);
    return -1;
  }
  // An empty name stands for the daemon's real user and needs no passwd lookup.
  int uid = uname.empty() ? static_cast<int>(getuid()) : get_userid(uname);
  if (uid == -1) {
    dprintfx(D_ALWAYS, "%s: Failed to get userid with username=%s.\n", fn, uname.c_str());
    return -1;
  }
  DBCondition cond;
  if (!removal_condition(cond, cluster, uid, etagname, jobid, deadline)) {
    dprintfx(D_ALWAYS, "%s: %s is neither a job id nor a step id.\n", fn, jobid.c_str());
    // An id that is neither kind ends the request; ignoring it would widen the removal to the
    // user's other jobs.
    return -1;
  }
  OwnedConnection conn(create_db_connection());
  if (!conn) {
    dprintfx(D_ALWAYS, "%s: Failed to create a new db connection!\n", fn);
    return -1;
  }
  TxObject tx(conn.get());
  tx.setAutoCommit(false);
  TCVR_EnergyPolicyTag row;
  // Only the name is needed to count and log what goes; the delete below sets the full mask again.
  row._columns = 1ULL << TCVR_EnergyPolicyTag::ENERGY_TAG_NAME;
  std::set<std::string> names;
  if (tx.query(row, &cond, true) == 0) {
    int rc;
    while ((rc = tx.fetch(row)) == 0) names.insert(row.energy_tag_name());
    tx.close(row);
    // An incomplete list of names stops the request before anything is deleted.
    if (rc != 100) {
      dprintfx(D_ALWAYS, "%s: Not all energy policy tag records are read out from DB.\n", fn);
      tx.rollback();
      return -1;
    }
  } else {
    // A failed read leaves some databases refusing the rest of the work.
    tx.rollback();
  }
  if (names.empty()) {
    dprintfx(D_ALWAYS, "%s: No energy policy tags were found from DB.\n", fn);
    return 0;
  }
  string list;
  for (const std::string& n : names) {
    dprintfx(D_FULLDEBUG, "Remove Energy Policy Tag: userid=%d, tag name=%s\n", uid, n.c_str());
    if (list.length()) list += ",";
    list += string(n.c_str());
  }
  row._columns = kAllTagColumns;
  // The commit is tried only after a successful delete; the rollback below serves both failures.
  if (tx.del(row, &cond) != 0 || tx.commit() != 0) {
    dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tags %s.\n", fn, list.c_str());
    tx.rollback();
    return -1;
  }
  dprintfx(D_FULLDEBUG, "%s: Removed the energy policy tags %s.\n", fn, list.c_str());
  return static_cast<int>(names.size());
}

int ResMgrEnergy::manage_stale_tag(time_t now) {
  const char* fn = __PRETTY_FUNCTION__;
  // Loaded once, so a reconfiguration during the pass cannot change the age between two tags.
  int days = stale_days_.load();
  // Days to seconds: 3 days give 259200.
  long stale = static_cast<long>(days) * 86400L;
  dprintfx(D_FULLDEBUG, "%s: Enter(%ld).\n", fn, stale);
  int removed = 0;
  // An age below one day switches the removal off (the timer is stopped
  // then; a run already under way does nothing).
  if (days >= 1) {
    // The timer runs without the Configuration lock, under which a
    // reconfiguration rewrites the data source: the copy kept meanwhile.
    DbLogin login = keptLogin();
    // The scan has closed its connection by the time it answers, and each removal below opens its
    // own. One login serves them all and is wiped when the block ends.
    std::vector<CvEnergyTag*> tags = readAllETagsFromDB(login);
    dprintfx(D_FULLDEBUG, "%s: size = %d\n", fn, static_cast<int>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
      CvEnergyTag* t = tags[i];
      dprintfx(D_FULLDEBUG, "%s: [%d] = %p\n", fn, static_cast<int>(i), static_cast<void*>(t));
      if (!t) continue;
      long long last = static_cast<long long>(t->last_update_time);
      dprintfx(D_FULLDEBUG, "%s:%p:now = %lld,last_used = %lld, stale = %ld, diff = %lld, name=%s\n", fn,
               static_cast<void*>(t), static_cast<long long>(now), last, stale,
               static_cast<long long>(now) - last, t->energy_tag_name.c_str());
      if (!is_stale(now, t->last_update_time, stale)) continue;
      // The cutoff is the same boundary is_stale() uses: with now = 1000000 and stale = 172800 it
      // is 827200, and rows used at or before it go. The uid is passed as decimal text because
      // that overload parses it.
      int rc = removeETagsFromDB(login, string::format("%d", t->user_id), t->energy_tag_name,
                                 static_cast<time_t>(static_cast<long long>(now) - stale));
      // A failed removal does not end the pass; the next tag is still tried, and this one is read
      // again by a later run.
      if (rc == -1) {
        dprintfx(D_FULLDEBUG, "%s: ERROR: Can't remove the staled energy tag (%s,%d)!\n", fn,
                 t->energy_tag_name.c_str(), t->user_id);
      } else if (rc == 0) {
        dprintfx(D_FULLDEBUG, "%s: the energy tag (%s,%d) was used since it was read and is kept.\n", fn,
                 t->energy_tag_name.c_str(), t->user_id);
      } else {
        dprintfx(D_FULLDEBUG, "%s: remove the staled energy tag (%s,%d) from the database!\n", fn,
                 t->energy_tag_name.c_str(), t->user_id);
        // Counts tags, not the rows that rc holds.
        ++removed;
      }
    }
    clear_etags(tags);
  }
  dprintfx(D_FULLDEBUG, "%s: Leave(%d).\n", fn, removed);
  return removed;
}
