// Filling the framework's message templates.
#include "platform/afx/format.h"

void AfxFormatString1(CString& result, UINT stringId, LPCWSTR replacement)
{
    result.LoadString(stringId);
    result.Replace(u"%1", replacement ? replacement : u"");
}
