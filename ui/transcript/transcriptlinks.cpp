#include "ui/transcript/transcriptlinks.h"

#include "protocol/cp1252.h"

#include <QByteArrayView>
#include <cstring>

namespace {

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A Windows-1252 letter beyond ASCII (accented letters; not the multiplication and division signs).
bool IsHighLetter(unsigned char c) { return c >= 0xC0 && c != 0xD7 && c != 0xF7; }

bool IsWordByte(unsigned char c) { return IsAsciiAlnum(c) || IsHighLetter(c) || c == '_'; }

// What an address may hold: printable ASCII but blanks, quotes and angle brackets, and letters.
bool IsUrlByte(unsigned char c) {
    if (c > 0x20 && c < 0x7F)
        return c != '"' && c != '<' && c != '>' && c != '`';
    return IsHighLetter(c);
}

bool StartsWithNoCase(std::string_view bytes, size_t at, std::string_view word) {
    if (bytes.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[at + i]);
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// The scheme's length when an http or https address starts at `at`, else 0.
size_t SchemeAt(std::string_view bytes, size_t at) {
    if (at > 0 && IsWordByte(static_cast<unsigned char>(bytes[at - 1])))
        return 0;
    if (StartsWithNoCase(bytes, at, "https://"))
        return 8;
    if (StartsWithNoCase(bytes, at, "http://"))
        return 7;
    return 0;
}

// Trailing punctuation belongs to the sentence; a closing bracket to the link only when the link
// opened it (an address in parentheses, or one with parentheses of its own).
size_t TrimEnd(std::string_view bytes, size_t start, size_t end) {
    while (end > start) {
        const char last = bytes[end - 1];
        if (std::strchr(".,;:!?'*", last) != nullptr) {
            --end;
            continue;
        }
        if (last == ')' || last == ']') {
            const char open = last == ')' ? '(' : '[';
            int depth = 0;
            for (size_t i = start; i < end; ++i)
                depth += bytes[i] == open ? 1 : bytes[i] == last ? -1 : 0;
            if (depth < 0) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

} // namespace

std::vector<LinkSpan> FindLinks(std::string_view bytes) {
    std::vector<LinkSpan> links;
    // Every address holds "://": look for the colon, then for the scheme before it.
    size_t from = 0;
    while (from < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + from, ':', bytes.size() - from);
        if (hit == nullptr)
            break;
        const auto colon = size_t(static_cast<const char*>(hit) - bytes.data());
        from = colon + 1;
        size_t start = 0;
        size_t scheme = 0;
        for (const size_t back : {size_t(5), size_t(4)}) { // "https", "http"
            if (colon >= back && (scheme = SchemeAt(bytes, colon - back)) != 0) {
                start = colon - back;
                break;
            }
        }
        if (scheme == 0)
            continue;
        size_t end = start + scheme;
        while (end < bytes.size() && IsUrlByte(static_cast<unsigned char>(bytes[end])))
            ++end;
        end = TrimEnd(bytes, start + scheme, end);
        const size_t host = start + scheme;
        if (end == host || !(IsWordByte(static_cast<unsigned char>(bytes[host])) || bytes[host] == '['))
            continue;
        const LinkSpan link{int(start), int(end)};
        if (!LinkUrl(bytes, link).isValid())
            continue; // an address the browser could not be given ("http://[x")
        links.push_back(link);
        from = end;
    }
    return links;
}

QUrl LinkUrl(std::string_view bytes, LinkSpan link) {
    const auto size = qsizetype(link.To - link.From);
    return QUrl(FromWire(QByteArrayView(bytes.data() + link.From, size)), QUrl::TolerantMode);
}
