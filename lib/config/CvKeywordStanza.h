// CvKeywordStanza is the stanza of a kind the model gives no typed fields
// (user, group, region): it keeps the stanza's `key = value` lines as text,
// the last line of a key winning. A new stanza takes the keys of its kind's
// "default" stanza (init). register_kinds() makes it the class of those
// kinds so that CvConfig::add_stanza can create them; it may run any number
// of times.
//
// Reference counted (Context); the stanza tree holds one reference. Not
// thread-safe: readers hold the kind's tree lock or a reference to a stanza
// nobody changes. Does not travel between programs.
#pragma once

#include <map>
#include <string>

#include "config/CvConfig.h"
#include "sdo/CvType.h"

// The region stanza kind (a code of its own, outside the routed types).
constexpr int CV_RegionType = 221;

class CvKeywordStanza : public CvConfig {
 public:
  explicit CvKeywordStanza(int kind);

  CV_Type sub_type() const override { return static_cast<CV_Type>(kind_); }
  const char* type_name() const override;
  // The name, then the keys of the kind's default stanza.
  int init(const string& new_name) override;

  // The value of key, or null when the stanza has none.
  const char* keyword(const char* key) const;
  void set_keyword(const std::string& key, const std::string& value) { keys_[key] = value; }
  const std::map<std::string, std::string>& keywords() const { return keys_; }

  static void register_kinds();

 private:
  int kind_;
  std::map<std::string, std::string> keys_;
};
