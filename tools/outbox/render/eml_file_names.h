// File names for the mails of one export: the Message-ID made safe for
// any file system, one name per mail however the IDs compare. Mails are
// named in the store's order, so the same Outbox gives the same names.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class EmlFileNames {
public:
    // "<id>.eml" with every character but letters, digits, '.', '-' and
    // '@' as '_', cut to a length every file system takes. A name already
    // given in this export (equal IDs, IDs made equal by that mapping, or
    // equal but for case, which some file systems do not tell apart) gets
    // the store's message number after a '+', which no mapped ID holds.
    std::string NameFor(const std::string& messageId, std::int64_t messageNumber);

private:
    std::set<std::string> taken_;  // lower case
};
