// Encoding and decoding of an object list of 10,000 small objects through a
// memory stream, in the full and the fast-path forms. Reports objects per
// second (items_per_second).
#include <benchmark/benchmark.h>

#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/ContextList.h"

namespace {
// Sends a list of small named objects through a memory stream and reads it back into an empty
// list, once per pass. The full form writes an identifier before each field, and the receiver
// stores fields by that identifier; the fast path writes bare values, so only their order tells
// them apart. A template flag picks the same form for both directions.
constexpr CV_Specification kName = 7901;
constexpr CV_Specification kValue = 7902;
// sub_type and the registrar must use the same number, since decoding finds the factory by it.
constexpr int kType = 211;
constexpr int kItems = 10000;

class Small : public Context {
 public:
  Small() = default;
  Small(const char* n, int v) : name(n), value(v) {}
  CV_Type sub_type() const override { return static_cast<CV_Type>(kType); }
  Element* key() { return Element::allocate_string(name); }
  int matches(Element* k) {
    string t;
    k->to_string(t);
    return t == name;
  }
  int enableRoute() { return 1; }
  // The temporary elements are deallocated after the chain, so a failed route, which cuts it
  // short, still frees both.
  int encode(CvStream& s) override {
    int a = kName, b = kValue;
    Element* n = Element::allocate_string(name);
    Element* v = Element::allocate_int(value);
    int ok = s.route(a) && s.route(n) && s.route(b) && s.route(v);
    n->deallocate();
    v->deallocate();
    return ok;
  }
  // An unknown identifier is ignored and still reported as success.
  int do_insert(CV_Specification id, Element* e) override {
    if (id == kName) e->to_string(name);
    if (id == kValue) e->to_int(value);
    return 1;
  }
  // One body serves both directions, so name and value keep the same order when written and read.
  int routeFastPath(CvStream& s) override { return s.route(name) && s.route(value); }
  string name;
  int value = 0;
};

Context* make_small() { return new Small; }
ContextRegistrar g_reg(kType, make_small);

void fill(ContextList<Small>& list) {
  UiList<Small>::cursor_t c = nullptr;
  for (int i = 0; i < kItems; ++i) {
    // Zero padding gives distinct names of equal length, node00000 to node09999.
    string n = string::format("node%05d", i);
    list.insert_last(new Small(n.c_str(), i), c);
  }
}

template <bool Fast>
void BM_ObjectList(benchmark::State& state) {
  ContextList<Small> list;
  fill(list);
  for (auto _ : state) {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    // A fresh list: the receiver matches nothing (UPDATE_OR_APPEND would
    // compare every item with every element already received).
    s.refreshRoute(NetRecordStream::CLEAR_LIST);
    bool ok = Fast ? list.routeFastPath(s) : list.route(s);
    ok = ok && s.endofrecord(1);
    CvStream in(new BufferFileDesc(out->bytes()));
    in.decode();
    // Starts empty on each pass, so the size check counts only what this pass decoded.
    ContextList<Small> back;
    ok = ok && (Fast ? back.routeFastPath(in) : back.route(in));
    if (!ok || back.size() != kItems) state.SkipWithError("round trip failed");
  }
  // An object counts once per round trip, though it is both encoded and decoded.
  state.SetItemsProcessed(state.iterations() * kItems);
}
}  // namespace

BENCHMARK(BM_ObjectList<false>)->Name("FullForm10k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectList<true>)->Name("FastPath10k")->Unit(benchmark::kMillisecond);
