// Element is the root of every value the framework routes or evaluates:
// integers, strings, arrays, null and default markers, and every Context.
//
// On a stream an element travels as its type code (an XDR int) followed by
// its body (the element's own route). CvStream::route(Element*&) and
// Element::route_decode read and write that framing; a code of
// CV_NoElement stands for "no element".
//
// Ownership: allocate_* and route_decode hand out new elements that the
// caller releases with deallocate(). Contexts are reference counted and
// deallocate() does nothing for them.
#pragma once

#include <cstdint>

#include "sdo/CvType.h"
#include "util/String.h"

class CvStream;
class Context;
class GenericVector;
template <class T>
class Vector;
struct ELEM;

enum Operator {
  op_NONE = 0,
  op_PLUS = 1,
  op_MINUS = 2,
  op_MULT = 3,
  op_DIV = 4,
  op_LE = 5,
  op_GE = 6,
  op_LT = 7,
  op_GT = 8,
  op_EQ = 9,
  op_NE = 10,
  op_AND = 11,
  op_OR = 12,
  op_NOT = 13,
  op_NOOP = 14,
  MaxOperator = 15
};

class Element {
 public:
  virtual ~Element() {}
  virtual CV_Type type() const = 0;
  virtual CV_Type sub_type() const { return type(); }
  virtual const char* type_name() { return type_to_string(sub_type()); }
  virtual string& to_string(string& s) {
    s = "";
    return s;
  }
  virtual int to_int(int&) { return 0; }
  virtual int to_int64(int64_t&) { return 0; }
  virtual int to_float(double&) { return 0; }
  virtual int to_vector(GenericVector&) { return 0; }
  virtual int to_ELEM(ELEM*&) { return 0; }
  virtual void deallocate() { delete this; }
  virtual int route(CvStream& s) = 0;
  virtual Element* arithmetic(Element*, Operator) { return nullptr; }
  virtual Element* logical(Element*, Operator) { return nullptr; }
  virtual Element* unary_plus() { return nullptr; }
  virtual Element* unary_minus() { return nullptr; }
  virtual Element* unary_not() { return nullptr; }
  virtual Element* eval(Vector<Context*>&) { return nullptr; }
  virtual Element* copy() { return this; }
  virtual void clear() = 0;

  static Element* allocate_int(int v);
  static Element* allocate_int64(int64_t v);
  static Element* allocate_float(double v);
  static Element* allocate_string(const string& s);
  static Element* allocate_string(const char* s);
  static Element* allocate_null();
  static Element* allocate_default();
  // An array element taking over the given elements.
  static Element* allocate_array(Element** elems, int count);
  static Element* allocate_dotted_decimal(const char* text);
  // A fresh element of a plain value type, or a context from the factory;
  // null for an unknown code.
  static Element* allocate_element(int type);

  // Reads one element. When e holds an element, decodes into it (the code on
  // the wire must be the element's own); when e is null, makes the element
  // the stream names and stores it in e (CV_NoElement leaves e null).
  // Nonzero on success; on failure e is as before and nothing is leaked.
  static int route_decode(CvStream& s, Element*& e);
  // The rest of route_decode once the type code is read: a new element of
  // that code with its body read, or null for an unknown code or a body that
  // cannot be read (nothing is leaked).
  static Element* route_decode_new(CvStream& s, int code);
};

// Plain value elements.
class IntElement : public Element {
 public:
  explicit IntElement(int v = 0) : value(v) {}
  CV_Type type() const override { return CV_IntegerType; }
  string& to_string(string& s) override;
  int to_int(int& v) override {
    v = value;
    return 1;
  }
  int to_int64(int64_t& v) override {
    v = value;
    return 1;
  }
  int to_float(double& v) override {
    v = value;
    return 1;
  }
  int route(CvStream& s) override;
  Element* copy() override { return new IntElement(value); }
  void clear() override { value = 0; }
  int value;
};

class Int64Element : public Element {
 public:
  explicit Int64Element(int64_t v = 0) : value(v) {}
  CV_Type type() const override { return CV_Integer64Type; }
  string& to_string(string& s) override;
  int to_int(int& v) override;
  int to_int64(int64_t& v) override {
    v = value;
    return 1;
  }
  int to_float(double& v) override {
    v = static_cast<double>(value);
    return 1;
  }
  int route(CvStream& s) override;
  Element* copy() override { return new Int64Element(value); }
  void clear() override { value = 0; }
  int64_t value;
};

class FloatElement : public Element {
 public:
  explicit FloatElement(double v = 0) : value(v) {}
  CV_Type type() const override { return CV_FloatType; }
  string& to_string(string& s) override;
  int to_float(double& v) override {
    v = value;
    return 1;
  }
  int route(CvStream& s) override;
  Element* copy() override { return new FloatElement(value); }
  void clear() override { value = 0; }
  double value;
};

class StringElement : public Element {
 public:
  StringElement() = default;
  explicit StringElement(const string& s) : value(s) {}
  CV_Type type() const override { return CV_StringType; }
  string& to_string(string& s) override {
    s = value;
    return s;
  }
  int route(CvStream& s) override;
  Element* copy() override { return new StringElement(value); }
  void clear() override { value = ""; }
  string value;
};

class NullElement : public Element {
 public:
  CV_Type type() const override { return CV_NullType; }
  int route(CvStream&) override { return 1; }
  Element* copy() override { return new NullElement; }
  void clear() override {}
};

class DefaultElement : public Element {
 public:
  CV_Type type() const override { return CV_DefaultType; }
  int route(CvStream&) override { return 1; }
  Element* copy() override { return new DefaultElement; }
  void clear() override {}
};

class DottedDecimalElement : public StringElement {
 public:
  explicit DottedDecimalElement(const string& s = string()) : StringElement(s) {}
  CV_Type type() const override { return CV_DottedDecimalType; }
  Element* copy() override { return new DottedDecimalElement(value); }
};

// An ordered array of owned elements.
class ArrayElement : public Element {
 public:
  ArrayElement() = default;
  ~ArrayElement() override;
  ArrayElement(const ArrayElement&) = delete;
  ArrayElement& operator=(const ArrayElement&) = delete;
  CV_Type type() const override { return CV_ArrayType; }
  int route(CvStream& s) override;
  Element* copy() override;
  void clear() override;
  // Takes over e.
  void append(Element* e);
  int count() const { return count_; }
  Element* at(int i) const { return (i >= 0 && i < count_) ? items_[i] : nullptr; }

 private:
  Element** items_ = nullptr;
  int count_ = 0;
  int cap_ = 0;
};
