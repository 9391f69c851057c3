/*
 * Looks fields up by identifier in the class's sorted table and keeps an object's values in slots
 * parallel to it, so the index found in the table is also the index of the slot. Typed getters and
 * setters go through slot(), which yields null for an unknown identifier or another kind. A
 * received element is checked by accepts(), converted by store() and handed to the matching
 * setter, which decides whether anything changed; fetch() and encode() go the other way. The mutex
 * is not recursive, so a method must not hold it while calling one that locks.
 */
#include "config/ConfigFields.h"

#include <climits>

#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldRoute.h"

// Halves the range until it closes. With identifiers 20001 to 20004, a search for 20003 tries
// index 1, moves lo to 2 and finds it there. An empty table starts with hi at -1 and skips the
// loop.
int FieldTable::indexOf(CV_Specification id) const {
  int lo = 0, hi = count_ - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (specs_[mid].id == id) return mid;
    if (specs_[mid].id < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// The table is ordered by identifier, not by keyword, hence the scan from the front; the first
// match wins if two entries share a keyword.
const FieldSpec* FieldTable::findByKey(const char* key) const {
  if (!key) return nullptr;
  for (int i = 0; i < count_; ++i)
    if (specs_[i].key && strcmpx(specs_[i].key, key) == 0) return &specs_[i];
  return nullptr;
}

FieldNamesRegistrar::FieldNamesRegistrar(const FieldSpec* specs, int count) {
  for (int i = 0; i < count; ++i) {
    SpecificationName one{specs[i].id, specs[i].name};
    register_specification_names(&one, 1);
  }
}

bool same_strings(const Vector<string>& a, const Vector<string>& b) {
  if (a.size() != b.size()) return false;
  auto& x = const_cast<Vector<string>&>(a);
  auto& y = const_cast<Vector<string>&>(b);
  for (int i = 0; i < a.size(); ++i)
    if (!(x[i] == y[i])) return false;
  return true;
}

bool same_ints(const Vector<int>& a, const Vector<int>& b) {
  if (a.size() != b.size()) return false;
  auto& x = const_cast<Vector<int>&>(a);
  auto& y = const_cast<Vector<int>&>(b);
  for (int i = 0; i < a.size(); ++i)
    if (x[i] != y[i]) return false;
  return true;
}

FieldValues::FieldValues(const FieldTable& table) : table_(table), slots_(static_cast<size_t>(table.size())) {
  for (int i = 0; i < table.size(); ++i) {
    const FieldSpec& f = table.at(i);
    // All three defaults are copied whatever the kind, since the table shorthands fill the unused
    // ones with zero or empty text. Lists have no default and start empty.
    slots_[i].i = f.int_default;
    slots_[i].d = f.double_default;
    slots_[i].s = f.string_default;
  }
}

FieldKind FieldValues::kind(CV_Specification id) const {
  int i = table_.indexOf(id);
  // An unknown identifier answers Int as well, so the result means something only once the
  // identifier is known to be in the table.
  return i >= 0 ? table_.at(i).kind : FieldKind::Int;
}

const FieldValues::Slot* FieldValues::slot(CV_Specification id, FieldKind k) const {
  int i = table_.indexOf(id);
  // Int and Int64 share the slot's member i but stay distinct kinds: getInt on an Int64 field gets
  // null here and answers 0. Locking is left to the callers.
  if (i < 0 || table_.at(i).kind != k) return nullptr;
  return &slots_[i];
}

FieldValues::Slot* FieldValues::slot(CV_Specification id, FieldKind k) {
  return const_cast<Slot*>(static_cast<const FieldValues*>(this)->slot(id, k));
}

int FieldValues::getInt(CV_Specification id) const {
  std::lock_guard<std::mutex> g(lock_);
  const Slot* s = slot(id, FieldKind::Int);
  return s ? static_cast<int>(s->i) : 0;
}

int64_t FieldValues::getInt64(CV_Specification id) const {
  std::lock_guard<std::mutex> g(lock_);
  const Slot* s = slot(id, FieldKind::Int64);
  return s ? s->i : 0;
}

double FieldValues::getDouble(CV_Specification id) const {
  std::lock_guard<std::mutex> g(lock_);
  const Slot* s = slot(id, FieldKind::Double);
  return s ? s->d : 0.0;
}

const string& FieldValues::getString(CV_Specification id) const {
  // Static, so that the reference stays valid after the return when there is no such field. The
  // mutex is not taken, as it would be released before the caller could read through the
  // reference.
  static const string empty;
  const Slot* s = slot(id, FieldKind::String);
  return s ? s->s : empty;
}

string FieldValues::copyString(CV_Specification id) const {
  std::lock_guard<std::mutex> g(lock_);
  const Slot* s = slot(id, FieldKind::String);
  return s ? s->s : string();
}

const Vector<string>& FieldValues::getStrings(CV_Specification id) const {
  static const Vector<string> empty;
  const Slot* s = slot(id, FieldKind::Strings);
  return s ? s->ss : empty;
}

const Vector<int>& FieldValues::getInts(CV_Specification id) const {
  static const Vector<int> empty;
  const Slot* s = slot(id, FieldKind::Ints);
  return s ? s->is : empty;
}

int FieldValues::setInt(CV_Specification id, int v) {
  std::lock_guard<std::mutex> g(lock_);
  Slot* s = slot(id, FieldKind::Int);
  if (!s) return -1;
  if (s->i == v) return 0;
  s->i = v;
  return 1;
}

int FieldValues::setInt64(CV_Specification id, int64_t v) {
  std::lock_guard<std::mutex> g(lock_);
  Slot* s = slot(id, FieldKind::Int64);
  if (!s) return -1;
  if (s->i == v) return 0;
  s->i = v;
  return 1;
}

int FieldValues::setDouble(CV_Specification id, double v) {
  std::lock_guard<std::mutex> g(lock_);
  Slot* s = slot(id, FieldKind::Double);
  if (!s) return -1;
  if (s->d == v) return 0;  // false for a NaN on either side
  s->d = v;
  return 1;
}

int FieldValues::setString(CV_Specification id, const string& v) {
  std::lock_guard<std::mutex> g(lock_);
  Slot* s = slot(id, FieldKind::String);
  if (!s) return -1;
  if (strcmpx(s->s.c_str(), v.c_str()) == 0) return 0;
  s->s = v;
  return 1;
}

int FieldValues::setStrings(CV_Specification id, const Vector<string>& v) {
  std::lock_guard<std::mutex> g(lock_);
  Slot* s = slot(id, FieldKind::Strings);
  if (!s) return -1;
  if (same_strings(s->ss, v)) return 0;
  s->ss = v;
  return 1;
}

int FieldValues::setInts(CV_Specification id, const Vector<int>& v) {
  std::lock_guard<std::mutex> g(lock_);
  Slot* s = slot(id, FieldKind::Ints);
  if (!s) return -1;
  if (same_ints(s->is, v)) return 0;
  s->is = v;
  return 1;
}

namespace {
bool is_integer(Element* e) {
  return e && (e->type() == CV_IntegerType || e->type() == CV_Integer64Type);
}
}  // namespace

int FieldValues::accepts(CV_Specification id, Element* e) const {
  int i = table_.indexOf(id);
  if (i < 0 || !e) return 0;
  switch (table_.at(i).kind) {
    case FieldKind::Int: {
      int64_t v = 0;
      // A 64-bit element is accepted for an Int field as long as its value fits: 2147483647
      // passes, 2147483648 is refused instead of being cut to a negative number.
      return is_integer(e) && e->to_int64(v) && v >= INT_MIN && v <= INT_MAX;
    }
    case FieldKind::Int64:
      return is_integer(e);
    case FieldKind::Double:
      return is_integer(e) || e->type() == CV_FloatType;
    case FieldKind::String:
      return e->type() == CV_StringType;
    case FieldKind::Strings: {
      Vector<string> v;
      return take_strings(e, v);
    }
    case FieldKind::Ints: {
      Vector<int> v;
      return take_ints(e, v);
    }
  }
  return 0;
}

// Takes no lock itself, because the setters lock the same mutex and would block on it. Passing
// accepts() proves that the identifier is known, so kind() cannot be answering its fallback Int.
int FieldValues::store(CV_Specification id, Element* e) {
  if (!accepts(id, e)) return -1;
  switch (kind(id)) {
    case FieldKind::Int: {
      int64_t v = 0;
      e->to_int64(v);
      return setInt(id, static_cast<int>(v));
    }
    case FieldKind::Int64: {
      int64_t v = 0;
      e->to_int64(v);
      return setInt64(id, v);
    }
    case FieldKind::Double: {
      double v = 0;
      e->to_float(v);
      return setDouble(id, v);
    }
    case FieldKind::String: {
      string v;
      take_string(e, v);
      return setString(id, v);
    }
    case FieldKind::Strings: {
      Vector<string> v(0, 5);
      take_strings(e, v);
      return setStrings(id, v);
    }
    case FieldKind::Ints: {
      Vector<int> v(0, 5);
      take_ints(e, v);
      return setInts(id, v);
    }
  }
  return -1;
}

Element* FieldValues::fetch(CV_Specification id) const {
  int i = table_.indexOf(id);
  if (i < 0) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  const Slot& s = slots_[i];
  switch (table_.at(i).kind) {
    case FieldKind::Int:
      return Element::allocate_int(static_cast<int>(s.i));
    case FieldKind::Int64:
      return Element::allocate_int64(s.i);
    case FieldKind::Double:
      return Element::allocate_float(s.d);
    case FieldKind::String:
      return Element::allocate_string(s.s);
    case FieldKind::Strings:
      return make_strings(s.ss);
    case FieldKind::Ints:
      return make_ints(s.is);
  }
  return nullptr;
}

int FieldValues::encode(CvStream& s, CV_Specification id) const {
  // fetch() has released the mutex by the time put_field runs, so a stream that waits does not
  // hold up other users of the values.
  Element* e = fetch(id);
  if (!e) return -1;
  return put_field(s, id, e);
}

void FieldValues::copyFrom(const FieldValues& other) {
  // Slots are matched by index, so both objects must share the very same table; with another one
  // the call does nothing. Copying an object onto itself has to return here, since the next line
  // would lock one mutex twice.
  if (&other.table_ != &table_ || &other == this) return;
  // Takes both mutexes without risk of deadlock when two threads copy two objects into each other.
  std::scoped_lock g(lock_, other.lock_);
  slots_ = other.slots_;
}

void FieldValues::setGiven(CV_Specification id) {
  int i = table_.indexOf(id);
  if (i < 0) return;
  std::lock_guard<std::mutex> g(lock_);
  slots_[i].given = true;
}

int FieldValues::given(CV_Specification id) const {
  int i = table_.indexOf(id);
  if (i < 0) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return slots_[i].given;
}

void FieldValues::clearGiven() {
  std::lock_guard<std::mutex> g(lock_);
  for (Slot& s : slots_) s.given = false;
}

std::vector<CV_Specification> FieldValues::givenIds() const {
  std::vector<CV_Specification> ids;
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].given) ids.push_back(table_.at(static_cast<int>(i)).id);
  return ids;
}

string FieldValues::text(CV_Specification id) const {
  int i = table_.indexOf(id);
  if (i < 0) return string();
  const FieldSpec& f = table_.at(i);
  std::lock_guard<std::mutex> g(lock_);
  const Slot& s = slots_[i];
  string out(f.name);
  out += " = ";
  switch (f.kind) {
    case FieldKind::Int:
    case FieldKind::Int64:
      out += string(static_cast<long long>(s.i));
      break;
    case FieldKind::Double:
      // Prints six significant digits: 1234567.0 becomes 1.23457e+06, so the text may not give
      // back the exact value.
      out += string::format("%g", s.d);
      break;
    case FieldKind::String:
      out += s.s;
      break;
    case FieldKind::Strings:
      // Items are joined by single spaces, so "a" and "b" end the line as "= a b". An item that
      // contains a space cannot be told from two items.
      for (int k = 0; k < s.ss.size(); ++k) {
        if (k) out += ' ';
        out += const_cast<Vector<string>&>(s.ss)[k];
      }
      break;
    case FieldKind::Ints:
      for (int k = 0; k < s.is.size(); ++k) {
        if (k) out += ' ';
        out += const_cast<Vector<int>&>(s.is)[k];
      }
      break;
  }
  return out;
}
