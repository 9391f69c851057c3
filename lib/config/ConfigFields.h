// ConfigFields holds the plain routed values of a configuration object
// (numbers, texts and lists of them), described by a per-class table of
// FieldSpec entries: the field identifier, its registered name, its kind,
// its default and, where the configuration file names it, its keyword.
//
// FieldTable indexes a class's constant table (sorted by identifier) and
// registers the field names with the field identifier names. FieldValues is
// one object's storage: every field starts at its default; the typed setters
// answer 1 when the stored value changed, 0 when it was equal (a double
// compares by value, so a NaN on either side counts as a change) and -1 when
// the identifier is no field of that kind. store() takes a received element,
// fetch() gives a new element for a field (the caller releases it).
//
// Reading a field through the wrong typed getter answers the kind's zero
// value.
//
// Locking: every operation is atomic under the values' own mutex, a leaf
// lock that is never held while anything else runs. A machine's record is
// one object of the process that steps and nodes list, and a decoding merges
// what it receives into it while another thread encodes or changes it; the
// owning object's lock cannot be held there, since the stream may wait for a
// peer meanwhile. The owner's lock still orders whole updates, and a
// reference that getString, getStrings or getInts hands out stays valid only
// while that lock keeps writers away.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "sdo/FieldIdentifiers.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvStream;
class Element;

enum class FieldKind { Int, Int64, Double, String, Strings, Ints };

struct FieldSpec {
  CV_Specification id;
  const char* name;
  FieldKind kind;
  int64_t int_default;
  double double_default;
  const char* string_default;
  const char* key;  // configuration keyword, or null
};

// Shorthands for table entries.
constexpr FieldSpec field_int(CV_Specification id, const char* name, int64_t def = 0,
                              const char* key = nullptr) {
  return FieldSpec{id, name, FieldKind::Int, def, 0.0, "", key};
}
constexpr FieldSpec field_int64(CV_Specification id, const char* name, int64_t def = 0,
                                const char* key = nullptr) {
  return FieldSpec{id, name, FieldKind::Int64, def, 0.0, "", key};
}
constexpr FieldSpec field_double(CV_Specification id, const char* name, double def = 0.0,
                                 const char* key = nullptr) {
  return FieldSpec{id, name, FieldKind::Double, 0, def, "", key};
}
constexpr FieldSpec field_string(CV_Specification id, const char* name, const char* def = "",
                                 const char* key = nullptr) {
  return FieldSpec{id, name, FieldKind::String, 0, 0.0, def, key};
}
constexpr FieldSpec field_strings(CV_Specification id, const char* name, const char* key = nullptr) {
  return FieldSpec{id, name, FieldKind::Strings, 0, 0.0, "", key};
}
constexpr FieldSpec field_ints(CV_Specification id, const char* name, const char* key = nullptr) {
  return FieldSpec{id, name, FieldKind::Ints, 0, 0.0, "", key};
}

class FieldTable {
 public:
  // specs must stay alive (a constant table) and be sorted by identifier,
  // each identifier once: lookups search it by halves. A constant table out
  // of order does not compile (the check calls a function that is not
  // constexpr); any other aborts when made.
  constexpr FieldTable(const FieldSpec* specs, int count) : specs_(specs), count_(count) {
    for (int i = 1; i < count; ++i)
      if (!(specs[i - 1].id < specs[i].id)) fieldsOutOfOrder();
  }
  FieldTable(const FieldTable&) = delete;
  FieldTable& operator=(const FieldTable&) = delete;

  int size() const { return count_; }
  const FieldSpec& at(int i) const { return specs_[i]; }
  // The index of the field id, or -1.
  int indexOf(CV_Specification id) const;
  // The field with the given configuration keyword (exact text), or null.
  const FieldSpec* findByKey(const char* key) const;

 private:
  [[noreturn]] static void fieldsOutOfOrder() { std::abort(); }

  const FieldSpec* specs_;
  int count_;
};

// Registers the names of the given table entries with the field identifier
// names at static-initialisation time.
struct FieldNamesRegistrar {
  FieldNamesRegistrar(const FieldSpec* specs, int count);
};

class FieldValues {
 public:
  explicit FieldValues(const FieldTable& table);

  const FieldTable& table() const { return table_; }
  int has(CV_Specification id) const { return table_.indexOf(id) >= 0; }
  FieldKind kind(CV_Specification id) const;

  int getInt(CV_Specification id) const;
  int64_t getInt64(CV_Specification id) const;
  double getDouble(CV_Specification id) const;
  const string& getString(CV_Specification id) const;
  // A copy of a text field taken under the values' mutex: for a reader
  // that does not hold the owner's lock while a decoding may merge into it.
  string copyString(CV_Specification id) const;
  const Vector<string>& getStrings(CV_Specification id) const;
  const Vector<int>& getInts(CV_Specification id) const;

  int setInt(CV_Specification id, int v);
  int setInt64(CV_Specification id, int64_t v);
  int setDouble(CV_Specification id, double v);
  int setString(CV_Specification id, const string& v);
  int setStrings(CV_Specification id, const Vector<string>& v);
  int setInts(CV_Specification id, const Vector<int>& v);

  // Nonzero when e holds a value of the field's kind (an unknown id answers 0).
  int accepts(CV_Specification id, Element* e) const;
  // Stores the value e holds: 1 changed, 0 equal, -1 unknown id or wrong kind
  // (nothing stored). Does not release e.
  int store(CV_Specification id, Element* e);
  // A new element with the field's value, or null for an unknown id.
  Element* fetch(CV_Specification id) const;
  // Writes id and the value; nonzero on success, -1 for an unknown id.
  int encode(CvStream& s, CV_Specification id) const;
  // Copies every value from other (same table).
  void copyFrom(const FieldValues& other);
  // "name = value" text of one field.
  string text(CV_Specification id) const;
  // Whether a configuration file gave the field a value (a default does
  // not, an empty value does), so that a warning about a value is given
  // only to whoever wrote it. Copied with the values; not routed.
  void setGiven(CV_Specification id);
  int given(CV_Specification id) const;
  // No field counts as given any more (a read that applies the given
  // fields afresh starts from here).
  void clearGiven();
  // The identifiers of the fields marked given, in table order.
  std::vector<CV_Specification> givenIds() const;

 private:
  struct Slot {
    int64_t i = 0;
    double d = 0;
    string s;
    Vector<string> ss{0, 5};
    Vector<int> is{0, 5};
    bool given = false;
  };
  const Slot* slot(CV_Specification id, FieldKind k) const;
  Slot* slot(CV_Specification id, FieldKind k);

  const FieldTable& table_;
  mutable std::mutex lock_;  // guards the slots' values
  std::vector<Slot> slots_;
};

// Element-by-element equality of two lists.
bool same_strings(const Vector<string>& a, const Vector<string>& b);
bool same_ints(const Vector<int>& a, const Vector<int>& b);
