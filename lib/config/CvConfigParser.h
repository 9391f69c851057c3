// CvConfigParser reads a cluster configuration file into the stanza model
// of CvConfig (see docs/configuration.md for the syntax):
//
// - `KEY = value` lines before the first stanza header are the cluster's
//   global keywords; they fill the cluster stanza "default", which becomes
//   CvConfig::this_cluster.
// - `[<kind> <label>]` opens a stanza of kind machine, class, user, group,
//   cluster, adapter, region or "machine group" (also machine_group); the
//   label "default" gives the kind's default stanza. Every default stanza is
//   applied before the named ones, so a named stanza starts from its kind's
//   default wherever the default stands in the file.
// - Keys are matched without regard to case against the keyword table of
//   the stanza's class (each field's configuration keyword, then the
//   stanza keywords of machines, classes and machine groups listed in the
//   .cpp). Users, groups and regions keep every key as text
//   (CvKeywordStanza). A key no table knows is reported (logged and kept in
//   warnings(), "<file>, line <n>: ...") and skipped.
// - Values: integers (decimal, sign allowed), numbers, text, and lists of
//   either, separated by blanks or commas.
//
// Failures: parse_file throws a CvError* (the caller deletes it): a file that
// cannot be opened; a syntax error "<file>, line <n>: <reason>" (found before
// anything is applied, so the model is unchanged); a value of the wrong kind
// for its field (same form; stanzas before it may already be applied). A
// successful read counts one configuration read (global_config_count) and
// publishes the names of its machine stanzas (ConfiguredMachines).
// Not thread-safe: callers hold the process's Configuration lock exclusively.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "config/CvMasterConfig.h"
#include "util/String.h"

class CvConfig;

class CvConfigParser {
 public:
  // One `key = value` line of a stanza, and one stanza as the file gives it
  // (the global keywords are the cluster stanza "default", number 0).
  struct Line {
    std::string key;
    std::string value;
    int number;
  };
  struct Block {
    int kind;
    std::string label;
    int number;
    std::vector<Line> lines;
  };

  void parse_file(const string& file);
  // As parse_file, from a stream; name stands for the file in messages.
  void parse_stream(std::istream& in, const std::string& name);
  // Checks a configuration text as parse_stream reads it (syntax, and every
  // value against its keyword's kind) into private stanza objects of this
  // call: the stanza model, the local cluster, the read count and the
  // published machines stay as they are, so no Configuration lock is
  // needed. Throws the CvError* parse_stream would; unknown keys are
  // reported in warnings() as there.
  void check_stream(std::istream& in, const std::string& name);
  // The stanzas of a configuration text in file order, the global keywords
  // first, without applying them; a syntax error throws a CvError* as
  // parse_file does.
  static std::vector<Block> read_blocks(std::istream& in, const std::string& name);
  // The header word of a stanza kind ("machine group" for machine groups),
  // or null for a kind no header names.
  static const char* kind_name(int kind);
  // Reads the master configuration file (CvMasterConfig::path()) into
  // master, then the cluster configuration: from the machine's
  // configuration segment when the master file has a CorvaConfigShmKey line
  // (ShmConfigReader; no other file is opened, its failure is the
  // CvError* it throws), else from the cluster configuration file the
  // master file names (a master file that names none is a CvError).
  void read_configuration(CvMasterConfig& master);

  // The reports of skipped keys of every read so far.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Splits a `key = value` line (blanks around both trimmed). A blank line
  // or a `#` comment answers true with an empty key; false for a line with
  // no `=`, no key, or a key holding blanks.
  static bool split_line(const std::string& line, std::string& key, std::string& value);
  // The whole text as a decimal integer (sign allowed); false otherwise.
  static bool parse_integer(const std::string& text, int64_t& out);
  // The stanza kind of a header word ("machine group" included), or -1.
  static int kind_of(const std::string& word);

 private:
  void apply(const std::string& file, const Block& b);
  void apply_value(const std::string& file, CvConfig* c, const Block& b, const Line& l);

  std::vector<std::string> warnings_;
};
