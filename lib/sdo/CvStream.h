// CvStream is the transaction stream: a NetRecordStream that routes the
// framework's elements and objects. route(Element*&) frames an element as its
// type code and body; decoding makes the element the stream names (or decodes
// into the one given). Objects and arrays nested beyond maxDepth() levels are
// refused so hostile input cannot exhaust the stack.
// Not thread-safe: one thread uses a stream at a time.
#pragma once

#include "sdo/NetStream.h"

class Element;
class FieldView;
class GenericVector;

class CvStream : public NetRecordStream {
 public:
  explicit CvStream(FileDesc* fd, unsigned send_size = 0, unsigned recv_size = 0)
      : NetRecordStream(fd, send_size, recv_size) {}
  ~CvStream() override;

  using NetStream::route;
  // Encoding writes *e framed (a null e as CV_NoElement); decoding fills e as
  // Element::route_decode does.
  int route(Element*& e);
  // Framed element: encoding writes e; decoding reads into e.
  int route(Element& e);
  int route(GenericVector& v);
  // A 64-bit value as one 32-bit XDR int.
  int route32(long& value);

  unsigned idle_state = 0;

  static constexpr int maxDepth() { return 64; }
  int depth = 0;  // objects and arrays being decoded inside one another
  // Decoding: the fields its objects are read with (FieldView.h); null
  // reads every field. Not owned.
  const FieldView* view = nullptr;
};

// Clamps a 64-bit value into the 32-bit range.
int i64toi32(int64_t v);
