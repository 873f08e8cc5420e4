/* Resource ids of the program, shared by its resource script and its code.
 * Read by the resource compiler as well as the C++ compiler, so only
 * preprocessor definitions live here. */
#pragma once

#define IDD_SENDWICK_DIALOG     102
#define IDS_SOCKETS_INIT_FAILED 103
#define IDI_SENDWICK            128
#define IDB_TITLE               129
#define IDC_SEND_GAME_DATA      1000
