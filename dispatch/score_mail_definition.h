// The fixed parts of the score mail: recipient, subject, flags and how the
// game's file is attached.
#pragma once

#include "platform/messaging/mapi/mapi.h"

// The score-collection mailbox, set at build time (SENDWICK_MAILBOX).
#ifndef SENDWICK_MAILBOX
#error "SENDWICK_MAILBOX must name the score-collection mailbox"
#endif

struct ScoreMailSpec {
    static constexpr ULONG kRecipientType = MAPI_TO;
    static constexpr const WCHAR* kAddressType = u"SMTP";
    static constexpr const WCHAR* kRecipientAddress = u"" SENDWICK_MAILBOX;
    static constexpr const WCHAR* kSubject = u"Korvane Zarq score data";
    static constexpr ULONG kMessageFlags = MSGFLAG_UNSENT | MSGFLAG_FROMME;
    static constexpr ULONG kAttachMethod = ATTACH_BY_VALUE;
    // The size property counts 16 bytes more than the data, as the device's
    // mail programs expect of an attachment by value.
    static constexpr ULONG kAttachSizeExtra = 16;
    static constexpr ULONG kCopyChunk = 4096;
};
