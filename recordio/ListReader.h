#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "recordio/FaultReport.h"
#include "recordio/RecordSource.h"

namespace zarn {

// Carries out list-directed input statements: beginRead, one call per item, endRead.
// Item calls return 0, or the caught condition (fault::kEndOfData or a fault number),
// after which the statement is over and endRead is not called. A condition the
// statement does not catch is reported and ends the program.
class ListReader {
public:
    static constexpr std::size_t kTokenCapacity = 260;

    explicit ListReader(FaultReport& faults) : faults_(faults) {}

    void beginRead(RecordSource& source, bool catchEnd, bool catchFault);
    int readText(std::span<char> item);
    int readInt16(std::int16_t& item);
    int endRead();

private:
    enum class TokenKind { Plain, Quoted, Parenthesised };

    // What a list-directed read statement remembers between its items.
    FaultReport& faults_;
    RecordSource* source_ = nullptr;
    bool catchEnd_ = false;
    bool catchFault_ = false;
    int pendingRepeat_ = 0;        // items that still take the last value without reading
    char lastSeparator_ = ',';     // what ended the previous value
    bool recordAdvanced_ = false;  // the last value ended at its record's end
    std::array<char, kTokenCapacity> token_{};
    std::size_t tokenLength_ = 0;
    TokenKind tokenKind_ = TokenKind::Plain;
    bool tokenNull_ = true;  // the last value was a null value
};

}  // namespace zarn
