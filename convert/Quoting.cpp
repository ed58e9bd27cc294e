#include "convert/Quoting.h"

#include <cstdio>

namespace zarn::convert {
namespace {

// The marks and embeddings that turn the direction of the text after them: a name holding
// one could show itself, and the rest of its line, in another order than it has.
bool bidirectionalControl(char32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The length of the printable character that starts at `text[at]`, or 0 when the byte
// there starts none: a control byte, DEL, a C1 control, a bidirectional control, or bytes
// that are no UTF-8.
std::size_t printableAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return byte >= 0x20 && byte != 0x7F ? 1 : 0;
    std::size_t length = 0;
    char32_t code = 0;
    if ((byte & 0xE0) == 0xC0) {
        length = 2;
        code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        code = byte & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates, values past Unicode and the C1 controls are not shown.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        (code >= 0x80 && code <= 0x9F) || bidirectionalControl(code)) {
        return 0;
    }
    return length;
}

bool printable(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// 'text' in the shell's quoting: printable runs between single quotes (a quote itself as
// \'), every other byte in a $'...' run by its escape or its octal value.
std::string shellQuoted(std::string_view text) {
    std::string quoted;
    bool inPlain = false;   // within '...'
    bool inEscape = false;  // within $'...'
    const auto plain = [&] {
        if (inEscape) quoted += '\'';
        inEscape = false;
        if (!inPlain) quoted += '\'';
        inPlain = true;
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableAt(text, at);
        if (length > 0 && text[at] != '\'') {
            plain();
            quoted.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (inPlain) quoted += '\'';
        inPlain = false;
        if (length > 0) {  // a single quote
            if (inEscape) quoted += '\'';
            inEscape = false;
            quoted += "\\'";
            ++at;
            continue;
        }
        if (!inEscape) quoted += "$'";
        inEscape = true;
        const auto byte = static_cast<unsigned char>(text[at++]);
        switch (byte) {
            case '\a':
                quoted += "\\a";
                break;
            case '\b':
                quoted += "\\b";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\v':
                quoted += "\\v";
                break;
            case '\f':
                quoted += "\\f";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default: {
                char octal[8];
                std::snprintf(octal, sizeof octal, "\\%03o", byte);
                quoted += octal;
            }
        }
    }
    if (inPlain || inEscape) quoted += '\'';
    if (quoted.empty()) quoted = "''";
    return quoted;
}

}  // namespace

std::string shownName(std::string_view name) {
    return printable(name) ? std::string(name) : shellQuoted(name);
}

std::string quotedValue(std::string_view value) {
    if (!printable(value) || value.find('\'') != std::string_view::npos) return shellQuoted(value);
    std::string quoted(1, '\'');
    quoted.append(value);
    quoted.push_back('\'');
    return quoted;
}

}  // namespace zarn::convert
