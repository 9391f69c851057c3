// RASMsg is one reliability, availability and serviceability (RAS) event:
// type, event id, subject, reporter, node, message, detail, job step id and
// the reporting function and line. RASModule::printMsg / printBRISKMsg render
// it with toString() into one log line and queue the text.
//
// Rendering: one line, fields separated by '|':
//   time|type|event id|subject|reporter|node|job step id|function:line|message|detail
// time is the message's creation time as local ISO 8601 with the offset
// ("2024-05-01T12:00:00+0200"); type is ERROR, WARN, INFO or TRACE; the
// function field is empty when no function and no line were given. Trailing
// newlines of a field are dropped; inside a field '\' is written "\\", '|'
// "\|", a newline "\n", a carriage return "\r", a tab "\t", and other control
// characters as a blank, so a record is always exactly one line.
//
// Ownership: the message owns its texts (the reporter is a heap text freed
// when it is replaced or the message goes). The caller of printMsg keeps and
// deletes the message. Not thread-safe: one message is built by one thread.
#pragma once

#include <cstdarg>
#include <ctime>

#include "util/String.h"

enum RASMessageType_t { RAS_ERROR = 0, RAS_WARN = 1, RAS_INFO = 2, RAS_TRACE = 3 };

class RASMsg {
 public:
  explicit RASMsg(RASMessageType_t type = RAS_INFO);
  virtual ~RASMsg();
  RASMsg(const RASMsg&) = delete;
  RASMsg& operator=(const RASMsg&) = delete;

  void setMsgType(RASMessageType_t type) { _type = type; }
  void setEventId(const char* id) { _event_id = id; }
  void setNode(const char* node) { _node = node; }
  void setJobStepID(const char* id) { _job_step_id = id; }
  // printf-style setters.
  void setSubject(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void setReporter(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void setMsg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void setDetail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Appends to the detail as it is (callers lead with their own ">:" marks).
  void appendDetail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // A null function keeps the recorded one.
  void setFuncInfo(const char* function, int line);

  // The rendered record, ending in a newline.
  string toString() const;
  static string formatString(const char* fmt, va_list ap);

  RASMessageType_t getMsgType() const { return _type; }
  const char* getEventId() const { return _event_id.c_str(); }
  const char* getSubject() const { return _subject.c_str(); }
  const char* getReporter() const { return _reporter ? _reporter : ""; }
  const char* getNode() const { return _node.c_str(); }
  const char* getMsg() const { return _msg.c_str(); }
  const char* getDetail() const { return _detail.c_str(); }
  const char* getJobStepID() const { return _job_step_id.c_str(); }
  const char* getFunction() const { return _function.c_str(); }
  int getLine() const { return _line; }
  time_t getTime() const { return _time; }

  // "ERROR", "WARN", "INFO", "TRACE" ("UNKNOWN" for other values).
  static const char* typeName(RASMessageType_t type);

 private:
  RASMessageType_t _type;
  string _event_id;
  string _subject;
  char* _reporter = nullptr;
  string _node;
  string _msg;
  string _detail;
  string _job_step_id;
  string _function;
  int _line = 0;
  time_t _time;
};
