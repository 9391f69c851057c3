// FieldView names, for some object classes, the fields a reader wants of
// what it decodes. A stream decoding under a view (CvStream::view) reads
// past every field of a viewed class that the view leaves out: the value is
// read off the stream and checked for its framing and bounds, but no
// element, object or text is made of it, and the object keeps the member's
// default. Classes the view does not name, and every object inside a field
// that is wanted, are decoded whole unless the view names their class too.
// Only the full form's field loop (Context::route) consults the view; a
// class that routes itself otherwise is read whole.
//
// A view is built once, then only read: any number of streams and threads
// may decode under one view at the same time. The stream does not own it;
// it must outlive every decoding that uses it.
//
// pass_over reads past one framed element the way the decoder would
// read it: the same bounds on texts, counts and nesting (CvStream::maxDepth),
// and the same refusal of an unknown type code. An object's fields are read
// as identifier and framed value pairs up to the end identifier, a list's
// items as key and item pairs (an attributed set's as key, object and
// attribute) up to the closing marker; an object of a class whose wire form
// is not known to be that one is made and decoded as a full decoding would,
// then released. What is read past is not checked for meaning: a value of
// the wrong kind for its field, which a full decoding refuses, passes.
// Answers nonzero on success; 0 for a malformed or truncated element.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sdo/FieldIdentifiers.h"

class CvStream;

class FieldView {
 public:
  // The wanted fields of one class: membership is one bit test.
  class Fields {
   public:
    explicit Fields(std::initializer_list<CV_Specification> ids);
    bool wants(CV_Specification id) const {
      unsigned at = static_cast<unsigned>(id) - static_cast<unsigned>(lo_);
      return at < bits_.size() * 64 && (bits_[at / 64] >> (at % 64) & 1);
    }

   private:
    CV_Specification lo_ = 0;
    std::vector<uint64_t> bits_;
  };

  // Reads only the given fields of the objects of this type code (their
  // sub_type()); a second call for the same code replaces the first.
  FieldView& want(int type, std::initializer_list<CV_Specification> ids);
  // The wanted fields of objects of this type code; null when the class is
  // decoded whole.
  const Fields* of(int type) const {
    for (const auto& c : classes_)
      if (c.type == type) return &c.fields;
    return nullptr;
  }

  // Objects of these type codes travel in the plain field-pair form (their
  // class decodes every field as one framed value, lists and sets aside):
  // pass_over reads past them without making them. CV_ContextType, the
  // code of the lists and sets, is always one of them.
  FieldView& fieldForm(std::initializer_list<int> types);

  // Reads past one framed element (see above), on a decoding stream.
  int pass_over(CvStream& s) const;

 private:
  int pass_over_body(CvStream& s, int code) const;
  // list: the object is a list or set (CV_ContextType), whose items come
  // under their own ids.
  int pass_over_object(CvStream& s, bool list) const;
  int pass_over_items(CvStream& s, int parts, bool attributed) const;
  bool field_form(int type) const;

  struct Class {
    int type;
    Fields fields;
  };
  std::vector<Class> classes_;
  std::vector<int> field_form_;
};
