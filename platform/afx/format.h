// Message texts built from the string table: a loaded string with its "%1"
// placeholder filled in.
#pragma once

#include "platform/afx/string.h"

// Loads string `stringId` into `result` and replaces every "%1" in it with
// `replacement`; `result` is empty when the string does not exist.
void AfxFormatString1(CString& result, UINT stringId, LPCWSTR replacement);
