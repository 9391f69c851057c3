/*
 * Keeps a cluster's configuration in the database as stanza rows and keyword rows, and turns them
 * back into parser blocks. replace stores a whole configuration and read returns it; the other
 * methods look up or change single stanzas and keywords, with rows as the common path for loading
 * stanzas. Nothing here commits. With autocommit off the caller commits after success and rolls
 * back after -1, since a change of several statements can stop halfway.
 */
#include "dbconfig/ConfigStore.h"

#include <strings.h>

#include <algorithm>
#include <unordered_map>

#include "base_class/DBCondition.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TCV_Stanza.h"
#include "base_class/TCV_StanzaKeyword.h"
#include "base_class/TxObject.h"
#include "config/CvConfig.h"
#include "util/Debug.h"

namespace {

// The caller's text passes here before it is stored, because the row setters would cut it
// silently. Bytes are counted, not characters: for a width of 256, 256 bytes pass and 257 are
// refused.
bool fits(const char* what, const std::string& text, int width) {
  if (static_cast<int>(text.size()) <= width) return true;
  dprintfx(D_ALWAYS, "ConfigStore: the %s \"%.64s...\" is longer than the %d bytes the database keeps.\n",
           what, text.c_str(), width);
  return false;
}

// Reads every row that cond selects into rows, one copy per row.
template <typename Row, typename Copy>
int read_rows(TxObject& tx, Row& row, const DBCondition& cond, Copy copy) {
  // copy must take what it needs at once, as the next fetch overwrites row, and must not run a
  // statement on tx, as that would close this cursor.
  if (tx.query(row, &cond, true) != 0) return -1;
  int rc;
  while ((rc = tx.fetch(row)) == 0) copy(row);
  tx.close(row);
  // Only 100 means that the rows were read to their end. After -1, copy may already have been
  // given some of them.
  return rc == 100 ? 0 : -1;
}

}  // namespace

// For machines "Node1" and "node1" are the same label; for any other kind they are two.
bool ConfigStore::sameLabel(int kind, const std::string& a, const std::string& b) {
  if (kind == CV_MachineType) return strcasecmp(a.c_str(), b.c_str()) == 0;
  return a == b;
}

int ConfigStore::createTables() {
  TCV_Cluster cluster;
  TCV_RegisteredHost host;
  TCVR_EnergyPolicyTag tag;
  TCVR_EnergyCoEfficients coefficients;
  TCV_Stanza stanza;
  TCV_StanzaKeyword keyword;
  DBObj* tables[] = {&cluster, &host, &tag, &coefficients, &stanza, &keyword};
  for (DBObj* t : tables) {
    if (tx_.createTable(*t) != 0) return -1;
  }
  return 0;
}

// Probes the cluster table alone, by running a query without fetching. Any failure, a missing
// connection included, answers false.
bool ConfigStore::hasTables() {
  TCV_Cluster row;
  row._columns = 1ULL << TCV_Cluster::CLUSTERID;
  if (tx_.query(row, nullptr, false) != 0) return false;
  tx_.close(row);
  return true;
}

// Answers 0 when the name is unknown and create is false, -1 on failure. New ids start at 1, which
// leaves 0 free to mean none.
int ConfigStore::clusterId(const std::string& name, bool create) {
  if (!fits("cluster name", name, TCV_Cluster::CLUSTER_NAME_WIDTH)) return -1;
  TCV_Cluster row;
  int id = 0;
  int highest = 0;
  DBCondition all;
  all.orderBy("clusterID");
  // One pass finds both the name and the highest id, so with ids 1 and 4 in use a new cluster gets
  // 5. Should a name occur twice, the lowest id wins, as the rows come in id order.
  if (read_rows(tx_, row, all, [&](const TCV_Cluster& r) {
        if (id == 0 && name == r.cluster_name()) id = r.clusterID();
        highest = std::max(highest, r.clusterID());
      }) != 0)
    return -1;
  if (id != 0 || !create) return id;
  row._columns = TCV_Cluster::table.allColumns();
  row.set_clusterID(highest + 1);
  row.set_cluster_name(name.c_str());
  if (tx_.insert(row, false) != 0) return -1;
  return highest + 1;
}

int ConfigStore::nextStanzaId(int cluster) {
  TCV_Stanza row;
  row._columns = 1ULL << TCV_Stanza::STANZA_ID;
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster).orderBy("stanza_id", true);
  // The highest id is the first row; the table's key refuses an id that a
  // concurrent change has taken meanwhile.
  if (tx_.query(row, &cond, true) != 0) return -1;
  int rc = tx_.fetch(row);
  // A cluster without stanzas gives 0 here and so a first id of 1; ids 1, 2 and 7 give 8. Gaps are
  // not filled, which puts a new stanza last in the order.
  int highest = rc == 0 ? row.stanza_id() : 0;
  tx_.close(row);
  if (rc != 0 && rc != 100) return -1;
  return highest + 1;
}

int ConfigStore::insertLine(int cluster, int stanza, int order, const std::string& key,
                            const std::string& value) {
  if (!fits("keyword", key, TCV_StanzaKeyword::KEYWORD_WIDTH) ||
      !fits("value", value, TCV_StanzaKeyword::VALUE_WIDTH))
    return -1;
  TCV_StanzaKeyword row;
  row.set_clusterID(cluster);
  row.set_stanza_id(stanza);
  row.set_keyword(key.c_str());
  row.set_keyword_value(value.c_str());
  row.set_keyword_order(order);
  return tx_.insert(row, false) == 0 ? 0 : -1;
}

// Does not look for a stanza that already has this label; a caller that wants labels to be unique
// asks find first. A parent of 0 makes a stanza, any other value a substanza of that id.
int ConfigStore::add(int cluster, int kind, const std::string& label, int parent) {
  const char* word = CvConfigParser::kind_name(kind);
  if (!word || label.empty() || !fits("stanza name", label, TCV_Stanza::NAME_WIDTH)) return -1;
  int id = nextStanzaId(cluster);
  if (id < 0) return -1;
  TCV_Stanza row;
  row.set_clusterID(cluster);
  row.set_stanza_id(id);
  row.set_stanza_kind(word);
  row.set_stanza_name(label.c_str());
  row.set_parent_id(parent);
  if (tx_.insert(row, false) != 0) return -1;
  return id;
}

int ConfigStore::replace(int cluster, const std::vector<CvConfigParser::Block>& blocks) {
  DBCondition mine;
  mine.where("clusterID", DBCondition::EQ, cluster);
  TCV_StanzaKeyword keyword_rows;
  TCV_Stanza stanza_rows;
  // Both deletes must come before the inserts, which number the stanzas from 1 again and would
  // otherwise meet the old keys.
  if (tx_.del(keyword_rows, &mine) != 0 || tx_.del(stanza_rows, &mine) != 0) return -1;

  // A stanza the files give twice is one stanza whose later lines win, as
  // when the files are read.
  std::vector<Stanza> merged;
  for (const CvConfigParser::Block& b : blocks) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const Stanza& s) {
      return s.kind == b.kind && sameLabel(b.kind, s.label, b.label);
    });
    if (same == merged.end()) {
      merged.push_back(Stanza{0, b.kind, b.label, 0, {}});
      same = merged.end() - 1;
    }
    for (const CvConfigParser::Line& l : b.lines) {
      auto line = std::find_if(same->lines.begin(), same->lines.end(), [&](const CvConfigParser::Line& o) {
        return strcasecmp(o.key.c_str(), l.key.c_str()) == 0;
      });
      // A repeated keyword keeps the place and spelling of its first line and takes the last
      // value: a = 1, b = 2, A = 3 is stored as a = 3, b = 2.
      if (line == same->lines.end()) {
        same->lines.push_back(l);
      } else {
        line->value = l.value;
      }
    }
  }
  int id = 0;
  for (Stanza& s : merged) {
    const char* word = CvConfigParser::kind_name(s.kind);
    s.id = ++id;
    // "<stanza>:<substanza>" after its stanza is that stanza's substanza, as
    // read() gives it back.
    std::string label = s.label;
    size_t colon = label.find(':');
    // With stanza "a" stored as id 1, a later "a:b" of the same kind becomes name "b" with parent
    // 1. Without such an "a" before it, it stays a stanza named "a:b" with parent 0. Only the
    // first colon splits, so "a:b:c" gives "b:c" under "a".
    if (colon != std::string::npos) {
      std::string owner = label.substr(0, colon);
      for (const Stanza& p : merged) {
        // The search ends at s itself, so an owner's row is inserted before the rows of its
        // substanzas.
        if (p.id == 0 || &p == &s) break;
        if (p.parent == 0 && p.kind == s.kind && sameLabel(s.kind, p.label, owner)) {
          s.parent = p.id;
          label = label.substr(colon + 1);
          break;
        }
      }
    }
    // A refusal here comes after the deletes and perhaps some inserts; only the caller's rollback
    // brings the former configuration back.
    if (!word || !fits("stanza name", label, TCV_Stanza::NAME_WIDTH)) return -1;
    TCV_Stanza row;
    row.set_clusterID(cluster);
    row.set_stanza_id(s.id);
    row.set_stanza_kind(word);
    row.set_stanza_name(label.c_str());
    row.set_parent_id(s.parent);
    if (tx_.insert(row, false) != 0) return -1;
    int order = 0;
    for (const CvConfigParser::Line& l : s.lines) {
      if (insertLine(cluster, id, ++order, l.key, l.value) != 0) return -1;
    }
  }
  return 0;
}

int ConfigStore::stanzas(int cluster, std::vector<Stanza>& out, int kind, bool with_lines) {
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster);
  // A negative kind selects stanzas of every kind. A kind without a header word matches nothing,
  // which is an empty success and not an error.
  if (kind >= 0) {
    const char* word = CvConfigParser::kind_name(kind);
    if (!word) {
      out.clear();
      return 0;
    }
    cond.where("stanza_kind", DBCondition::EQ, word);
  }
  return rows(cluster, cond, out, with_lines);
}

int ConfigStore::rows(int cluster, DBCondition& cond, std::vector<Stanza>& out, bool with_lines) {
  out.clear();
  TCV_Stanza row;
  // The order is added to the caller's own condition, so callers pass one without an order and do
  // not use it again.
  cond.orderBy("stanza_id");
  std::vector<Stanza> found;
  if (read_rows(tx_, row, cond, [&](const TCV_Stanza& r) {
        found.push_back(Stanza{
            r.stanza_id(), CvConfigParser::kind_of(r.stanza_kind()), r.stanza_name(), r.parent_id(), {}});
      }) != 0)
    return -1;
  for (Stanza& s : found) {
    if (s.kind < 0) {
      dprintfx(D_ALWAYS, "ConfigStore: stanza %d of cluster %d has no known kind; it is skipped.\n", s.id,
               cluster);
      continue;
    }
    out.push_back(std::move(s));
  }
  if (!with_lines || out.empty()) return 0;
  // A single stanza is read by its id; two or more share one read of the cluster's lines.
  int rc = out.size() == 1 ? lines(cluster, out[0].id, out[0].lines, nullptr) : linesOf(cluster, out);
  // A failed read of the lines empties the stanzas too, so no caller takes them for stanzas
  // without keywords.
  if (rc != 0) out.clear();
  return rc;
}

int ConfigStore::linesOf(int cluster, std::vector<Stanza>& stanzas) {
  std::unordered_map<int, Stanza*> by_id;
  by_id.reserve(stanzas.size());
  for (Stanza& s : stanzas) {
    s.lines.clear();
    // The pointers lead into the caller's vector, which must not grow or shrink until the read
    // below is done.
    by_id.emplace(s.id, &s);
  }
  // Every line of the cluster in one read, rather than one read per stanza:
  // a stanza's lines arrive in their order, those of stanzas not asked for
  // are passed over.
  TCV_StanzaKeyword row;
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster).orderBy("keyword_order");
  return read_rows(tx_, row, cond, [&](const TCV_StanzaKeyword& r) {
    auto s = by_id.find(r.stanza_id());
    if (s != by_id.end()) s->second->lines.push_back(CvConfigParser::Line{r.keyword(), r.keyword_value(), 0});
  });
}

// An id that does not exist is no error: the answer is 0 and out is an empty Stanza.
int ConfigStore::get(int cluster, int id, Stanza& out, bool with_lines) {
  out = Stanza{};
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster).where("stanza_id", DBCondition::EQ, id);
  std::vector<Stanza> found;
  if (rows(cluster, cond, found, with_lines) != 0) return -1;
  if (!found.empty()) out = std::move(found[0]);
  return 0;
}

// When orders is given, orders[i] is the keyword_order of out[i]; the numbers may have gaps, so an
// index cannot replace them.
int ConfigStore::lines(int cluster, int stanza, std::vector<CvConfigParser::Line>& out,
                       std::vector<int>* orders) {
  out.clear();
  if (orders) orders->clear();
  TCV_StanzaKeyword row;
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster).where("stanza_id", DBCondition::EQ, stanza);
  cond.orderBy("keyword_order");
  return read_rows(tx_, row, cond, [&](const TCV_StanzaKeyword& r) {
    out.push_back(CvConfigParser::Line{r.keyword(), r.keyword_value(), 0});
    if (orders) orders->push_back(r.keyword_order());
  });
}

// Answers the stanza's id, 0 when there is none and -1 when the read failed, so callers must tell
// 0 from a negative result.
int ConfigStore::find(int cluster, int kind, const std::string& label, int parent) {
  const char* word = CvConfigParser::kind_name(kind);
  if (!word) return 0;
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster)
      .where("stanza_kind", DBCondition::EQ, word)
      .where("parent_id", DBCondition::EQ, parent);
  // Machine names compare without regard to case: those are compared here,
  // every other label by the database.
  if (kind != CV_MachineType) cond.where("stanza_name", DBCondition::EQ, label.c_str());
  std::vector<Stanza> found;
  if (rows(cluster, cond, found, false) != 0) return -1;
  for (const Stanza& s : found) {
    // Labels the database has matched are compared again, as its collation may ignore case where
    // this kind does not.
    if (sameLabel(kind, s.label, label)) return s.id;
  }
  return 0;
}

int ConfigStore::remove(int cluster, int stanza) {
  DBCondition children;
  children.where("clusterID", DBCondition::EQ, cluster).where("parent_id", DBCondition::EQ, stanza);
  std::vector<Stanza> subs;
  // The substanzas are copied out before any is removed, because each removal runs statements that
  // would close an open read.
  if (rows(cluster, children, subs, false) != 0) return -1;
  for (const Stanza& s : subs) {
    // The id test keeps a stanza recorded as its own parent from recursing without end.
    if (s.id != stanza && remove(cluster, s.id) != 0) return -1;
  }
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster).where("stanza_id", DBCondition::EQ, stanza);
  TCV_StanzaKeyword keyword_rows;
  TCV_Stanza stanza_row;
  // Removing a stanza that is not there succeeds, since del takes no matching row as success.
  if (tx_.del(keyword_rows, &cond) != 0 || tx_.del(stanza_row, &cond) != 0) return -1;
  return 0;
}

int ConfigStore::setKeyword(int cluster, int stanza, const std::string& key, const std::string& value) {
  std::vector<CvConfigParser::Line> have;
  std::vector<int> orders;
  if (lines(cluster, stanza, have, &orders) != 0) return -1;
  int last = 0;
  for (size_t i = 0; i < have.size(); ++i) {
    // Matters only when no line matches, as the whole list has then been seen: after orders 1, 2
    // and 5 the new line gets 6.
    last = std::max(last, orders[i]);
    if (strcasecmp(have[i].key.c_str(), key.c_str()) != 0) continue;
    if (!fits("value", value, TCV_StanzaKeyword::VALUE_WIDTH)) return -1;
    TCV_StanzaKeyword row;
    // Only the value column is written, so the line keeps its place and the keyword its stored
    // spelling.
    row._columns = 1ULL << TCV_StanzaKeyword::KEYWORD_VALUE;
    row.set_keyword_value(value.c_str());
    DBCondition cond;
    cond.where("clusterID", DBCondition::EQ, cluster)
        .where("stanza_id", DBCondition::EQ, stanza)
        .where("keyword_order", DBCondition::EQ, orders[i]);
    return tx_.update(row, &cond) == 0 ? 0 : -1;
  }
  return insertLine(cluster, stanza, last + 1, key, value);
}

// failed is set on an error but never reset, so the caller starts it at false; value changes only
// when the answer is true.
bool ConfigStore::keyword(int cluster, int stanza, const std::string& key, std::string* value, bool* failed) {
  std::vector<CvConfigParser::Line> have;
  if (lines(cluster, stanza, have, nullptr) != 0) {
    *failed = true;
    return false;
  }
  for (const CvConfigParser::Line& l : have) {
    if (strcasecmp(l.key.c_str(), key.c_str()) == 0) {
      *value = l.value;
      return true;
    }
  }
  return false;
}

int ConfigStore::read(int cluster, std::vector<CvConfigParser::Block>& out) {
  out.clear();
  std::vector<Stanza> all;
  if (stanzas(cluster, all) != 0) return -1;
  std::unordered_map<int, const Stanza*> by_id;
  by_id.reserve(all.size());
  for (const Stanza& s : all) by_id.emplace(s.id, &s);
  out.reserve(all.size());
  for (Stanza& s : all) {
    std::string label = s.label;
    if (s.parent != 0) {
      auto p = by_id.find(s.parent);
      // A substanza whose stanza is gone is no part of the configuration.
      if (p == by_id.end()) continue;
      // Joins the names that replace split: parent "a" and name "b" give "a:b" again.
      label = p->second->label + ":" + s.label;
    }
    // The lines can be moved out, but s.label has to stay whole, as by_id points into all and
    // later substanzas read their stanza's label there.
    out.push_back(CvConfigParser::Block{s.kind, std::move(label), 0, std::move(s.lines)});
  }
  return 0;
}

std::string ConfigStore::text(const CvConfigParser::Block& block) {
  std::string t;
  // The default cluster block gets no header, so in a text joined from several blocks it has to
  // come first, or its lines would stand under another block's header.
  if (!(block.kind == CV_ClusterType && block.label == "default")) {
    const char* word = CvConfigParser::kind_name(block.kind);
    t += std::string("[") + (word ? word : "?") + " " + block.label + "]\n";
  }
  for (const CvConfigParser::Line& l : block.lines) t += l.key + " = " + l.value + "\n";
  return t;
}
