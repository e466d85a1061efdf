#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cehost.h"
#include "text.h"

namespace cehost {

Trace::Trace(const std::string& target)
{
    if (target.empty()) return;
    if (target == "-") {
        fd_ = STDERR_FILENO;
        return;
    }
    owned_.reset(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!owned_) throw SetupError("CEDEVICE_TRACE: cannot open " + target + ": " + std::strerror(errno));
    fd_ = owned_.get();
}

void Trace::write(std::string line) const
{
    if (fd_ < 0) return;
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the trace is a witness, never a reason for a request to fail
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string quoted(std::u16string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        size_t units = 1;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            units = 2;
        const bool escaped = u < 0x20 || u == 0x7F || u == u'"' || (units == 1 && u >= 0xD800 && u <= 0xDFFF);
        if (escaped) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "{U+%04X}", static_cast<unsigned>(u));
            out += buf;
        } else {
            out += *to_utf8(text.substr(i, units));
        }
        i += units - 1;
    }
    out += '"';
    return out;
}

std::string quoted_or_null(const char16_t* text, size_t limit)
{
    if (text == nullptr) return "NULL";
    size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    std::string out = quoted(std::u16string_view(text, n));
    if (n == limit) out += "...";
    return out;
}

std::string hex(unsigned long long value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", value);
    return buf;
}

std::string bool_result(bool ok, unsigned long error)
{
    return ok ? "TRUE" : "FALSE (" + std::to_string(error) + ")";
}

}  // namespace cehost
