// The active scheduling daemon list. Until it is built nothing is fetched
// and every answer is empty.
#include "ActiveScheddList.h"

ActiveScheddList::ActiveScheddList() = default;
ActiveScheddList::~ActiveScheddList() {
  stop();
}

void ActiveScheddList::start() {}
void ActiveScheddList::stop() {}
void ActiveScheddList::wakeup() {}
void ActiveScheddList::setActiveSchedds(SimpleVector<CvMachine*>&) {}
Vector<string>* ActiveScheddList::getActivePublicSchedds() {
  return new Vector<string>(0, 5);
}
