// The escaping of texts for showing: device texts and host bytes as one
// line of UTF-8 each, with one form for each text, and the quoted form read
// back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cehost {

// The one escaping of every text that is shown, in the trace and in every
// message: UTF-8, with backslashes as they are; a double quote, an opening
// brace, a control character (C0, DEL or C1) or a unit that is not
// well-formed UTF-16 is written as {U+XXXX}, so that a line stays one line
// and each text has exactly one form.
std::string escaped(std::u16string_view text);
// A device text as a trace argument: escaped() between double quotes, which
// unquoted() reads back.
std::string quoted(std::u16string_view text);
// Host bytes (a setting's value, a host path, a name read from a file) as
// escaped() shows them: a byte that is not part of well-formed UTF-8 shows as
// {U+DCXX} (from_host()), so no byte reaches a message raw.
std::string printable(std::string_view host_text);
// The text that quoted() wrote; nullopt for anything quoted() cannot write.
std::optional<std::u16string> unquoted(std::string_view line);

}  // namespace cehost
