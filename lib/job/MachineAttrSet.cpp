#include "job/MachineAttrSet.h"

#include <vector>

#include "job/NodeMachineUsage.h"
#include "job/Status.h"
#include "sdo/CvStream.h"

#if __has_include("config/CvMachine.h")
#include "config/CvMachine.h"
#include "net/Machine.h"
#include "job/FieldTable.h"
#include "sdo/AttributedSet.h"
#include "util/Ref.h"

template <class A>
struct MachineAttrSet<A>::Impl {
  AttributedSetX<CvMachine, A> set;
  UiList<CvMachine> list;

  void drop_list() {
    for (CvMachine* m = list.delete_first(); m; m = list.delete_first()) m->rel_ref("MachineAttrSet");
  }
  // The machine list follows the set after the set was read.
  void rebuild_list() {
    drop_list();
    typename UiList<CvMachine>::cursor_t c = nullptr, added = nullptr;
    for (CvMachine* m = set.attrUiList().next(c); m; m = set.attrUiList().next(c)) {
      m->get_ref("MachineAttrSet");
      list.insert_last(m, added);
    }
  }
};

template <class A>
MachineAttrSet<A>::MachineAttrSet() : impl_(new Impl) {}

template <class A>
MachineAttrSet<A>::~MachineAttrSet() {
  clear();
  delete impl_;
}

template <class A>
int MachineAttrSet<A>::count() const {
  return impl_->set.size();
}

template <class A>
int MachineAttrSet<A>::add(CvMachine& m, A* a) {
  typename UiList<CvMachine>::cursor_t c = nullptr;
  if (!impl_->set.insert_last(m, c)) return 0;
  if (a) *impl_->set.attribute(c) = *a;
  m.get_ref("MachineAttrSet");
  typename UiList<CvMachine>::cursor_t added = nullptr;
  impl_->list.insert_last(&m, added);
  return 1;
}

template <class A>
A* MachineAttrSet<A>::attribute(const char* machine_name) {
  typename UiList<CvMachine>::cursor_t c = nullptr;
  for (CvMachine* m = impl_->set.attrUiList().next(c); m; m = impl_->set.attrUiList().next(c))
    if (Machine::nameCompare(m->name(), machine_name) == 0) return impl_->set.attribute(c);
  return nullptr;
}

template <class A>
int MachineAttrSet<A>::replace(const char* from, CvMachine& to) {
  if (!attribute(from) || attribute(to.name())) return 0;
  // The set has no removal: it is rebuilt in its order with the same
  // attribute objects, the pairs held meanwhile.
  struct Pair {
    Ref<CvMachine> machine;
    Ref<A> attribute;
  };
  std::vector<Pair> pairs;
  typename UiList<CvMachine>::cursor_t c = nullptr;
  for (CvMachine* m = impl_->set.attrUiList().next(c); m; m = impl_->set.attrUiList().next(c)) {
    CvMachine* kept = Machine::nameCompare(m->name(), from) == 0 ? &to : m;
    pairs.push_back(
        {Ref<CvMachine>(kept, "MachineAttrSet"), Ref<A>(impl_->set.attribute(c), "MachineAttrSet")});
  }
  clear();
  for (Pair& p : pairs) {
    typename UiList<CvMachine>::cursor_t at = nullptr;
    impl_->set.insert_last(*p.machine, p.attribute.get(), at);
  }
  impl_->rebuild_list();
  return 1;
}

template <class A>
A* MachineAttrSet<A>::attributeAt(cursor_t& c) {
  if (!c || !c->elem) return nullptr;
  typename UiList<CvMachine>::cursor_t at = nullptr;
  return impl_->set.attribute(*c->elem, at);
}

template <class A>
CvMachine* MachineAttrSet<A>::first(cursor_t& c) {
  c = nullptr;
  return impl_->list.next(c);
}

template <class A>
CvMachine* MachineAttrSet<A>::next(cursor_t& c) {
  return impl_->list.next(c);
}

template <class A>
void MachineAttrSet<A>::clear() {
  impl_->drop_list();
  impl_->set.clearList();
}

template <class A>
int MachineAttrSet<A>::encode(CvStream& s, CV_Specification id, const char* function) {
  return model::put_object(s, id, impl_->set, function);
}

template <class A>
int MachineAttrSet<A>::decode_set(CvStream& s) {
  int ok = s.route(static_cast<Element&>(impl_->set));
  impl_->rebuild_list();
  return ok;
}

template <class A>
int MachineAttrSet<A>::routeFastPath(CvStream& s) {
  int ok = impl_->set.routeFastPath(s);
  if (s.decoding()) impl_->rebuild_list();
  return ok;
}

#else  // the machine model is not part of this build yet: no machine can join

template <class A>
struct MachineAttrSet<A>::Impl {};

template <class A>
MachineAttrSet<A>::MachineAttrSet() : impl_(new Impl) {}
template <class A>
MachineAttrSet<A>::~MachineAttrSet() {
  delete impl_;
}
template <class A>
int MachineAttrSet<A>::count() const {
  return 0;
}
template <class A>
int MachineAttrSet<A>::add(CvMachine&, A*) {
  return 0;
}
template <class A>
A* MachineAttrSet<A>::attribute(const char*) {
  return nullptr;
}
template <class A>
A* MachineAttrSet<A>::attributeAt(cursor_t&) {
  return nullptr;
}
template <class A>
int MachineAttrSet<A>::replace(const char*, CvMachine&) {
  return 0;
}
template <class A>
CvMachine* MachineAttrSet<A>::first(cursor_t& c) {
  c = nullptr;
  return nullptr;
}
template <class A>
CvMachine* MachineAttrSet<A>::next(cursor_t&) {
  return nullptr;
}
template <class A>
void MachineAttrSet<A>::clear() {}
template <class A>
int MachineAttrSet<A>::encode(CvStream&, CV_Specification, const char*) {
  return 1;
}
template <class A>
int MachineAttrSet<A>::decode_set(CvStream&) {
  return 0;
}
template <class A>
int MachineAttrSet<A>::routeFastPath(CvStream&) {
  return 0;
}
#endif

template class MachineAttrSet<Status>;
template class MachineAttrSet<NodeMachineUsage>;
