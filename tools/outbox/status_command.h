// `sendwick-outbox status`: a table of the Outbox mails with where each
// stands, how often it was tried, when it is tried next and the last reply.
#pragma once

#include <cstdio>

// Answers the process exit code.
int RunStatus(std::FILE* out);
