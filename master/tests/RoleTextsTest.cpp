// The three roles' rows: each row is its own role's, its codes are those
// the command table registers, and every text takes the arguments the role
// code passes to it (a text shifted into the wrong field shows here).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Master.h"
#include "RoleTexts.h"

namespace {

// The conversions of a printf text, in order ("ss" for two %s).
std::string conversions(const char* text) {
  // Collects the character right after each percent sign and skips "%%", so "%s at %d%%" gives
  // "sd". A width or length modifier would be taken for the conversion itself ("%ld" gives "l"),
  // so the texts compared here have to use plain conversions.
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    out += *p;
  }
  return out;
}

// Compares the numbers of each row with fixed values, so that a changed code or bit fails here
// before masters disagree about it. The order within codes is timeout, notify, heartbeat, request,
// retiring, and must stay that of the array got below.
TEST(RoleTextsTest, EachRowIsItsRolesWithItsCodesAndDaemon) {
  struct Case {
    RoleKind kind;
    int codes[5];
    int primary_bit, alternate_bit, daemon_index;
    const char* ras_id;
  } cases[] = {
      {RoleKind::CM, {66, 67, 68, 69, 70}, 0x1, 0x40, Master::CM, "CV001003"},
      {RoleKind::RESD, {192, 193, 194, 195, 196}, 0x800, 0x1000, Master::RESD, "CV001004"},
      {RoleKind::REGMGR, {197, 189, 198, 199, 200}, 0x200, 0x400, Master::REGMGR, "CV001005"},
  };
  // Gathers the codes of all three roles to show that none is used twice.
  std::set<int> all;
  for (const Case& c : cases) {
    const RoleTexts& t = role_texts(c.kind);
    EXPECT_EQ(t.kind, c.kind);
    int got[5] = {t.timeout_code, t.notify_code, t.heartbeat_code, t.request_code, t.retiring_code};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(got[i], c.codes[i]) << t.role_name << " " << i;
      all.insert(got[i]);
    }
    EXPECT_EQ(t.primary_bit, c.primary_bit) << t.role_name;
    EXPECT_EQ(t.alternate_bit, c.alternate_bit) << t.role_name;
    EXPECT_EQ(t.daemon_index, c.daemon_index) << t.role_name;
    EXPECT_STREQ(t.ras_event_id, c.ras_id) << t.role_name;
    EXPECT_STREQ(t.ras_subject, "Corva_negotiator") << t.role_name;
  }
  // Three roles with five codes each. A code that two fields share would be stored once and make
  // the set smaller than 15.
  EXPECT_EQ(all.size(), 15u);
}

// A printf text with the wrong conversions compiles when it comes from a table, and fails only
// when it is printed. So the conversions of each text are compared, in order, with the arguments
// expected: recycle_log takes two strings, requests_debug a number, and a mail body without
// arguments none.
TEST(RoleTextsTest, EveryTextTakesTheArgumentsItIsGiven) {
  for (RoleKind k : {RoleKind::CM, RoleKind::RESD, RoleKind::REGMGR}) {
    const RoleTexts& t = role_texts(k);
    struct Text {
      const char* field;
      const char* text;
      const char* args;
      // True for a text that this role does not have. It works both ways: a missing text fails
      // where one is expected, and a present one fails where null is.
      bool must_be_null;
    } texts[] = {
        {"manager_log", t.manager_log, "s", k == RoleKind::REGMGR},
        {"primary_debug", t.primary_debug, "s", false},
        {"alternate_debug", t.alternate_debug, "s", false},
        {"adding_debug", t.adding_debug, "s", false},
        {"unable_log", t.unable_log, "s", k == RoleKind::REGMGR},
        {"unable_error_log", t.unable_error_log, "s", false},
        {"unable_mail_body", t.unable_mail_body, "", false},
        {"check_debug", t.check_debug, "", false},
        {"silence_log", t.silence_log, "s", false},
        {"ras_message", t.ras_message, "s", false},
        {"notify_debug", t.notify_debug, "s", false},
        {"enter_log", t.enter_log, "s", false},
        {"enter_error_log", t.enter_error_log, "s", false},
        {"recovery_mail_body", t.recovery_mail_body, "", false},
        {"exit_log", t.exit_log, "s", false},
        {"exit_error_log", t.exit_error_log, "s", k != RoleKind::CM},
        {"exit_retiring_debug", t.exit_retiring_debug, "s", false},
        {"standby_mail_body", t.standby_mail_body, "", false},
        {"retiring_debug", t.retiring_debug, "s", false},
        {"recycle_log", t.recycle_log, "ss", k == RoleKind::RESD},
        {"timeout_read_failure", t.timeout_read_failure, "", false},
        {"timeout_handler_debug", t.timeout_handler_debug, "s", false},
        {"timeout_debug", t.timeout_debug, "s", false},
        {"timeout_mismatch_debug", t.timeout_mismatch_debug, "ss", false},
        {"timeout_active_debug", t.timeout_active_debug, "", false},
        {"timeout_mail_body", t.timeout_mail_body, "s", false},
        {"requests_debug", t.requests_debug, "d", false},
        {"request_debug", t.request_debug, "s", false},
        {"switch_log", t.switch_log, "s", false},
    };
    for (const Text& x : texts) {
      // Null has to be handled first, because conversions() reads through the pointer.
      if (!x.text) {
        EXPECT_TRUE(x.must_be_null) << t.role_name << " " << x.field;
        continue;
      }
      EXPECT_FALSE(x.must_be_null) << t.role_name << " " << x.field;
      EXPECT_EQ(conversions(x.text), x.args) << t.role_name << " " << x.field << ": " << x.text;
    }
  }
}

// Exclusive texts only the role's own row names; a row borrowing another
// role's word shows here.
TEST(RoleTextsTest, EachRowSpeaksOfItsOwnManager) {
  // The word is the role's name as it stands in the messages. Each text must contain it, so a row
  // that was copied from another role and not adapted fails, because its own word is missing.
  struct Case {
    RoleKind kind;
    const char* word;
  } cases[] = {{RoleKind::CM, "central manager"},
               {RoleKind::RESD, "resource manager"},
               {RoleKind::REGMGR, "region manager"}};
  for (const Case& c : cases) {
    const RoleTexts& t = role_texts(c.kind);
    // Only fields that the test above requires to be set in all three rows may stand here, since
    // building a std::string from null is undefined. manager_log or recycle_log, which are null
    // for one role, would need a check first.
    for (const char* text : {t.silence_log, t.enter_log, t.exit_log, t.timeout_debug, t.timeout_mail_body,
                             t.request_debug, t.switch_log, t.timeout_read_failure}) {
      EXPECT_NE(std::string(text).find(c.word), std::string::npos) << t.role_name << ": " << text;
    }
  }
}

}  // namespace
