// ReturnData is the reply sent back to a waiting command or submitting
// program: a return code, where the reply goes (destination host and socket
// port), for whom, for which command, whether more replies follow
// (INTERMEDIATE_DATA) or this is the last (FINAL_DATA), when it was made and
// the message text. Subclasses add the results of their command.
//
// Flags holds the reply's origin (a ReturnCmdType) and Type its DataType.
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input; fields of unknown identifiers are skipped.
#pragma once

#include <ctime>

#include "sdo/Context.h"
#include "util/String.h"

// Where a reply comes from.
enum ReturnCmdType {
  CMD_FROM_REMOTE_SCHEDD = 0,
  CMD_FROM_LOCAL_SCHEDD = 1,
  CMD_FROM_CENTRAL_MANAGER = 2,
  CMD_FROM_COMMAND = 3
};
enum DataType { INTERMEDIATE_DATA = 0, FINAL_DATA = 1 };

constexpr int CV_ReturnDataType = 169;

constexpr CV_Specification CV_VarReturnDataReturnCode = 161001;
constexpr CV_Specification CV_VarReturnDataDestHostName = 161002;
constexpr CV_Specification CV_VarReturnDataUserName = 161003;
constexpr CV_Specification CV_VarReturnDataCmd = 161004;
constexpr CV_Specification CV_VarReturnDataSocketPort = 161005;
constexpr CV_Specification CV_VarReturnDataFlags = 161006;
constexpr CV_Specification CV_VarReturnDataType = 161007;
constexpr CV_Specification CV_VarReturnDataTimeStamp = 161008;
constexpr CV_Specification CV_VarReturnDataMessages = 161009;

class ReturnData : public Context {
 public:
  // Return code 1, command and port -1, Type INTERMEDIATE_DATA, time stamp
  // now.
  explicit ReturnData(ReturnCmdType origin);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ReturnDataType); }
  const char* type_name() const override { return "ReturnData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Appends text to the messages.
  void messages(const string& text) { Messages += text; }
  ReturnCmdType origin() const { return static_cast<ReturnCmdType>(Flags); }
  DataType dataType() const { return static_cast<DataType>(Type); }
  void dataType(DataType t) { Type = t; }

  int ReturnCode = 1;
  string DestHostName;
  string UserName;
  int Cmd = -1;
  int SocketPort = -1;
  int Flags;                     // ReturnCmdType
  int Type = INTERMEDIATE_DATA;  // DataType
  time_t TimeStamp;
  string Messages;
};
