// VectorRouting is how a SimpleVector's route reaches the stream it is routed
// on. util/ knows no streams: sdo/ installs the stream's operations
// (sdo/CvStream.cpp, during static initialisation), and the vector_route_*
// functions that SimpleVector.h declares call them. Only a CvStream routes a
// vector, and a program that makes one links the file that installs them;
// routing with nothing installed aborts the process.
//
// Thread safety: installed before main runs, read-only afterwards.
#pragma once

class CvStream;
class Element;
class string;

struct VectorRouting {
  int (*item_int)(CvStream&, int&);
  int (*item_unsigned)(CvStream&, unsigned int&);
  int (*item_string)(CvStream&, string&);
  int (*item_element)(CvStream&, Element*&);
  int (*route_int)(CvStream&, int&);
  bool (*decoding)(CvStream&);
  unsigned (*max_count)();
};

// routing must live as long as the process.
void install_vector_routing(const VectorRouting* routing);
