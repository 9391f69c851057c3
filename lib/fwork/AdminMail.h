// mail_administrators sends one mail to the administrators of the cluster
// configuration (CvConfig::this_cluster: its administrator list, each name
// followed by a blank), the way that configuration says mail goes out (its
// mail program, or the mail spool when the program is empty). When log_path
// is given, the last log_lines lines of that file follow the body, framed
// by a line naming the file before and after.
//
// Answers 0 when the mail was sent; -1 when there is no configuration or no
// administrator (nothing is sent) or the send failed (logged with the
// subject). Thread-safety: any thread may call it; each call has its own
// mailer, and the configuration is applied as LocalMailer::configure does.
#pragma once

#include "util/String.h"

int mail_administrators(const string& subject, const string& body, const string& log_path = string(),
                        int log_lines = 0);
