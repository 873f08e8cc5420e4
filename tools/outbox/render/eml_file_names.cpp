// Names are compared in lower case so that two mails never share a file
// on a case-insensitive file system either.
#include "tools/outbox/render/eml_file_names.h"

#include <algorithm>

namespace {

// Well under the 255 bytes of a name, leaving room for the suffixes and
// for the temporary name an export writes under.
constexpr std::size_t kMaxStem = 200;

bool Kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '@';
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return text;
}

}  // namespace

std::string EmlFileNames::NameFor(const std::string& messageId, std::int64_t messageNumber)
{
    std::string name;
    for (char c : messageId.substr(0, kMaxStem))
        name.push_back(Kept(c) ? c : '_');
    if (!taken_.insert(Lower(name)).second) {
        name.push_back('+');
        name.append(std::to_string(messageNumber));
    }
    name.append(".eml");
    return name;
}
