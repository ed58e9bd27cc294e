#include "recordio/RecordWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zarn {

namespace {

// A list-directed record holds 79 characters after the blank that opens it.
constexpr std::size_t kListRoom = 79;
// Integers take 11 characters when they follow the record start or a text, 12 after
// another number, so that neighbouring numbers are always parted by a blank.
constexpr std::size_t kFirstIntegerField = 11;
constexpr std::size_t kNextIntegerField = 12;
// Wider fields than any record can hold are pointless; this also keeps a mistyped
// width from overflowing.
constexpr std::size_t kWidthLimit = 1000;

// A field and the blank that may open its record fit in this many characters.
constexpr std::size_t kBlankRun = 16;
constexpr char kBlanks[kBlankRun + 1] = "                ";

// 0 to 999 as three right-aligned characters and, fourth, their count of digits.
constexpr unsigned kSmallNumbers = 1000;
constexpr auto kSmallNumberText = [] {
    std::array<std::array<char, 4>, kSmallNumbers> table{};
    for (unsigned n = 0; n < kSmallNumbers; ++n) {
        auto& text = table[n];
        text = {' ', ' ', static_cast<char>('0' + n % 10), 1};
        if (n >= 10) {
            text[1] = static_cast<char>('0' + n / 10 % 10);
            text[3] = 2;
        }
        if (n >= 100) {
            text[0] = static_cast<char>('0' + n / 100);
            text[3] = 3;
        }
    }
    return table;
}();

// The list-directed record of a statement of integers: 12-character fields, as many as
// leave the record room for more (79 characters: six fields, 72 characters).
constexpr std::size_t kFieldsPerRecord = (kListRoom - 1) / kNextIntegerField;
// 0 to 999 as a whole right-aligned field, 16 characters each so that a field is one
// fixed-size copy; the four after the field are overwritten by the next or never counted.
constexpr std::size_t kFieldCopy = 16;
constexpr auto kSmallNumberFields = [] {
    std::array<std::array<char, kFieldCopy>, kSmallNumbers> table{};
    for (unsigned n = 0; n < kSmallNumbers; ++n) {
        auto& field = table[n];
        field.fill(' ');
        const auto& text = kSmallNumberText[n];
        for (std::size_t i = 0; i < 3; ++i) field[kNextIntegerField - 3 + i] = text[i];
    }
    return table;
}();

bool allSmall(std::span<const std::int16_t> values) {
    bool small = true;
    for (const std::int16_t value : values)
        small &= static_cast<std::uint16_t>(value) < kSmallNumbers;
    return small;
}

}  // namespace

std::size_t RecordWriter::formatInt16(std::int16_t value, char* out) {
    const bool negative = value < 0;
    // Widened first: the magnitude of -32768 does not fit in 16 bits.
    unsigned magnitude =
        negative ? static_cast<unsigned>(-static_cast<int>(value)) : static_cast<unsigned>(value);
    char reversed[5];
    std::size_t digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (negative) out[length++] = '-';
    while (digits > 0) out[length++] = reversed[--digits];
    return length;
}

void RecordWriter::beginWrite(RecordSink& sink, std::string_view format) {
    sink_ = &sink;
    format_ = format;
    formatPosition_ = 0;
    length_ = 0;
    pendingBlanks_ = 1;
    room_ = kListRoom;
    itemWritten_ = false;
}

void RecordWriter::writeText(std::string_view text) {
    if (!format_.empty()) {
        const Descriptor edit = nextDataDescriptor();
        const std::size_t width = edit.hasWidth ? edit.width : text.size();
        if (edit.kind == Descriptor::Kind::Integer || width > text.size()) {
            // A text under an I edit is shown like one under A: right-justified.
            placeRepeated(' ', width > text.size() ? width - text.size() : 0);
            place(text.data(), std::min(width, text.size()));
        } else {
            place(text.data(), width);
        }
        return;
    }

    // A text continues right where the record stands, with no separator; only the
    // blank that opens a record goes before it.
    if (pendingBlanks_ != 1) pendingBlanks_ = 0;
    const char* rest = text.data();
    std::size_t remaining = text.size();
    while (remaining > 0) {
        placeRepeated(' ', pendingBlanks_);
        pendingBlanks_ = 0;
        if (room_ > remaining) {
            place(rest, remaining);
            room_ -= remaining;
            remaining = 0;
        } else {
            place(rest, room_);
            rest += room_;
            remaining -= room_;
            endRecord();
            room_ = kListRoom;
            pendingBlanks_ = 1;
        }
    }
    itemWritten_ = false;
}

void RecordWriter::writeInt16(std::int16_t value) {
    if (!format_.empty()) {
        char digits[6];
        const std::size_t length = formatInt16(value, digits);
        const Descriptor edit = nextDataDescriptor();
        const std::size_t width = edit.hasWidth ? edit.width : length;
        if (length <= width) {
            placeRepeated(' ', width - length);
            place(digits, length);
        } else {
            // A number that does not fit its field must not pass for a smaller one.
            placeRepeated('*', width);
        }
        return;
    }

    const std::size_t field = itemWritten_ ? kNextIntegerField : kFirstIntegerField;
    itemWritten_ = true;
    if (room_ <= field) {
        endRecord();
        room_ = kListRoom;
    }
    room_ -= field;
    const std::size_t total = pendingBlanks_ + field;
    pendingBlanks_ = 0;
    if (total <= kBlankRun && length_ + kBlankRun <= record_.size()) {
        // The sample statement writes millions of these: the field is built in place,
        // a run of blanks first (one fixed-size store; what lies past the field is
        // overwritten later or never counted) and the digits from its right end.
        char* const start = record_.data() + length_;
        std::memcpy(start, kBlanks, kBlankRun);
        char* digit = start + total;
        const bool negative = value < 0;
        unsigned magnitude = negative ? static_cast<unsigned>(-static_cast<int>(value))
                                      : static_cast<unsigned>(value);
        if (magnitude < kSmallNumbers) {
            // Reduced samples are almost all small: three characters, blank-padded.
            const char* const text = kSmallNumberText[magnitude].data();
            std::memcpy(digit - 3, text, 3);
            digit -= static_cast<unsigned char>(text[3]);
        } else {
            do {
                *--digit = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
        }
        if (negative) *--digit = '-';
        length_ += total;
        return;
    }
    // A record crowded by a long text: the same characters, cut at the record's end.
    char digits[6];
    const std::size_t length = formatInt16(value, digits);
    placeRepeated(' ', total - length);
    place(digits, length);
}

void RecordWriter::writeInt16s(std::span<const std::int16_t> values) {
    static_assert(kFieldsPerRecord * kNextIntegerField + kFieldCopy - kNextIntegerField <=
                  kRecordCapacity);
    std::size_t next = 0;
    if (format_.empty()) {
        // Once a record is full up to its last field, the next item begins a record that
        // whole fields fill: such records are laid out at once from the field table.
        while (values.size() - next >= kFieldsPerRecord) {
            const auto fields = values.subspan(next, kFieldsPerRecord);
            next += kFieldsPerRecord;
            if (!itemWritten_ || pendingBlanks_ != 0 || room_ > kNextIntegerField ||
                !allSmall(fields)) {
                for (const std::int16_t value : fields) writeInt16(value);
                continue;
            }
            endRecord();
            char* field = record_.data();
            for (const std::int16_t value : fields) {
                std::memcpy(field, kSmallNumberFields[static_cast<std::size_t>(value)].data(),
                            kFieldCopy);
                field += kNextIntegerField;
            }
            length_ = kFieldsPerRecord * kNextIntegerField;
            room_ = kListRoom - length_;
        }
    }
    for (; next < values.size(); ++next) writeInt16(values[next]);
}

void RecordWriter::endWrite() {
    if (sink_ == nullptr) return;
    if (format_.empty()) {
        // A list-directed record is never empty: it has at least its opening blank.
        if (length_ == 0) placeRepeated(' ', 1);
    } else {
        // Record breaks after the last item still belong to the statement.
        while (true) {
            const Descriptor edit = peekDescriptor();
            if (edit.kind != Descriptor::Kind::Slash) break;
            formatPosition_ = edit.next;
            endRecord();
        }
    }
    endRecord();
    sink_->endStatement();
    sink_ = nullptr;
}

RecordWriter::Descriptor RecordWriter::peekDescriptor() const {
    Descriptor edit;
    std::size_t at = formatPosition_;
    while (at < format_.size()) {
        const char c = format_[at++];
        if (c == '/') {
            edit.kind = Descriptor::Kind::Slash;
            break;
        }
        if (c == 'A' || c == 'a' || c == 'I' || c == 'i') {
            edit.kind = (c == 'A' || c == 'a') ? Descriptor::Kind::Text : Descriptor::Kind::Integer;
            while (at < format_.size() && format_[at] >= '0' && format_[at] <= '9') {
                edit.width = std::min(edit.width * 10 + static_cast<std::size_t>(format_[at] - '0'),
                                      kWidthLimit);
                edit.hasWidth = true;
                ++at;
            }
            break;
        }
        // Parentheses, commas and blanks only separate the edits.
    }
    edit.next = at;
    return edit;
}

RecordWriter::Descriptor RecordWriter::nextDataDescriptor() {
    bool restarted = false;
    while (true) {
        const Descriptor edit = peekDescriptor();
        formatPosition_ = edit.next;
        if (edit.kind == Descriptor::Kind::Slash) {
            endRecord();
        } else if (edit.kind != Descriptor::Kind::End) {
            return edit;
        } else if (!restarted) {
            // More items than edits: the format is used again from its start on a new
            // record, the way such formats have always been reused.
            restarted = true;
            formatPosition_ = 0;
            endRecord();
        } else {
            // A format without any data edit: the item goes out at its natural width.
            return Descriptor{};
        }
    }
}

void RecordWriter::place(const char* bytes, std::size_t count) {
    const std::size_t taken = std::min(count, record_.size() - length_);
    std::memcpy(record_.data() + length_, bytes, taken);
    length_ += taken;
}

void RecordWriter::placeRepeated(char c, std::size_t count) {
    const std::size_t taken = std::min(count, record_.size() - length_);
    std::memset(record_.data() + length_, c, taken);
    length_ += taken;
}

void RecordWriter::endRecord() {
    const std::size_t length = length_;
    length_ = 0;
    sink_->putRecord(std::span<const char>(record_.data(), length));
}

}  // namespace zarn
