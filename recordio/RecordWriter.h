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
    void writeText(std::span<const char> text);
    void writeText(std::string_view text) { writeText(std::span<const char>(text.data(), text.size())); }
    void writeInt16(std::int16_t value);
    void endWrite();

    // The decimal text of an integer: digits, "-" when negative, no "+". Returns its
    // length; `out` must hold 6 characters.
    static std::size_t formatInt16(std::int16_t value, char* out);

private:
    // Implementation state is private to RecordWriter.cpp's design.
    RecordSink* sink_ = nullptr;
    std::string_view format_;
    std::size_t formatPosition_ = 0;
    std::array<char, kRecordCapacity> record_{};
    std::size_t length_ = 0;
    std::size_t pendingBlanks_ = 0;
    std::size_t room_ = 0;
    bool itemWritten_ = false;
};

}  // namespace zarn
