// The framework's array templates.
//
// GenericVector is the abstract base that streams route. SimpleVector<T> is a
// growable (increment > 0) or fixed (increment <= 0) array; Vector<T> is the
// form that travels inside routed objects.
//
// Ownership: a vector owns its elements; a vector of pointers owns only the
// pointers, never the objects they point to. Storage is one array of `max`
// elements made with new T[]: class elements are default-constructed in every
// slot from allocation on, plain and pointer slots are left uninitialised.
//
// Indexing never fails: a negative index answers slot 0, an index past the end
// of a fixed vector answers the last slot, and a growable vector grows (at
// least doubling) to hold the index. Allocation failure throws std::bad_alloc.
// resize() answers -1 for a negative size or growth of a fixed vector.
//
// Not thread-safe: callers that share a vector hold their own lock.
#pragma once

#include <climits>
#include <new>

class CvStream;
class Element;
class GenericVector;
class string;

// Routing of one vector element, through the stream operations that sdo/
// installs (util/VectorRouting.h).
int vector_route_item(CvStream& s, int& v);
int vector_route_item(CvStream& s, unsigned int& v);
int vector_route_item(CvStream& s, string& v);
int vector_route_item(CvStream& s, Element*& v);
int vector_route_item(CvStream& s, GenericVector& v);
int vector_route_int(CvStream& s, int& v);
bool vector_route_decoding(CvStream& s);
unsigned vector_route_max_count();

// Pointers to routable objects travel as the objects they point to.
template <class E>
int vector_route_item(CvStream& s, E*& p) {
  Element* e = p;
  int rc = vector_route_item(s, e);
  p = static_cast<E*>(e);
  return rc;
}

class GenericVector {
 public:
  virtual ~GenericVector() {}
  virtual int size() const = 0;
  // A vector that cannot travel sends and reads nothing; 1 is success.
  virtual int route(CvStream&) { return 1; }
  // Moves this vector's storage into dest, leaving this vector empty.
  virtual void assign(GenericVector* dest) = 0;
};

template <class T>
class SimpleVector : public GenericVector {
 public:
  explicit SimpleVector(int capacity = 0, int increment = 5)
      : max(capacity > 0 ? capacity : 0), count(0), increment(increment), rep(nullptr) {
    if (max > 0) rep = new T[max];
  }

  SimpleVector(const SimpleVector& v) : max(v.max), count(0), increment(v.increment), rep(nullptr) {
    if (max > 0) rep = new T[max];
    for (int i = 0; i < v.count; i++) rep[i] = v.rep[i];
    count = v.count;
  }

  ~SimpleVector() override { clear(); }

  int size() const override { return count; }
  int capacity() const { return max; }
  int get_increment() const { return increment; }

  // Destroys every element (class elements last slot first) and frees the
  // array; the increment is kept.
  void clear() {
    delete[] rep;
    rep = nullptr;
    max = 0;
    count = 0;
  }

  void assign(GenericVector* dest) override {
    auto* d = dynamic_cast<SimpleVector<T>*>(dest);
    if (!d || d == this) return;
    if (d->rep) d->clear();
    d->max = max;
    d->count = count;
    d->increment = increment;
    d->rep = rep;
    max = 0;
    count = 0;
    rep = nullptr;
  }

  SimpleVector& operator=(const SimpleVector& v) {
    // Freeing our own array first would lose the source when it is us.
    if (&v == this) return *this;
    T* fresh = v.max > 0 ? new T[v.max] : nullptr;
    for (int i = 0; i < v.count; i++) fresh[i] = v.rep[i];
    delete[] rep;
    rep = fresh;
    max = v.max;
    count = v.count;
    increment = v.increment;
    return *this;
  }

  T& operator[](int i) {
    if (i < 0) return max > 0 ? rep[0] : no_slot();
    if (i >= max) {
      if (increment <= 0) return max > 0 ? rep[max - 1] : no_slot();
      grow(i);
    }
    if (i >= count) count = i + 1;
    return rep[i];
  }

  // Sets the count to n, growing first when n is at or beyond the capacity.
  // Shrinking destroys nothing: the slots past the count keep their elements.
  int resize(int n) {
    if (n < 0) return -1;
    if (n >= max) {
      if (increment <= 0) return -1;
      grow(n);
    }
    count = n;
    return n;
  }

  // Stores v at index count (through operator[], so the growth rule applies)
  // and answers that index. On a full fixed vector the last slot is
  // overwritten and the answer is max.
  int insert(T v) {
    int at = count;
    (*this)[at] = v;
    return at;
  }

  // 1 when one of the elements equals v: cmp(v, element) == 0 with a
  // comparator, operator== (by text for string) without.
  int find(const T& v, int (*cmp)(const T&, const T&) = nullptr) const {
    return locate(v, 0, cmp) >= 0 ? 1 : 0;
  }

  // The index of the first element at or after start that equals v (as in
  // find), or -1.
  int locate(const T& v, int start, int (*cmp)(const T&, const T&) = nullptr) const {
    if (start < 0) start = 0;
    for (int i = start; i < count; i++) {
      if (cmp ? cmp(v, rep[i]) == 0 : rep[i] == v) return i;
    }
    return -1;
  }

 protected:
  // Makes slot i exist: new max is twice the old, or i + 1 when that is still
  // not beyond i. The first count elements are copied across.
  void grow(int i) {
    long long want = 2LL * max;
    if (want <= i) want = static_cast<long long>(i) + 1;
    if (want > INT_MAX) {
      if (i == INT_MAX) throw std::bad_alloc();
      want = INT_MAX;
    }
    int fresh_max = static_cast<int>(want);
    T* fresh = new T[fresh_max];
    for (int k = 0; k < count; k++) fresh[k] = rep[k];
    delete[] rep;
    rep = fresh;
    max = fresh_max;
  }

  // A vector with no slot to answer with (no storage and a negative index, or
  // fixed with capacity 0) hands out a per-thread scratch element, reset each
  // time, so that a stray access neither crashes nor corrupts the vector.
  static T& no_slot() {
    static thread_local T scratch{};
    scratch = T{};
    return scratch;
  }

  int max;
  int count;
  int increment;
  T* rep;
};

template <class T>
class Vector : public SimpleVector<T> {
 public:
  explicit Vector(int capacity = 0, int increment = 5) : SimpleVector<T>(capacity, increment) {}
  Vector(const Vector& v) : SimpleVector<T>(v) {}
  ~Vector() override {}

  Vector& operator=(const Vector& v) {
    SimpleVector<T>::operator=(v);
    return *this;
  }

  // On the wire: count, increment, then count elements in index order.
  // Decoding refuses a negative count or one beyond the framework's cap, and
  // allocates as elements arrive, so a hostile count cannot claim memory the
  // stream never fills; pointer slots start null, so an Element* is made
  // fresh rather than decoded into whatever the slot held. A count of 0
  // leaves the vector empty with no array. 1 on success, 0 on failure: the
  // elements read before it stay and count says how many there are, so
  // the vector is never left claiming slots it does not have.
  int route(CvStream& s) override {
    if (!vector_route_decoding(s)) {
      if (!route_size(s)) return 0;
      for (int i = 0; i < this->count; i++)
        if (!vector_route_item(s, this->rep[i])) return 0;
      return 1;
    }
    int n = 0;
    if (!decode_size(s, n, n < kFirstChunk ? n : kFirstChunk)) return 0;
    for (int i = 0; i < n; i++) {
      if (i >= this->max) grow_to(i + 1, n);
      if (!vector_route_item(s, this->rep[i])) return 0;
      this->count = i + 1;
    }
    return 1;
  }

  // The count, reallocation and increment steps of route. Decoding
  // allocates all `count` slots at once, for a caller that routes the
  // elements itself.
  int route_size(CvStream& s) {
    if (!vector_route_decoding(s)) {
      int n = this->count;
      return vector_route_int(s, n) && vector_route_int(s, this->increment);
    }
    int n = 0;
    if (!decode_size(s, n, -1)) return 0;
    this->count = n;
    return 1;
  }

 private:
  static constexpr int kFirstChunk = 1024;

  // Reads the count into n and then the increment. The old array goes and
  // the vector is left empty (count 0) with room for `slots` elements (-1:
  // all n). 0 for a failed read or a count out of range; a count out of
  // range leaves the vector as it was.
  int decode_size(CvStream& s, int& n, int slots) {
    if (!vector_route_int(s, n)) return 0;
    if (n < 0 || static_cast<unsigned>(n) > vector_route_max_count()) return 0;
    this->clear();
    if (n > 0) grow_to(slots < 0 ? n : slots, n);
    return vector_route_int(s, this->increment);
  }

  // Grows the array to at least want slots: doubling, but never past limit,
  // the decoded count (REQUIRES: want <= limit). New slots are
  // value-initialised; the first count elements are kept.
  void grow_to(int want, int limit) {
    long long doubled = 2LL * this->max;
    int fresh_max = doubled > limit ? limit : static_cast<int>(doubled);
    if (fresh_max < want) fresh_max = want;
    T* old = this->rep;
    int keep = this->count;
    T* fresh = new T[fresh_max]();
    for (int i = 0; i < keep; i++) fresh[i] = old[i];
    delete[] old;
    this->rep = fresh;
    this->max = fresh_max;
  }
};
