// Hashtable<Key, Value, Hash, Equals> is the framework's separate-chaining
// hash table: the key index of the attributed sets and the fair-share table.
//
// Bucket counts come from a fixed table of primes; the table grows (before it
// looks the key up) when an insert would bring the count to 0.75 of the
// bucket count. Each node keeps its key's full hash, so growth never hashes a
// key again. A bucket's list is made only when the bucket is first used and
// keeps its nodes in insertion order.
//
// Ownership: nodes hold copies of the key and value. Destroying a node
// destroys its value: a pointer value is not deleted (its owner deletes the
// object), a class value runs its destructor. Replacing a value assigns it
// with operator=.
//
// Not thread-safe: the owner of a table serialises every use. Allocation
// failure throws std::bad_alloc; a duplicate key without replaceExisting is
// answered 0 and is not an error for the table.
#pragma once

#include <cstddef>
#include <vector>

#include "util/MachineName.h"
#include "util/String.h"

template <class K>
struct hashfunction;

// h = h * 5 + byte over the text, each byte unsigned, in wrapping 64-bit
// arithmetic; the empty text hashes to 0.
template <>
struct hashfunction<string> {
  unsigned long operator()(const string& k) const {
    static_assert(sizeof(unsigned long) == 8, "hash values are 64-bit");
    unsigned long h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(k.c_str()); *p; ++p) h = h * 5 + *p;
    return h;
  }
};

template <class K>
struct keyNameEquals;

// Keys are machine names: equal when the machine-name comparison says so.
template <>
struct keyNameEquals<string> {
  bool operator()(const string& a, const string& b) const {
    return machine_name_compare(a.c_str(), b.c_str()) == 0;
  }
};

template <class Key, class Value>
class HashNode {
 public:
  HashNode(const Key& k, const Value& v, unsigned long h) : _key(k), _value(v), _hash(h) {}
  const Key& key() const { return _key; }
  Value& value() { return _value; }
  const Value& value() const { return _value; }
  unsigned long hash() const { return _hash; }

  Key _key;
  Value _value;
  unsigned long _hash;
};

// One bucket's nodes in insertion order. The bucket does not delete its
// nodes; the table does.
template <class Key, class Value>
class HashBucket {
 public:
  typedef HashNode<Key, Value> Node;
  size_t size() const { return nodes.size(); }
  Node* node(size_t i) const { return nodes[i]; }

  std::vector<Node*> nodes;
};

namespace hashtable_detail {
constexpr size_t kPrimeCount = 27;
constexpr size_t kPrimes[kPrimeCount] = {
    17UL,        47UL,        113UL,       383UL,       743UL,        1583UL,      3191UL,
    6113UL,      12281UL,     24499UL,     49019UL,     98507UL,      190063UL,    394981UL,
    787333UL,    1574393UL,   3148697UL,   6291431UL,   12382907UL,   26165849UL,  50131667UL,
    101131577UL, 203007929UL, 406572913UL, 811482053UL, 1624299623UL, 3246913403UL};

// The first prime of the table not below n; the largest when n is beyond it.
inline size_t bucket_count_for(size_t n) {
  for (size_t p : kPrimes)
    if (p >= n) return p;
  return kPrimes[kPrimeCount - 1];
}
}  // namespace hashtable_detail

template <class Key, class Value, class Hash, class Equals>
class Hashtable {
 public:
  typedef HashNode<Key, Value> Node;
  typedef HashBucket<Key, Value> Bucket;

  // Visits every node, bucket by bucket and in insertion order within a
  // bucket. Any insert or clear invalidates iterators.
  template <class TableT, class NodeT>
  class basic_iterator {
   public:
    NodeT& operator*() const { return *table_->_buckets[bucket_]->nodes[pos_]; }
    NodeT* operator->() const { return table_->_buckets[bucket_]->nodes[pos_]; }
    basic_iterator& operator++() {
      ++pos_;
      settle();
      return *this;
    }
    bool operator==(const basic_iterator& o) const { return bucket_ == o.bucket_ && pos_ == o.pos_; }
    bool operator!=(const basic_iterator& o) const { return !(*this == o); }

   private:
    friend class Hashtable;
    basic_iterator(TableT* t, size_t b, size_t p) : table_(t), bucket_(b), pos_(p) { settle(); }
    // Moves to the next existing node; the end position is the end of the
    // last bucket's list (_end), which always exists.
    void settle() {
      size_t last = table_->_buckets.size() - 1;
      while (bucket_ < last) {
        Bucket* b = table_->_buckets[bucket_];
        if (b && pos_ < b->nodes.size()) return;
        ++bucket_;
        pos_ = 0;
      }
    }
    TableT* table_;
    size_t bucket_;
    size_t pos_;
  };
  typedef basic_iterator<Hashtable, Node> iterator;
  typedef basic_iterator<const Hashtable, const Node> const_iterator;

  explicit Hashtable(size_t requested_size)
      : _buckets(hashtable_detail::bucket_count_for(requested_size), nullptr),
        _count(0),
        _load_factor(0.75f),
        _max_count(threshold(_buckets.size())),
        _end(nullptr) {
    _end = _buckets.back() = new Bucket;
  }

  Hashtable(const Hashtable&) = delete;
  Hashtable& operator=(const Hashtable&) = delete;

  virtual ~Hashtable() {
    destroy_nodes();
    for (Bucket* b : _buckets) delete b;
  }

  // 1 when the entry was added or its value replaced; 0 when k was present and
  // replaceExisting is 0 (the old value stays).
  int insert(const Key& k, const Value& v, int replaceExisting) {
    // Growth comes before the lookup, so an insert of a present key grows the
    // table all the same once the threshold is reached.
    if (_count + 1 >= _max_count) grow();
    unsigned long h = _hash_function(k);
    Bucket*& b = _buckets[h % _buckets.size()];
    if (!b) b = new Bucket;
    for (Node* n : b->nodes) {
      if (_equals(n->_key, k)) {
        if (!replaceExisting) return 0;
        n->_value = v;
        return 1;
      }
    }
    Node* n = new Node(k, v, h);
    b->nodes.push_back(n);
    _count++;
    return 1;
  }

  // The value stored under k (the first equal key of its bucket in insertion
  // order), or null. The pointer stays valid until the next insert or clear.
  Value* find(const Key& k) {
    Node* n = find_node(k);
    return n ? &n->_value : nullptr;
  }
  const Value* find(const Key& k) const {
    const Node* n = const_cast<Hashtable*>(this)->find_node(k);
    return n ? &n->_value : nullptr;
  }

  // Destroys every node; the buckets and the bucket count stay.
  void clear() {
    destroy_nodes();
    for (Bucket* b : _buckets)
      if (b) b->nodes.clear();
  }

  size_t size() const { return _count; }
  size_t bucket_count() const { return _buckets.size(); }
  size_t max_count() const { return _max_count; }
  // Bucket i's list, null while that bucket has never been used.
  const Bucket* bucket(size_t i) const { return i < _buckets.size() ? _buckets[i] : nullptr; }

  iterator begin() { return iterator(this, 0, 0); }
  iterator end() { return iterator(this, _buckets.size() - 1, _end->nodes.size()); }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, _buckets.size() - 1, _end->nodes.size()); }

 private:
  size_t threshold(size_t buckets) const {
    return static_cast<size_t>(static_cast<float>(buckets) * _load_factor);
  }

  Node* find_node(const Key& k) {
    Bucket* b = _buckets[_hash_function(k) % _buckets.size()];
    if (!b) return nullptr;
    for (Node* n : b->nodes)
      if (_equals(n->_key, k)) return n;
    return nullptr;
  }

  void grow() {
    size_t fresh_count = hashtable_detail::bucket_count_for(_buckets.size() + 1);
    std::vector<Bucket*> fresh(fresh_count, nullptr);
    try {
      for (Bucket* b : _buckets) {
        if (!b) continue;
        for (Node* n : b->nodes) {
          Bucket*& to = fresh[n->_hash % fresh_count];
          if (!to) to = new Bucket;
          to->nodes.push_back(n);
        }
      }
      if (!fresh.back()) fresh.back() = new Bucket;
    } catch (...) {
      // The nodes still belong to the old buckets; drop only the new lists.
      for (Bucket* b : fresh) delete b;
      throw;
    }
    for (Bucket* b : _buckets) delete b;
    _buckets.swap(fresh);
    _max_count = threshold(fresh_count);
    _end = _buckets.back();
  }

  void destroy_nodes() {
    for (Bucket* b : _buckets) {
      if (!b) continue;
      for (Node* n : b->nodes) delete n;
    }
    _count = 0;
  }

  std::vector<Bucket*> _buckets;
  size_t _count;
  float _load_factor;
  size_t _max_count;
  Hash _hash_function;
  Equals _equals;
  Bucket* _end;
};
