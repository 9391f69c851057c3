/*
 * Keeps a step's node request and moves it over a CvStream as tagged fields. The kFields table
 * drives the plain values in encode, do_insert and fetch alike, while the task list and machine
 * set are objects that encode writes after them and decode reads back into the members. addTask
 * gives tasks their positions, and the search and count methods walk that same list.
 */
#include "job/Node.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
const Field<Node> kFields[] = {
    {CV_VarNodeName, "CV_VarNodeName", &Node::_name},
    {CV_VarNodeIndex, "CV_VarNodeIndex", &Node::_index},
    {CV_VarNodeMinInstances, "CV_VarNodeMinInstances", &Node::_min_instances},
    {CV_VarNodeMaxInstances, "CV_VarNodeMaxInstances", &Node::_max_instances},
    {CV_VarNodeRequirements, "CV_VarNodeRequirements", &Node::_requirements},
    {CV_VarNodePreferences, "CV_VarNodePreferences", &Node::_preferences},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
const SpecificationName kObjectNames[] = {
    {CV_VarNodeTasks, "CV_VarNodeTasks"},
    {CV_VarNodeMachines, "CV_VarNodeMachines"},
};
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kObjectNames, 2);
  }
} g_names;
Context* make() {
  return new Node;
}
ContextRegistrar g_reg(CV_NodeType, make);
const char kEncode[] = "virtual int Node::encode(CvStream&)";
}  // namespace

Node::Node() : _tasks(this) {}

Node::~Node() {
  _tasks.clearList();
  _machines.clear();
}

int Node::matches(Element* k) {
  int v = 0;
  return k && k->type() == CV_IntegerType && k->to_int(v) && v == _index;
}

void Node::addTask(Task* t) {
  if (!t) return;
  // The index is the size before the append, so the first task gets 0 and the third gets 2; taken
  // after the append it would be one too high.
  t->index(_tasks.size());
  _tasks.append(t);
}

Task* Node::getAnyNonMasterTask() {
  ContextList<Task>::cursor_t c = nullptr;
  for (Task* t = _tasks.next(c); t; t = _tasks.next(c))
    if (!t->isMaster()) return t;
  return nullptr;
}

// With a master task of 1 instance and two other tasks of 4 and 2, the result is 6, or 7 when
// include_master is set.
int Node::initiatorCount(int include_master) const {
  auto& tasks = const_cast<ChildList<Task, Node>&>(_tasks);
  int n = 0;
  ContextList<Task>::cursor_t c = nullptr;
  for (Task* t = tasks.next(c); t; t = tasks.next(c))
    if (include_master || !t->isMaster()) n += t->numTasks();
  return n;
}

int Node::encode(CvStream& s) {
  if (!model::put_fields(s, *this, kFields, kCount, kEncode) ||
      !model::put_object(s, CV_VarNodeTasks, _tasks, kEncode))
    return 0;
  // An empty machine set is not written at all, and that counts as success.
  return _machines.count() == 0 || _machines.encode(s, CV_VarNodeMachines, kEncode);
}

int Node::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarNodeTasks) return s.route(static_cast<Element&>(_tasks));
  if (id == CV_VarNodeMachines) return _machines.decode_set(s);
  return Context::decode(id, s);
}

int Node::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative result becomes 1, the answer NodeMachineUsage and Rusage also give for an
  // identifier they do not know.
  return r < 0 ? 1 : r;
}

Element* Node::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}
