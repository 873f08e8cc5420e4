/* Ids of the resources the device layer's own tests are linked with. */
#pragma once

#define IDD_TEST_DIALOG        200
#define IDD_TEST_PLAIN_DIALOG  201
#define IDD_TEST_TRUNCATED     202
#define IDC_TEST_FIRST_BUTTON  1000
#define IDC_TEST_SECOND_BUTTON 1001
#define IDM_TEST_MENU          300

#define IDS_TEST_PLAIN          300
#define IDS_TEST_NON_ASCII      301
#define IDS_TEST_EMPTY          302
#define IDS_TEST_UNDEFINED      303 /* in a block that exists */
#define IDS_TEST_LAST_IN_BLOCK  319
#define IDS_TEST_FIRST_IN_BLOCK 320
#define IDS_TEST_NO_BLOCK       4000

#define IDI_TEST_ICON          210
#define IDI_TEST_MISSING_IMAGE 212
#define IDB_TEST_PICTURE       211
#define IDR_TEST_SHORT_MENUBAR 213
#define IDB_TEST_BOTTOM_UP     214
#define IDB_TEST_TOP_DOWN      215
#define IDB_TEST_ONE_BIT       216
