// ConfigContext is the routable base of every configuration object (stanzas,
// machines, adapters, multicluster partners): a Context with a name and the
// configuration hooks, whose plain values live in a FieldValues described by
// the class's FieldTable.
//
// Routing. encode() writes every field in ascending identifier order: the
// name (under nameSpecification(), when the class routes it), the table's
// values and the nested objects a subclass routes through encodeField().
// encodeChangedFields() writes only the fields whose change bits are set, in
// ascending order; a bit for an identifier the class does not carry is
// skipped. Decoding reads the identifier and value pairs into a staging area
// and applies them only when the whole object was read and every value has
// the kind of its field, so a truncated or corrupt object changes nothing
// (fields a subclass decodes in place, such as object lists, keep what was
// merged before the failure). Received values go through the same
// change-recording stores as the typed setters, so a receiver's change bits
// name the fields that really changed. Unknown identifiers are ignored.
//
// Typed access by identifier: get_int/get_string/... read a field (the kind's
// zero value for an identifier that is not a field of that kind);
// set_int/set_string/... store it and mark the field changed
// (setChangeBit) only when the value differs, answering 1 when it changed, 0
// when equal and -1 for an unknown identifier.
//
// Reference counting, locking and ownership are Context's. Not thread-safe:
// callers hold the object's lock (the machine lock for a machine record).
#pragma once

#include <vector>

#include "config/ChangeBits.h"
#include "config/ConfigFields.h"
#include "sdo/Context.h"

class ConfigContext : public Context {
 public:
  explicit ConfigContext(const FieldTable& table);
  ~ConfigContext() override;

  // Both type_name forms answer the class's name, whatever the static type.
  using Context::type_name;
  const char* type_name() override { return static_cast<const ConfigContext*>(this)->type_name(); }

  // Routing.
  int route(CvStream& s) override;
  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* field_name) override { return Context::fetch(field_name); }
  int do_insert(CV_Specification id, Element* value) override;
  int routeFastPath(CvStream& s) override { return route(s); }
  // Writes the fields whose change bits are set; 1 when all were written.
  virtual int encodeChangedFields(CvStream& s);
  // The identifier under which the name travels (0: not routed).
  virtual CV_Specification nameSpecification() const { return 0; }

  // Configuration hooks.
  virtual int append(CV_Specification, Element*) { return 0; }
  // Gives the object its name (CvConfig also takes the kind's defaults).
  virtual int init(const string& new_name);
  virtual int verify() { return 1; }
  virtual int init_default() { return 1; }
  virtual int default_is_initialized() { return 1; }
  // A copy of the name.
  virtual string getMyName() const { return name; }
  // A new string element holding the name (the caller releases it).
  virtual Element* key() { return Element::allocate_string(name); }
  // Nonzero when e's text is the name.
  virtual int matches(Element* e);
  virtual int enableRoute() { return 1; }
  virtual void setMyName(const string& n) { name = n; }

  // Change recording: a class with a change record answers it here; the
  // others record nothing.
  virtual ChangeBits* changeBits() const { return nullptr; }
  virtual void setChangeBit(int spec);
  int isChangeBitSet(int spec) const;

  // Typed access by identifier.
  int get_int(CV_Specification id) const { return values_.getInt(id); }
  int64_t get_int64(CV_Specification id) const { return values_.getInt64(id); }
  double get_double(CV_Specification id) const { return values_.getDouble(id); }
  const string& get_string(CV_Specification id) const { return values_.getString(id); }
  string copy_string(CV_Specification id) const { return values_.copyString(id); }
  const Vector<string>& get_strings(CV_Specification id) const { return values_.getStrings(id); }
  const Vector<int>& get_ints(CV_Specification id) const { return values_.getInts(id); }
  int set_int(CV_Specification id, int v) { return marked(id, values_.setInt(id, v)); }
  int set_int64(CV_Specification id, int64_t v) { return marked(id, values_.setInt64(id, v)); }
  int set_double(CV_Specification id, double v) { return marked(id, values_.setDouble(id, v)); }
  int set_string(CV_Specification id, const string& v) { return marked(id, values_.setString(id, v)); }
  int set_strings(CV_Specification id, const Vector<string>& v) {
    return marked(id, values_.setStrings(id, v));
  }
  int set_ints(CV_Specification id, const Vector<int>& v) { return marked(id, values_.setInts(id, v)); }

  // Whether the configuration read gave the field a value (see
  // FieldValues::given); the parser marks what it stores.
  int is_given(CV_Specification id) const { return values_.given(id); }
  void mark_given(CV_Specification id) { values_.setGiven(id); }
  void clear_given() { values_.clearGiven(); }

  const FieldValues& values() const { return values_; }
  // "name" then one "field = value" line per field.
  string& to_string(string& out) override;

 protected:
  // Writes one field; -1 when the class does not carry id. Subclasses route
  // their nested objects here and pass other identifiers on.
  virtual int encodeField(CvStream& s, CV_Specification id);
  // Identifiers of fields a subclass routes itself, in addition to the
  // name and the table (for the full encoding).
  virtual void nestedSpecifications(std::vector<CV_Specification>&) const {}
  // Nonzero for identifiers whose value decode() reads in place (object
  // lists, nested objects owned by this object).
  virtual int decodesInPlace(CV_Specification) const { return 0; }
  // Nonzero when a staged value may be applied to the field (table kind, or
  // a subclass's own check). Unknown identifiers are accepted (ignored).
  virtual int acceptsValue(CV_Specification id, Element* e) const;

  FieldValues& mutableValues() { return values_; }
  // Marks id changed when rc says the value changed; answers rc.
  int marked(CV_Specification id, int rc) {
    if (rc == 1) setChangeBit(id);
    return rc;
  }

  string name;

 private:
  std::vector<CV_Specification> allSpecifications() const;

  FieldValues values_;
};
