#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "recordio/ConsoleLine.h"

namespace zarn {

// The input side of one connection: the bytes read from its stream and not yet
// consumed. Plain data but for the refill; the ListReader does all the rest of the work.
struct RecordSource {
    static constexpr std::size_t kConsoleCapacity = 132;
    // A disk file is read in blocks of 1,024 bytes, 64 blocks to a refill: what a file
    // holds reads the same at any block size, and a large image needs far fewer calls.
    static constexpr std::size_t kFileBlock = 1024;
    static constexpr std::size_t kFileCapacity = 64 * kFileBlock;

    enum class Style {
        Console,  // the console and device connections: typed lines
        File,     // disk files
    };

    RecordSource(platform::Platform& platform, platform::Handle handle, Style style,
                 ConsoleLine* sharedLine, std::string_view connectionName)
        : platform(&platform),
          handle(handle),
          style(style),
          capacity(style == Style::Console ? kConsoleCapacity : kFileCapacity),
          sharedLine(sharedLine),
          connectionName(connectionName) {}

    platform::Platform* platform;
    platform::Handle handle;
    Style style;
    std::size_t capacity;               // bytes one refill asks for
    ConsoleLine* sharedLine = nullptr;  // the output's line state, when input shares it
    std::string connectionName;         // "CON", or the name the unit was opened with
    // One extra byte for the line feed added after a last line that lacks one.
    // Left uninitialised: only the `valid` bytes a refill brought are ever looked at, and
    // clearing 64 KB at every open would cost more than a small image's whole read.
    std::array<char, kFileCapacity + 1> buffer;
    std::size_t valid = 0;     // valid bytes in the buffer
    std::size_t position = 0;  // next byte to take
    // A Ctrl+Z line ended the input after the lines still in the buffer: the next refill
    // is the end of data.
    bool endAfterBuffer = false;

    // Brings the next bytes of the stream into the emptied buffer: 0, or the condition
    // met (fault::kEndOfData, fault::kReadFailed, or fault::kTerminalOverflow for a typed
    // line longer than the buffer). A last line without its line feed gets one.
    int refill();
};

}  // namespace zarn
