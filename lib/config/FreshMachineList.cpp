/*
 * Reads a wire list of key and record pairs into new machine records until an end marker; other
 * specifications, or a false makes_fresh(), go to the base list's decoding.
 */
#include "config/FreshMachineList.h"

#include "sdo/CvStream.h"
#include "sdo/DecodedValue.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

int FreshMachineList::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarContextListItems && makes_fresh()) return decode_fresh_items(s);
  return ContextList<CvMachine>::decode(id, s);
}

int FreshMachineList::decode_fresh_items(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  const bool keep = s.refreshRoute() != NetRecordStream::UPDATE_ONLY;
  for (;;) {
    DecodedValue key_value;
    if (!key_value.route(s)) return 0;
    Element* key = key_value.element();
    // A null key ends the list successfully, just as the end marker does; a failed route fails the
    // decoding.
    if (!key) return 1;
    if (key->type() == CV_StringType && context_list::is_end_marker(key)) {
      release_element(key);
      return 1;
    }
    string name;
    int named = take_string(key, name) && !name.empty();
    // Released before the name is judged, so the rejected key is given back too.
    release_element(key);
    if (!named) return 0;
    Ref<CvMachine> m(new CvMachine(name.c_str()), fn);
    Element* item = m.get();
    if (!Element::route_decode(s, item)) return 0;
    if (keep) {
      cursor_t c = nullptr;
      insert_last(m.get(), c);
    }
  }
}
