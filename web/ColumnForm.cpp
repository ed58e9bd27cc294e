#include "web/ColumnForm.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace zarn::web {

namespace {

using File = platform::BrowserPlatform::File;

// A header line or a field never comes near this; a file whose does is no column file.
constexpr std::size_t kLongestLine = 4096;
constexpr std::size_t kMostSamples = std::size_t{1} << 26;
constexpr std::size_t kMostValues = 255;
constexpr std::size_t kMostColours = 256;

// Reads a file of the folder front to back across its blocks.
class Cursor {
  public:
    explicit Cursor(const File& file) : file_(file) {}

    bool atEnd() const { return at_ >= file_.size; }
    std::size_t position() const { return at_; }

    // The next byte, or -1 at the end.
    int next() {
        if (atEnd()) return -1;
        const char byte = file_.blocks[at_ / File::kBlock][at_ % File::kBlock];
        ++at_;
        return static_cast<unsigned char>(byte);
    }

    // The next `count` bytes in one piece: straight from a block, or copied into
    // `scratch` where they span two. Empty when the file ends first.
    std::string_view take(std::size_t count, std::string& scratch) {
        if (file_.size - std::min(at_, file_.size) < count) return {};
        const std::size_t within = at_ % File::kBlock;
        if (within + count <= File::kBlock) {
            const char* start = file_.blocks[at_ / File::kBlock].get() + within;
            at_ += count;
            return {start, count};
        }
        scratch.resize(count);
        for (char& byte : scratch) byte = static_cast<char>(next());
        return scratch;
    }

  private:
    const File& file_;
    std::size_t at_ = 0;
};

// One line of the header, its line end dropped; nothing when the file ends first or the
// line is too long for a header.
std::optional<std::string> headerLine(Cursor& cursor, std::string& prefix) {
    std::string line;
    for (;;) {
        const int byte = cursor.next();
        if (byte < 0 || line.size() > kLongestLine) return std::nullopt;
        prefix += static_cast<char>(byte);
        if (byte == '\n') break;
        line += static_cast<char>(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The decimal numbers of a line that holds only numbers and blanks (at least one of them).
std::vector<long> numbersOf(std::string_view line) {
    std::vector<long> numbers;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        long value = 0;
        std::size_t digits = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 9) {
            value = value * 10 + (line[at++] - '0');
            ++digits;
        }
        if (digits == 0 || (at < line.size() && line[at] != ' ')) return {};
        numbers.push_back(value);
    }
    return numbers;
}

// A field as zarn writes one: blanks, then the number with no plus sign and no leading
// zero. Its value, or nothing.
std::optional<int> fieldValue(const char* field, int width) {
    int at = 0;
    while (at < width && field[at] == ' ') ++at;
    const bool negative = at < width && field[at] == '-';
    if (negative) ++at;
    if (at == width || (field[at] == '0' && (at + 1 < width || negative))) return std::nullopt;
    int value = 0;
    for (; at < width; ++at) {
        const int digit = field[at] - '0';
        if (digit < 0 || digit > 9) return std::nullopt;
        value = value * 10 + digit;
        if (value > 32768) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 32767) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ColumnForm> columnFormOf(const File& file) {
    if (file.held) return std::nullopt;
    ColumnForm form;
    Cursor cursor(file);
    const auto magic = headerLine(cursor, form.prefix);
    if (magic != "P3" && magic != "P2") return std::nullopt;
    form.channels = *magic == "P3" ? 3 : 1;
    auto size = headerLine(cursor, form.prefix);
    while (size && size->starts_with('#')) size = headerLine(cursor, form.prefix);
    const auto maximum = headerLine(cursor, form.prefix);
    if (!size || !maximum) return std::nullopt;
    const auto dimensions = numbersOf(*size);
    const auto maximumValue = numbersOf(*maximum);
    if (dimensions.size() != 2 || maximumValue.size() != 1) return std::nullopt;
    form.width = static_cast<int>(dimensions[0]);
    form.height = static_cast<int>(dimensions[1]);
    form.maximum = static_cast<int>(maximumValue[0]);
    const std::size_t pixels = static_cast<std::size_t>(form.width) * form.height;
    const std::size_t total = pixels * form.channels;
    if (total == 0 || total > kMostSamples) return std::nullopt;

    // The first line of samples gives the field width, the fields to a line and the line end.
    const std::size_t bodyStart = cursor.position();
    std::string first;
    int byte = cursor.next();
    while (byte >= 0 && byte != '\r' && byte != '\n' && first.size() <= kLongestLine) {
        first += static_cast<char>(byte);
        byte = cursor.next();
    }
    if (byte == '\r' && cursor.next() == '\n') {
        form.lineEnd = "\r\n";
    } else if (byte == '\n') {
        form.lineEnd = "\n";
    } else {
        return std::nullopt;
    }
    std::size_t fields = 0;
    for (std::size_t at = 0; at < first.size(); ++at) {
        if (first[at] != ' ' && (at == 0 || first[at - 1] == ' ')) ++fields;
    }
    if (fields == 0 || first.size() % fields != 0 || fields > total) return std::nullopt;
    form.perLine = static_cast<int>(fields);
    form.fieldWidth = static_cast<int>(first.size() / fields);

    // Every line again from the first, field by field.
    Cursor body(file);
    std::string scratch;
    body.take(bodyStart, scratch);
    std::array<int, 65536> valueIndex{};  // sample value + 32768 -> its index + 1
    std::map<int, int> colourIndex;       // the value indices of a pixel -> its colour
    form.indices.resize(pixels);
    std::array<int, 3> pixel{};
    int lastKey = -1;
    int lastColour = 0;
    std::size_t sample = 0;
    while (sample < total) {
        const std::size_t count = std::min<std::size_t>(form.perLine, total - sample);
        const std::size_t length = count * form.fieldWidth + form.lineEnd.size();
        const std::string_view line = body.take(length, scratch);
        if (line.empty()) return std::nullopt;
        for (std::size_t f = 0; f < count; ++f, ++sample) {
            const auto value = fieldValue(line.data() + f * form.fieldWidth, form.fieldWidth);
            if (!value) return std::nullopt;
            int& index = valueIndex[static_cast<std::size_t>(*value + 32768)];
            if (index == 0) {
                if (form.values.size() == kMostValues) return std::nullopt;
                form.values.push_back(*value);
                index = static_cast<int>(form.values.size());
            }
            const int channel = static_cast<int>(sample % form.channels);
            pixel[channel] = index - 1;
            if (channel != form.channels - 1) continue;
            const int key =
                form.channels == 3 ? (pixel[0] << 16) | (pixel[1] << 8) | pixel[2] : pixel[0];
            if (key != lastKey) {
                const auto found = colourIndex.find(key);
                if (found != colourIndex.end()) {
                    lastColour = found->second;
                } else {
                    if (colourIndex.size() == kMostColours) return std::nullopt;
                    lastColour = static_cast<int>(colourIndex.size());
                    colourIndex.emplace(key, lastColour);
                    for (int c = 0; c < form.channels; ++c)
                        form.palette.push_back(static_cast<std::uint8_t>(pixel[c]));
                }
                lastKey = key;
            }
            form.indices[sample / form.channels] = static_cast<std::uint8_t>(lastColour);
        }
        if (line.substr(count * form.fieldWidth) != form.lineEnd) return std::nullopt;
    }
    while (!body.atEnd()) {
        if (form.suffix.size() > kLongestLine) return std::nullopt;
        form.suffix += static_cast<char>(body.next());
    }
    return form;
}

}  // namespace zarn::web
