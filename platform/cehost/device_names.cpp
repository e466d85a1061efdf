#include "device_names.h"

namespace cehost {

bool is_separator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// The platform's reference pages "File-naming Limitations" (Windows CE 3.0)
// and "Naming Files to Ensure Maximum Storage" (Windows Embedded CE 6.0)
// refuse * \\ / ? > < : " | and every character below 32 in a name: DEL
// (U+007F) and the C1 controls (U+0080 to U+009F) are name characters.
bool is_invalid_name_char(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|';
}

bool is_device_name(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (is_separator(c) || is_invalid_name_char(c) || c == u'*' || c == u'?') return false;
    return true;
}

}  // namespace cehost
