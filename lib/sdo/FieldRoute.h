// Helpers with which model classes write their fields in the full form: each
// field is its identifier followed by one framed element. The put_* helpers
// write one field and answer nonzero on success; the take_* helpers read a
// received element back into a member (0 when the element holds no such
// value, and the member is left alone).
#pragma once

#include <cstdint>
#include <vector>

#include "sdo/FieldIdentifiers.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvStream;
class Context;
class Element;

// Writes id and e, then releases e.
int put_field(CvStream& s, CV_Specification id, Element* e);
// Writes id and a member object (framed), which stays the caller's.
int put_member(CvStream& s, CV_Specification id, Context& member);
// Reads a framed object into a member object in place.
int take_member(CvStream& s, Context& member);
int put_int(CvStream& s, CV_Specification id, int v);
int put_int64(CvStream& s, CV_Specification id, int64_t v);
int put_string(CvStream& s, CV_Specification id, const string& v);
int put_strings(CvStream& s, CV_Specification id, const Vector<string>& v);
int put_ints(CvStream& s, CV_Specification id, const Vector<int>& v);
int put_doubles(CvStream& s, CV_Specification id, const std::vector<double>& v);

int take_int(Element* e, int& v);
int take_int64(Element* e, int64_t& v);
int take_long(Element* e, long& v);
int take_string(Element* e, string& v);
int take_strings(Element* e, Vector<string>& v);
int take_ints(Element* e, Vector<int>& v);
// An array of doubles only (an int or any other item refuses it).
int take_doubles(Element* e, std::vector<double>& v);

// An array element of strings, ints or doubles (for fetch).
Element* make_strings(const Vector<string>& v);
Element* make_ints(const Vector<int>& v);
Element* make_doubles(const std::vector<double>& v);
