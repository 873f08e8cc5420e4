// The delivery commands' command lines: `send [--config FILE] [--due]
// [--retry-held]` and `check [--config FILE]`, read, configured and run.
#pragma once

// argv[1] is "send" or "check"; answers the process exit code.
int RunDeliveryCommand(int argc, char** argv);
