// MAPI's status codes: the negative errors and the positive warnings the
// store answers with. Zero (S_OK) is the only plain success.
#pragma once

#include "platform/messaging/base/com.h"

// These five are the COM codes under second names, so a comparison with either name matches both,
// and a switch cannot have a case for each.
inline constexpr SCODE MAPI_E_CALL_FAILED = E_FAIL;
inline constexpr SCODE MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
inline constexpr SCODE MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
inline constexpr SCODE MAPI_E_INTERFACE_NOT_SUPPORTED = E_NOINTERFACE;
inline constexpr SCODE MAPI_E_NO_ACCESS = E_ACCESSDENIED;

// The literal does not fit a signed 32-bit value. The cast makes it negative, which is what FAILED
// tests for.
inline constexpr SCODE MAPI_E_NO_SUPPORT = static_cast<SCODE>(0x80040102);
inline constexpr SCODE MAPI_E_UNKNOWN_FLAGS = static_cast<SCODE>(0x80040106);
inline constexpr SCODE MAPI_E_INVALID_ENTRYID = static_cast<SCODE>(0x80040107);
inline constexpr SCODE MAPI_E_INVALID_OBJECT = static_cast<SCODE>(0x80040108);
inline constexpr SCODE MAPI_E_OBJECT_DELETED = static_cast<SCODE>(0x8004010A);
inline constexpr SCODE MAPI_E_BUSY = static_cast<SCODE>(0x8004010B);
// Content files answer this for a full disk (ENOSPC) and for a spent quota (EDQUOT).
inline constexpr SCODE MAPI_E_NOT_ENOUGH_DISK = static_cast<SCODE>(0x8004010D);
inline constexpr SCODE MAPI_E_NOT_FOUND = static_cast<SCODE>(0x8004010F);
inline constexpr SCODE MAPI_E_LOGON_FAILED = static_cast<SCODE>(0x80040111);
// The code for other system call failures on content files, and for giving up after three attempts
// to create one.
inline constexpr SCODE MAPI_E_DISK_ERROR = static_cast<SCODE>(0x80040116);
// Reading attachment data answers this when the content file is missing, has a malformed name or
// differs from its stored length.
inline constexpr SCODE MAPI_E_CORRUPT_DATA = static_cast<SCODE>(0x8004011B);
inline constexpr SCODE MAPI_E_END_OF_SESSION = static_cast<SCODE>(0x80040200);
inline constexpr SCODE MAPI_E_BAD_VALUE = static_cast<SCODE>(0x80040301);
inline constexpr SCODE MAPI_E_INVALID_TYPE = static_cast<SCODE>(0x80040302);
inline constexpr SCODE MAPI_E_TIMEOUT = static_cast<SCODE>(0x80040401);
inline constexpr SCODE MAPI_E_CORRUPT_STORE = static_cast<SCODE>(0x80040600);
inline constexpr SCODE MAPI_E_NOT_INITIALIZED = static_cast<SCODE>(0x80040605);
inline constexpr SCODE MAPI_E_SUBMITTED = static_cast<SCODE>(0x80040608);

// Some of the asked-for values came back as PT_ERROR values.
inline constexpr SCODE MAPI_W_ERRORS_RETURNED = 0x00040380;
