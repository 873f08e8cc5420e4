// MAPI property values: the type codes, the tag arithmetic, the tags the
// store and its callers use, and the records values travel in (SPropValue,
// tag arrays, address lists, problem arrays).
#pragma once

#include "platform/messaging/base/com.h"

#include <cstdint>

using ULONG_PTR = UINT_PTR;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

inline constexpr ULONG PT_UNSPECIFIED = 0x0000;
inline constexpr ULONG PT_NULL = 0x0001;
inline constexpr ULONG PT_I2 = 0x0002;
inline constexpr ULONG PT_LONG = 0x0003;
inline constexpr ULONG PT_DOUBLE = 0x0005;
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_BOOLEAN = 0x000B;
inline constexpr ULONG PT_I8 = 0x0014;
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_UNICODE = 0x001F;
inline constexpr ULONG PT_SYSTIME = 0x0040;
inline constexpr ULONG PT_BINARY = 0x0102;

inline constexpr ULONG PROP_TYPE(ULONG tag)
{
    return tag & 0xFFFF;
}
inline constexpr ULONG PROP_ID(ULONG tag)
{
    return tag >> 16;
}
inline constexpr ULONG PROP_TAG(ULONG type, ULONG id)
{
    return (id << 16) | type;
}
inline constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type)
{
    return (tag & 0xFFFF0000) | type;
}

// Message properties.
inline constexpr ULONG PR_SUBJECT_W = 0x0037001F;
inline constexpr ULONG PR_CLIENT_SUBMIT_TIME = 0x00390040;
inline constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
inline constexpr ULONG PR_INTERNET_MESSAGE_ID_W = 0x1035001F;

// Recipient properties.
inline constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
inline constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;
inline constexpr ULONG PR_ADDRTYPE_W = 0x3002001F;
inline constexpr ULONG PR_EMAIL_ADDRESS_W = 0x3003001F;

// Attachment properties.
inline constexpr ULONG PR_ATTACH_SIZE = 0x0E200003;
inline constexpr ULONG PR_ATTACH_NUM = 0x0E210003;
inline constexpr ULONG PR_ATTACH_DATA_BIN = 0x37010102;
inline constexpr ULONG PR_ATTACH_FILENAME_W = 0x3704001F;
inline constexpr ULONG PR_ATTACH_METHOD = 0x37050003;

// Properties every object answers.
inline constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
inline constexpr ULONG PR_ENTRYID = 0x0FFF0102;

// Store property naming the folder in which new mail is composed.
inline constexpr ULONG PR_CE_IPM_DRAFTS_ENTRYID = 0x81040102;

inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

inline constexpr ULONG MSGFLAG_READ = 0x01;
inline constexpr ULONG MSGFLAG_UNMODIFIED = 0x02;
inline constexpr ULONG MSGFLAG_SUBMIT = 0x04;
inline constexpr ULONG MSGFLAG_UNSENT = 0x08;
inline constexpr ULONG MSGFLAG_HASATTACH = 0x10;
inline constexpr ULONG MSGFLAG_FROMME = 0x20;

inline constexpr ULONG ATTACH_BY_VALUE = 1;

inline constexpr ULONG MAPI_STORE = 1;
inline constexpr ULONG MAPI_FOLDER = 3;
inline constexpr ULONG MAPI_MESSAGE = 5;
inline constexpr ULONG MAPI_ATTACH = 7;

struct SBinary {
    ULONG cb;
    BYTE* lpb;
};

union _PV {
    std::int16_t i;
    LONG l;
    ULONG ul;
    double dbl;
    unsigned short b;
    std::int64_t li;
    char* lpszA;
    WCHAR* lpszW;
    FILETIME ft;
    SBinary bin;
    SCODE err;
    LONG x;
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    _PV Value;
};
using LPSPropValue = SPropValue*;

struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
};

// A tag array of fixed length, laid out like SPropTagArray so it can be
// passed where one is expected.
template <ULONG N> struct SizedSPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[N];
};

struct SPropProblem {
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
};

struct SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
};

struct ADRENTRY {
    ULONG ulReserved1;
    ULONG cValues;
    SPropValue* rgPropVals;
};

struct ADRLIST {
    ULONG cEntries;
    ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;

// Bytes needed for an array of n entries, for callers sizing a buffer.
inline constexpr ULONG CbNewSPropTagArray(ULONG n)
{
    return static_cast<ULONG>(sizeof(SPropTagArray) + (n ? n - 1 : 0) * sizeof(ULONG));
}
inline constexpr ULONG CbNewADRLIST(ULONG n)
{
    return static_cast<ULONG>(sizeof(ADRLIST) + (n ? n - 1 : 0) * sizeof(ADRENTRY));
}
inline constexpr ULONG CbNewSPropProblemArray(ULONG n)
{
    return static_cast<ULONG>(sizeof(SPropProblemArray) + (n ? n - 1 : 0) * sizeof(SPropProblem));
}
