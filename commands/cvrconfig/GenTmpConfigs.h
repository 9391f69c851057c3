// gen_tmp_configs turns the stanzas of a cluster administration toolkit file
// into configuration for the database's initialisation: the "cv-config" and
// "cv-setup" stanzas' lines are appended to the configuration file tmpcfg,
// each after a comment naming its stanza and the toolkit file; the
// "cv-regions" stanzas' lines are appended to the administration file
// tmpadm. A stanza begins at a line that is no comment, not blank and holds
// ":" (its label is the first word, ending at a blank or ":"); other
// stanzas are skipped. Answers the number of cv-config and cv-regions
// stanzas; when it is above 1 the configuration file also gets
// "ADMIN_FILE = <tmpadm>". 0 when the toolkit file cannot be read; an
// administration file that cannot be opened prints 2512-409 and answers the
// count so far without writing the configuration file. Both files are
// closed (complete) when the call returns. Thread safety: none needed.
#pragma once

int gen_tmp_configs(const char* topology, const char* tmpcfg, const char* tmpadm);
