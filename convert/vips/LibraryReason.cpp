#include "convert/vips/LibraryReason.h"

#include <algorithm>
#include <cctype>

namespace zarn::convert {
namespace {

enum class Cause { Damaged, Memory };

// What libvips, or a library under it, says of a file it cannot read, found anywhere in
// its text (in any case), most telling first.
struct KnownCause {
    std::string_view phrase;
    Cause cause;
    const char* words;  // ours, where libvips's would mean nothing to the user; or none
};

constexpr KnownCause kKnownCauses[] = {
    {"out of memory", Cause::Memory, "out of memory"},
    // libtiff's decoders, by the name they give their messages, or by what its LZW
    // decoder says of a code it has not seen.
    {"using code not yet in table", Cause::Damaged, "its LZW-compressed data are damaged"},
    {"lzwdecode", Cause::Damaged, "its LZW-compressed data are damaged"},
    {"zipdecode", Cause::Damaged, "its Deflate-compressed data are damaged"},
    {"zstddecode", Cause::Damaged, "its Zstandard-compressed data are damaged"},
    {"lzmadecode", Cause::Damaged, "its LZMA-compressed data are damaged"},
    {"packbitsdecode", Cause::Damaged, "its PackBits-compressed data are damaged"},
    {"unexpected end of", Cause::Damaged, "it ends before its picture does"},
    {"premature end", Cause::Damaged, "it ends before its picture does"},
    {"not enough data", Cause::Damaged, "it ends before its picture does"},
    {"truncated", Cause::Damaged, "it ends before its picture does"},
    // libwebp's word for data it cannot make out.
    {"unable to parse image", Cause::Damaged, "its WebP data are damaged"},
    {"data corruption", Cause::Damaged, "its compressed data are damaged"},
    {"decoding error", Cause::Damaged, "its compressed data are damaged"},
    {"corrupt", Cause::Damaged, nullptr},
    {"read error", Cause::Damaged, nullptr},
};

// Longest stretch of libvips's words carried into the line.
constexpr std::size_t kLongestQuote = 160;

// The first line that says something, printable and within kLongestQuote characters.
std::string firstLine(std::string_view said) {
    std::string line;
    for (std::size_t start = 0; start < said.size();) {
        std::size_t end = said.find('\n', start);
        if (end == std::string_view::npos) end = said.size();
        std::string_view candidate = said.substr(start, end - start);
        while (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.back()))) {
            candidate.remove_suffix(1);
        }
        if (!candidate.empty()) {
            line = candidate;
            break;
        }
        start = end + 1;
    }
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) c = '?';
    }
    if (line.size() > kLongestQuote) line = line.substr(0, kLongestQuote - 3) + "...";
    return line;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::string libraryReason(std::string_view said) {
    const std::string line = firstLine(said);
    if (line.empty()) return "libvips could not read it, and did not say why";
    // Our own rows' source inside libvips speaks in our words already.
    constexpr std::string_view ours = "zarn: ";
    if (line.compare(0, ours.size(), ours) == 0) return line.substr(ours.size());
    const std::string lower = lowered(said);
    for (const KnownCause& known : kKnownCauses) {
        if (lower.find(known.phrase) == std::string::npos) continue;
        if (known.cause == Cause::Memory) return known.words;
        return known.words != nullptr ? std::string("corrupt or truncated image: ") + known.words
                                      : "corrupt or truncated image (libvips: " + line + ")";
    }
    return "libvips cannot read it: " + line;
}

}  // namespace zarn::convert
