#include "recordio/ListReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "recordio/PlainNumbers.h"

namespace zarn {

namespace {

constexpr char kCtrlZ = '\x1A';

// A value for an item that follows a slash: the item keeps its content and nothing is read.
// Never a condition, which is -1 or a fault number.
constexpr int kSkipped = 1;

// What a byte means outside quotes. Everything that is not named here is part of a value,
// so digits and letters go through a single table look-up on the way into the token.
enum ByteClass : std::uint8_t {
    kOrdinary,
    kLineEnd,  // carriage return or line feed
    kBlank,    // blank or horizontal tab
    kOpen,
    kClose,
    kQuote,
    kStar,
    kComma,
    kSlash,
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    classes['\r'] = kLineEnd;
    classes['\n'] = kLineEnd;
    classes[' '] = kBlank;
    classes['\t'] = kBlank;
    classes['('] = kOpen;
    classes[')'] = kClose;
    classes['\''] = kQuote;
    classes['"'] = kQuote;
    classes['*'] = kStar;
    classes[','] = kComma;
    classes['/'] = kSlash;
    return classes;
}();

std::uint8_t classOf(char byte) {
    return kClasses[static_cast<unsigned char>(byte)];
}

// The value of a digit in radix form (0-9, then a-z in either case); 36 for anything else.
unsigned digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
    return 36;
}

}  // namespace

void ListReader::beginRead(RecordSource& source, bool catchEnd, bool catchFault) {
    source_ = &source;
    catchEnd_ = catchEnd;
    catchFault_ = catchFault;
    pendingRepeat_ = 0;
    lastSeparator_ = ',';
    recordAdvanced_ = false;
    tokenLength_ = 0;
    tokenKind_ = TokenKind::Plain;
    tokenTruncated_ = false;
    // A prompt leaves the cursor after its text; the answer is typed at the start of a
    // fresh line. The line stays marked open until the user's Enter is read. A failed
    // write here loses only a line break on a console that is going away, so it is not
    // reported against the read.
    if (source.sharedLine != nullptr && source.sharedLine->lineOpen) {
        source.platform->write(platform::kStandardOutput, "\r\n", 2);
    }
}

int ListReader::readText(std::span<char> item) {
    const int taken = takeValue();
    if (taken == kSkipped) return 0;
    if (taken != 0) return condition(taken);
    assignText(item);
    return 0;
}

// The common case of an image file: short runs of digits, perhaps signed and after
// blanks or line ends, each followed by a blank or a line end, all in the buffer at hand.
// Takes as many such values as there are items and stops before anything else (commas,
// repeats, quotes, a value split across refills, a console), which goes the general way
// and sees the bytes exactly as if this shortcut had not looked.
std::size_t ListReader::readPlainInt16s(std::int16_t* items, std::size_t count) {
    RecordSource& source = *source_;
    if (source.style != RecordSource::Style::File || pendingRepeat_ != 0 || lastSeparator_ == '/') {
        return 0;
    }
    const char* const bytes = source.buffer.data();
    const std::size_t end = source.valid;
    std::size_t position = source.position;
    bool advanced = recordAdvanced_;
    const std::size_t taken = takePlainNumbers(bytes, end, position, advanced, items, count);
    if (taken > 0) {
        source.position = position;
        recordAdvanced_ = advanced;
        lastSeparator_ = ' ';
        tokenLength_ = 0;
    }
    return taken;
}

int ListReader::readInt16s(std::span<std::int16_t> items, std::size_t& transferred) {
    std::size_t done = 0;
    while (done < items.size()) {
        done += readPlainInt16s(items.data() + done, items.size() - done);
        if (done == items.size()) break;
        if (const int result = readInt16(items[done])) {
            transferred = done;
            return result;
        }
        ++done;
    }
    transferred = done;
    return 0;
}

int ListReader::readInt16(std::int16_t& item) {
    if (readPlainInt16s(&item, 1) == 1) return 0;
    const int taken = takeValue();
    if (taken == kSkipped) return 0;
    if (taken != 0) return condition(taken);
    if (tokenLength_ == 0) return 0;  // a null value keeps the item's content
    if (tokenKind_ != TokenKind::Plain) return condition(fault::kInvalidNumber);
    std::int32_t value = 0;
    if (const int fault = convertToken(value)) return condition(fault);
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max()) {
        return condition(fault::kIntegerOverflow);
    }
    item = static_cast<std::int16_t>(value);
    return 0;
}

int ListReader::endRead() {
    // The next statement on this source starts at the beginning of a record.
    if (!recordAdvanced_) {
        if (const int c = endOfRecord()) return condition(c);
    }
    RecordSource& source = *source_;
    if (source.style == RecordSource::Style::Console && source.sharedLine != nullptr) {
        source.sharedLine->lineOpen = false;
    }
    return 0;
}

int ListReader::takeValue() {
    if (pendingRepeat_ > 0) {
        --pendingRepeat_;
        return 0;
    }
    if (lastSeparator_ == '/') return kSkipped;
    return scanValue();
}

inline void ListReader::append(char c) {
    if (tokenLength_ < kTokenCapacity) {
        token_[tokenLength_++] = c;
    } else {
        tokenTruncated_ = true;
    }
}

// A plain or parenthesised value longer than the token keeps its first 260 characters and
// drops the rest. No typed answer can be that long and no text item of the program holds
// that many characters, so a text item sees no difference. A number that long cannot be
// stored: an integer item gets "invalid INTEGER" when the kept characters already show a
// character a number may not hold, and "INTEGER overflow on input" otherwise. A quoted
// value keeps its first 260 characters the same way.
int ListReader::scanValue() {
    RecordSource& source = *source_;
    tokenLength_ = 0;
    tokenKind_ = TokenKind::Plain;
    tokenTruncated_ = false;
    recordAdvanced_ = false;
    bool countGiven = false;  // a repeat count has been read for this value
    for (;;) {
        if (source.position >= source.valid) {
            if (const int c = refill()) return c;
        }
        const char* const bytes = source.buffer.data();
        const std::size_t end = source.valid;
        std::size_t position = source.position;
        while (position < end && classOf(bytes[position]) == kOrdinary) {
            append(bytes[position]);
            ++position;
        }
        source.position = position;
        if (position == end) continue;

        const char byte = bytes[position];
        const bool blankSkipped =
            tokenKind_ == TokenKind::Parenthesised || (tokenLength_ == 0 && pendingRepeat_ == 0);
        switch (classOf(byte)) {
            case kLineEnd:
                // The end of a record counts as a blank between values.
                if (const int c = endOfRecord()) return c;
                if (blankSkipped) continue;
                lastSeparator_ = ' ';
                recordAdvanced_ = true;
                return 0;
            case kBlank:
                ++source.position;
                if (blankSkipped) continue;
                lastSeparator_ = ' ';
                return 0;
            case kOpen:
                ++source.position;
                if (tokenLength_ == 0) {
                    tokenKind_ = TokenKind::Parenthesised;
                } else {
                    append(byte);
                }
                continue;
            case kClose:
                ++source.position;
                if (tokenKind_ == TokenKind::Parenthesised) {
                    lastSeparator_ = ' ';
                    return 0;
                }
                append(byte);
                continue;
            case kQuote:
                ++source.position;
                if (tokenLength_ == 0) {
                    tokenKind_ = TokenKind::Quoted;
                    delimiter_ = byte;
                    return scanQuoted();
                }
                append(byte);
                continue;
            case kStar: {
                ++source.position;
                if (countGiven) return fault::kMultipleRepeat;
                std::int32_t count = 0;
                if (const int fault = convertToken(count)) return fault;
                if (count < 1) return fault::kBadRepeatCount;
                pendingRepeat_ = count - 1;
                countGiven = true;
                tokenLength_ = 0;
                tokenKind_ = TokenKind::Plain;
                tokenTruncated_ = false;
                continue;
            }
            case kComma:
                ++source.position;
                if (tokenKind_ == TokenKind::Parenthesised) {
                    append(byte);
                    continue;
                }
                // "5 , 6" is two values: the comma joins the blank before it.
                if (tokenLength_ == 0 && pendingRepeat_ == 0 && lastSeparator_ == ' ') {
                    lastSeparator_ = ',';
                    continue;
                }
                lastSeparator_ = ',';
                return 0;
            case kSlash:
                ++source.position;
                lastSeparator_ = '/';
                return 0;
            default:
                break;
        }
    }
}

int ListReader::scanQuoted() {
    RecordSource& source = *source_;
    for (;;) {
        if (source.position >= source.valid) {
            if (const int c = refill()) return c;
        }
        const char byte = source.buffer[source.position];
        if (byte == '\r' || byte == '\n') {
            // A quoted value whose closing quote is missing goes on in the next record,
            // whose first character is not part of the text.
            if (const int c = endOfRecord()) return c;
            if (source.position >= source.valid) {
                if (const int c = refill()) return c;
            }
            ++source.position;
            continue;
        }
        ++source.position;
        if (byte != delimiter_) {
            append(byte);
            continue;
        }
        if (source.position >= source.valid) {
            if (const int c = refill()) return c;
        }
        const char next = source.buffer[source.position];
        if (next == delimiter_) {  // 'it''s'
            append(byte);
            ++source.position;
            continue;
        }
        // Whatever follows the closing quote separates the value; a line feed stays for
        // the end of the record.
        if (next != '\n') ++source.position;
        lastSeparator_ = next;
        return 0;
    }
}

int ListReader::convertToken(std::int32_t& value) const {
    const char* const text = token_.data();
    const std::size_t length = tokenLength_;
    if (!tokenTruncated_ && std::string_view(text, length) == "-2147483648") {
        value = std::numeric_limits<std::int32_t>::min();
        return 0;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kSignedLimit = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t kUnsignedLimit = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t magnitude = 0;
    bool radixForm = false;
    for (; i < length; ++i) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
        if (digit <= 9) {
            magnitude = magnitude * 10 + digit;
            if (magnitude > kSignedLimit) return fault::kIntegerOverflow;
            continue;
        }
        // A Ctrl+Z left at the end of an old file ends the number it touches.
        if (text[i] == kCtrlZ) {
            i = length;
            break;
        }
        if (text[i] != '#') return fault::kInvalidInteger;
        radixForm = true;
        ++i;
        break;
    }
    if (radixForm) {
        const std::uint64_t radix = magnitude == 0 ? 16 : magnitude;
        if (radix < 2 || radix > 36) return fault::kIllegalRadix;
        const std::uint64_t limit = radix == 10 ? kSignedLimit : kUnsignedLimit;
        magnitude = 0;
        for (; i < length; ++i) {
            if (text[i] == '#') return fault::kMultipleRadix;
            const unsigned digit = digitValue(text[i]);
            if (digit >= radix) return fault::kInvalidInteger;
            magnitude = magnitude * radix + digit;
            if (magnitude > limit) return fault::kIntegerOverflow;
        }
    }
    if (tokenTruncated_) return fault::kIntegerOverflow;
    // 16#FFFFFFFF is -1: the radix form gives the 32 bits, which are then taken as signed.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0U - bits;
    value = static_cast<std::int32_t>(bits);
    return 0;
}

void ListReader::assignText(std::span<char> item) const {
    if (tokenLength_ == 0) return;  // a null value keeps the item's content
    const std::size_t kept = std::min(item.size(), tokenLength_);
    std::copy_n(token_.begin(), kept, item.begin());
    std::fill(item.begin() + static_cast<std::ptrdiff_t>(kept), item.end(), ' ');
}

int ListReader::endOfRecord() {
    RecordSource& source = *source_;
    if (source.style == RecordSource::Style::Console) {
        // The user's Enter has moved the cursor to a new line.
        if (source.sharedLine != nullptr) source.sharedLine->lineOpen = false;
        if (interactive()) {
            // A typed line is one record: whatever is left of it is dropped. With nothing
            // left, the record still to be ended is the next line typed.
            if (source.position >= source.valid) {
                if (const int c = refill()) return c;
            }
            source.valid = 0;
            source.position = 0;
            return 0;
        }
    }
    for (;;) {
        if (source.position >= source.valid) {
            if (const int c = refill()) return c;
        }
        const char* const from = source.buffer.data() + source.position;
        const void* const lineFeed = std::memchr(from, '\n', source.valid - source.position);
        if (lineFeed != nullptr) {
            source.position +=
                static_cast<std::size_t>(static_cast<const char*>(lineFeed) - from) + 1;
            return 0;
        }
        source.position = source.valid;
    }
}

int ListReader::refill() {
    return source_->refill();
}

bool ListReader::interactive() const {
    return source_->platform->isTerminal(platform::kStandardInput);
}

int ListReader::condition(int number) {
    RecordSource& source = *source_;
    // Nothing of the line in which the condition arose is read again.
    if (source.style == RecordSource::Style::Console && source.sharedLine != nullptr) {
        source.valid = 0;
        source.position = 0;
    }
    const bool caught = number == fault::kEndOfData ? (catchEnd_ || catchFault_) : catchFault_;
    if (caught) return number;
    faults_.raise(number, StatementKind::Read, source.connectionName);
}

}  // namespace zarn
