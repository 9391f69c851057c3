/*
 * Answers a request with the active public scheduling daemons' names, as one array. The names
 * vector belongs to this call on either path and is deleted after sending.
 */
#include "GetScheddListInboundTransaction.h"

#include <vector>

#include "ActiveScheddList.h"
#include "Master.h"
#include "sdo/Element.h"
#include "util/Debug.h"

void GetScheddListInboundTransaction::do_command() {
  auto* list = static_cast<ActiveScheddList*>(getParm());
  if (!list && Master::theMaster) list = &Master::theMaster->active_schedds;
  // Without a list the answer is still sent, as an empty array.
  Vector<string>* names = list ? list->getActivePublicSchedds() : new Vector<string>(0, 5);
  dprintfx(D_COMMAND_TRACE, "@@@ GetScheddListTx\n");
  // Nothing follows the code in the request.
  stream->decode();
  stream->skiprecord();
  stream->encode();
  std::vector<Element*> items;
  for (int i = 0; i < names->size(); ++i) items.push_back(Element::allocate_string((*names)[i]));
  Element* array = Element::allocate_array(items.data(), static_cast<int>(items.size()));
  status = stream->route(array);
  // The record is ended only if the array went out.
  if (status) status = stream->endofrecord(1);
  delete names;
  array->deallocate();
}
