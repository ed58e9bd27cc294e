#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "recordio/RecordSink.h"

namespace zarn {

// Carries out output statements: beginWrite, one call per item, endWrite. A
// statement always begins a new record and leaves none open.
//
// List-directed statements (no format) lay integers out in 12-character fields,
// six to a 72-character record; formatted statements follow a format such as
// "(/,A63,/)" or "(A2,/,A27,/,I6,I5,/,A3)" with the edit descriptors "/", Aw and Iw.
class RecordWriter {
  public:
    static constexpr std::size_t kRecordCapacity = 132;

    // `format` empty means list-directed.
    void beginWrite(RecordSink& sink, std::string_view format = {});
    void writeText(std::string_view text);  // a FixedText passes its view()
    void writeInt16(std::int16_t value);
    // Consecutive integer items of one statement, as if each were written by writeInt16.
    void writeInt16s(std::span<const std::int16_t> values);
    void endWrite();

    // The decimal text of an integer: digits, "-" when negative, no "+". Returns its
    // length; `out` must hold 6 characters.
    static std::size_t formatInt16(std::int16_t value, char* out);

  private:
    // One edit of a format, as found from a position in it.
    struct Descriptor {
        enum class Kind { End, Slash, Text, Integer };
        Kind kind = Kind::End;
        std::size_t width = 0;
        bool hasWidth = false;
        std::size_t next = 0;  // the format position after this edit
    };

    Descriptor peekDescriptor() const;
    // Moves to the next A or I edit, ending a record at every "/" passed on the way.
    Descriptor nextDataDescriptor();
    // Characters beyond the record capacity are dropped.
    void place(const char* bytes, std::size_t count);
    void placeRepeated(char c, std::size_t count);
    void endRecord();

    // The statement in progress.
    RecordSink* sink_ = nullptr;
    std::string_view format_;  // empty for a list-directed statement
    std::size_t formatPosition_ = 0;
    std::array<char, kRecordCapacity> record_{};
    std::size_t length_ = 0;         // characters placed in the current record
    std::size_t pendingBlanks_ = 0;  // blanks that go before the next characters placed
    std::size_t room_ = 0;           // list-directed: characters that still fit the record
    bool itemWritten_ = false;       // list-directed: a number was placed since the record
                                     // began or since the last text
};

}  // namespace zarn
