// ConfigStore keeps a cluster's configuration in the configuration
// database: its stanzas (TCV_Stanza) and their keyword lines
// (TCV_StanzaKeyword), under the cluster's TCV_Cluster row. It works through
// the caller's TxObject, which decides when the work is committed; the
// store never commits or rolls back itself.
//
// A stanza is its kind (the configuration parser's stanza kinds), its label
// and, for a substanza, the stanza it belongs to. Labels compare without
// regard to case for machines (machine names do) and exactly for the other
// kinds; keywords compare without regard to case and keep the spelling of
// their first line. The cluster's global keywords are the cluster stanza
// "default". read() gives the stanzas back in the parser's form
// (CvConfigParser::Block: the label of a substanza is "<stanza>:<substanza>"),
// in the order they were stored, each keyword once, so that applying them
// gives the configuration that was stored.
//
// Results: 0 (or the id asked for) on success; -1 when the database could
// not be read or written (logged with the driver's diagnostic by TxObject)
// or a text does not fit its column (logged here); find() answers 0 when
// there is no such stanza. Values reach the database only as bound
// parameters; the table and column names are the table objects' own.
// Not thread-safe: one store serves the thread of its TxObject.
#pragma once

#include <string>
#include <vector>

#include "config/CvConfigParser.h"

class DBCondition;
class TxObject;

class ConfigStore {
 public:
  struct Stanza {
    int id = 0;
    int kind = 0;
    std::string label;
    int parent = 0;  // the stanza_id of the stanza of a substanza, else 0
    std::vector<CvConfigParser::Line> lines;
  };

  explicit ConfigStore(TxObject& tx) : tx_(tx) {}

  // Creates the configuration database's tables that are missing (the
  // cluster, registered host, energy, stanza and keyword tables).
  int createTables();
  // Whether the cluster table exists and can be read.
  bool hasTables();
  // The clusterID of the cluster named name; with create a missing row is
  // added (the next free id); 0 when there is none and create is false.
  int clusterId(const std::string& name, bool create);
  // Replaces every stanza of the cluster with blocks; a stanza given twice is
  // kept once, its later lines overriding the earlier ones of a key; a label
  // "<stanza>:<substanza>" after its stanza is kept as its substanza.
  int replace(int cluster, const std::vector<CvConfigParser::Block>& blocks);

  // The stanzas of the cluster in stored order (with kind >= 0: of that
  // kind only), with their lines unless with_lines is false. Two reads
  // however many stanzas there are: the stanzas, then every line of the
  // cluster (one stanza's lines only when one stanza was found).
  int stanzas(int cluster, std::vector<Stanza>& out, int kind = -1, bool with_lines = true);
  // The stanza of that id (out.id 0 when there is none).
  int get(int cluster, int id, Stanza& out, bool with_lines = true);
  // The id of the stanza, 0 when there is none. One query, no lines read.
  int find(int cluster, int kind, const std::string& label, int parent);
  // Adds an empty stanza; answers its id. REQUIRES: find() answered 0.
  int add(int cluster, int kind, const std::string& label, int parent);
  // Removes the stanza, its substanzas and their keyword lines.
  int remove(int cluster, int stanza);
  // Sets key in the stanza: the line of that key gets the value, or a new
  // line is added at the end.
  int setKeyword(int cluster, int stanza, const std::string& key, const std::string& value);
  // The value of key in the stanza; false when the stanza has no such line
  // (or the read failed, *failed then set).
  bool keyword(int cluster, int stanza, const std::string& key, std::string* value, bool* failed);

  // The whole configuration as the parser reads it back, in the two reads
  // of stanzas().
  int read(int cluster, std::vector<CvConfigParser::Block>& out);
  // One stanza as configuration-file text: the header line ("[<kind>
  // <label>]", none for the cluster stanza "default") and a
  // "key = value" line per keyword.
  static std::string text(const CvConfigParser::Block& block);

  // Whether two labels name the same stanza of kind.
  static bool sameLabel(int kind, const std::string& a, const std::string& b);

 private:
  // The stanzas cond selects (ordered by id here).
  int rows(int cluster, DBCondition& cond, std::vector<Stanza>& out, bool with_lines);
  int lines(int cluster, int stanza, std::vector<CvConfigParser::Line>& out, std::vector<int>* orders);
  // Fills the lines of every stanza given from one read of the cluster's
  // lines.
  int linesOf(int cluster, std::vector<Stanza>& stanzas);
  int insertLine(int cluster, int stanza, int order, const std::string& key, const std::string& value);
  int nextStanzaId(int cluster);

  TxObject& tx_;
};
