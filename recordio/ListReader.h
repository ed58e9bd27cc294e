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
    // Consecutive integer items of one statement, as if each were read by readInt16:
    // `transferred` counts the items read before the returned condition (or all of them).
    int readInt16s(std::span<std::int16_t> items, std::size_t& transferred);
    int endRead();

  private:
    enum class TokenKind { Plain, Quoted, Parenthesised };

    std::size_t readPlainInt16s(std::int16_t* items, std::size_t count);
    int takeValue();
    void append(char c);
    int scanValue();
    int scanQuoted();
    int convertToken(std::int32_t& value) const;
    void assignText(std::span<char> item) const;
    int endOfRecord();
    int refill();
    bool interactive() const;
    int condition(int number);

    // What a list-directed read statement remembers between its items.
    FaultReport& faults_;
    RecordSource* source_ = nullptr;
    bool catchEnd_ = false;
    bool catchFault_ = false;
    int pendingRepeat_ = 0;        // items that still take the last value without reading
    char lastSeparator_ = ',';     // what ended the previous value
    bool recordAdvanced_ = false;  // the last value ended at its record's end
    std::array<char, kTokenCapacity> token_{};
    std::size_t tokenLength_ = 0;  // characters kept; 0 is a null value
    TokenKind tokenKind_ = TokenKind::Plain;
    char delimiter_ = '\'';        // what opened a quoted token
    bool tokenTruncated_ = false;  // the value had more characters than the token keeps
};

}  // namespace zarn
