// RoleTexts: what differs between the three manager roles (central manager,
// resource manager, region manager): their transaction codes and table
// names, their bits of MachineType, the daemon they run, and every text
// their logs, mails and RAS records use. A text that one role does not
// write is null. The tables are constants: thread-safe.
#pragma once

#include "RoleKind.h"

struct RoleTexts {
  RoleKind kind;
  const char* role_name;   // the role in traces: "CM", "RESD", "RegMgr"
  const char* timer_name;  // the role timer's class: "CMRTimer", ...

  // Transaction codes, their command-table names and the words of their
  // command traces ("@@@ CMheartbeat machine %s\n").
  int timeout_code, notify_code, heartbeat_code, request_code, retiring_code;
  const char* timeout_table, *notify_table, *heartbeat_table, *request_table, *retiring_table;
  const char* timeout_word, *notify_word, *heartbeat_word, *request_word, *retiring_word;

  int primary_bit, alternate_bit;  // of MachineType
  int daemon_index;                // Master::daemon_index of the managed daemon

  // Step 1: list set-up.
  const char* manager_log;      // "CentralManager = %s\n"; region: null
  const char* primary_debug;    // "Primary CM machine is %s\n"
  const char* alternate_debug;  // "%s is an alternate CM machine \n"
  const char* adding_debug;     // "Adding machine %s to cmr_list\n"
  const char* unable_log;       // region: null
  const char* unable_error_log;
  const char* unable_mail_body;
  // Step 2: the keywords the timing warnings name.
  const char* heartbeat_keyword, *timeout_keyword;
  // Step 3: the check's debug line.
  const char* check_debug;
  // Step 6: silence and the take-over's RAS record.
  const char* silence_log;
  const char* ras_event_id;
  const char* ras_message;
  const char* ras_subject;
  // Step 7.
  const char* notify_debug;
  // Step 8: take-over.
  const char* enter_log, *enter_error_log;
  int recovery_mail_number;
  const char* recovery_mail_body;
  // Step 9: step back.
  const char* exit_log;
  const char* exit_error_log;  // central manager only
  const char* exit_retiring_debug;
  int standby_mail_number;
  const char* standby_mail_body;
  // Step 10: retiring in.
  const char* retiring_debug;
  const char* recycle_log;  // resource manager: null (the restart is not logged)
  // Step 11: time-out report.
  const char* timeout_read_failure;
  const char* timeout_handler_debug;
  const char* timeout_debug;
  const char* timeout_mismatch_debug;
  const char* timeout_active_debug;
  const char* timeout_mail_body;
  // Step 12: requests.
  const char* requests_debug, *request_debug;
  // Step 13: switch.
  const char* switch_log;
};

// Catalogue set of the role mails, and the subjects every role uses.
inline constexpr int kRoleMailSet = 21;
inline constexpr int kProblemSubjectNumber = 32;
inline constexpr const char* kProblemSubject = "Corvane Problem\n";
inline constexpr int kInformationSubjectNumber = 41;
inline constexpr const char* kInformationSubject = "Corvane Information\n";
// The system error log identifier of the role entries.
inline constexpr unsigned kRoleErrorLogId = 4015537178u;

const RoleTexts& role_texts(RoleKind k);
