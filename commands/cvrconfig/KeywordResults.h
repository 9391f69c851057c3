// print_keyword_results prints the results of a keyword display (cvr_config
// mode 2), texts "host:keyword=value": the value of the host or of the
// default machine; "NULL" when none is configured; "#<group>#<value>" when
// the host takes the value of its machine group ("default": of the default
// machine). A text without "=" prints nothing. Thread safety: none needed.
#pragma once

void print_keyword_results(char** results);
