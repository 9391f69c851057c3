// CvKeywordStanza is the stanza of a kind the model gives no typed fields
// (user, group, region): it keeps the stanza's `key = value` lines as text,
// the last line of a key winning. A new stanza takes the keys of its kind's
// "default" stanza (init). register_kinds() makes it the class of those
// kinds so that CvConfig::add_stanza can create them; it may run any number
// of times.
//
// User and group stanzas travel (the raw configuration carries them): the
// name, then the keys and their values as two parallel string lists, under
// the identifiers of the kind (CV_VarUser*, CV_VarGroup*). Decoding is all
// or nothing: lists that do not read whole or differ in length fail and
// leave the stanza as it was; the decoded keys replace the stanza's. Region
// stanzas travel the same way (the configuration segment carries them).
//
// Reference counted (Context); the stanza tree holds one reference. Not
// thread-safe: readers hold the kind's tree lock or a reference to a stanza
// nobody changes.
#pragma once

#include <map>
#include <string>

#include "config/CvConfig.h"
#include "sdo/CvType.h"

// The region stanza kind (a code of its own, outside the routed types).
constexpr int CV_RegionType = 221;

constexpr CV_Specification CV_VarUserName = 18001;
constexpr CV_Specification CV_VarUserKeywordKeys = 18002;
constexpr CV_Specification CV_VarUserKeywordValues = 18003;
constexpr CV_Specification CV_VarGroupName = 19001;
constexpr CV_Specification CV_VarGroupKeywordKeys = 19002;
constexpr CV_Specification CV_VarGroupKeywordValues = 19003;
// Past the region record's own identifiers (CvRegion.h, up to 27010).
constexpr CV_Specification CV_VarRegionStanzaName = 27011;
constexpr CV_Specification CV_VarRegionStanzaKeywordKeys = 27012;
constexpr CV_Specification CV_VarRegionStanzaKeywordValues = 27013;

class CvKeywordStanza : public CvConfig {
 public:
  explicit CvKeywordStanza(int kind);

  CV_Type sub_type() const override { return static_cast<CV_Type>(kind_); }
  const char* type_name() const override;
  // The name, then the keys of the kind's default stanza.
  int init(const string& new_name) override;
  CV_Specification nameSpecification() const override;
  int route(CvStream& s) override;

  // The value of key, or null when the stanza has none.
  const char* keyword(const char* key) const;
  void set_keyword(const std::string& key, const std::string& value) { keys_[key] = value; }
  const std::map<std::string, std::string>& keywords() const { return keys_; }

  static void register_kinds();

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int acceptsValue(CV_Specification id, Element* e) const override;
  int do_insert(CV_Specification id, Element* value) override;

 private:
  // Whether the kind travels, and its key and value list identifiers.
  bool routed() const { return kind_ == CV_UserType || kind_ == CV_GroupType || kind_ == CV_RegionType; }
  CV_Specification keysSpecification() const;
  CV_Specification valuesSpecification() const;

  int kind_;
  std::map<std::string, std::string> keys_;
  // What a decoding received, applied once the whole stanza was read.
  Vector<string> got_keys_;
  Vector<string> got_values_;
  bool got_keys_given_ = false;
  bool got_values_given_ = false;
};
