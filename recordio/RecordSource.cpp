#include "recordio/RecordSource.h"

#include <algorithm>

#include "recordio/Faults.h"

namespace zarn {

namespace {

constexpr char kCtrlZ = '\x1A';

}  // namespace

int RecordSource::refill() {
    // Data that stops in the middle of a line (a file whose size is a multiple of the
    // block, ending without a line feed) still ends its last record before the end of data.
    const bool endedMidRecord = valid > 0 && buffer[valid - 1] != '\n';
    valid = 0;
    position = 0;
    if (endAfterBuffer) {
        endAfterBuffer = false;
        return fault::kEndOfData;
    }
    // One byte of the buffer stays free for the line feed added after a short last line.
    const std::size_t room = std::min(capacity, buffer.size() - 1);
    char* const bytes = buffer.data();
    const platform::Transfer read = platform->read(handle, bytes, room);
    if (read.failure != platform::Failure::None) return fault::kReadFailed;
    std::size_t count = std::min(read.count, room);
    if (count == 0) {
        if (!endedMidRecord) return fault::kEndOfData;
        bytes[0] = '\n';
        valid = 1;
        return 0;
    }
    if (style == Style::Console) {
        if (count == room && bytes[count - 1] != '\n' &&
            platform->isTerminal(platform::kStandardInput)) {
            return fault::kTerminalOverflow;
        }
        // A line ending in Ctrl+Z just before its CR LF is how a user ends the input. From
        // a redirected input one read can bring answers before that line: they are still
        // read, and the end of data comes after them.
        if (count > 2 && bytes[count - 3] == kCtrlZ) {
            std::size_t kept = count - 3;
            while (kept > 0 && bytes[kept - 1] != '\n') --kept;
            if (kept == 0) return fault::kEndOfData;
            valid = kept;
            endAfterBuffer = true;
            return 0;
        }
    }
    if (count < room && bytes[count - 1] != '\n') bytes[count++] = '\n';
    valid = count;
    return 0;
}

}  // namespace zarn
