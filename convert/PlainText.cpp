#include "convert/PlainText.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zarn::convert {
namespace {

constexpr std::size_t kBlock = 1 << 16;
// Samples per line: short lines, as plain-text images are usually written.
constexpr int kSamplesPerLine = 17;

// "0 " to "255 ", so that writing a sample is a copy.
struct SampleTexts {
    std::array<std::array<char, 4>, 256> text{};
    std::array<unsigned char, 256> length{};

    SampleTexts() {
        for (int value = 0; value < 256; ++value) {
            const std::string digits = std::to_string(value) + ' ';
            for (std::size_t i = 0; i < digits.size(); ++i) text[value][i] = digits[i];
            length[value] = static_cast<unsigned char>(digits.size());
        }
    }
};

// Collects the text in a block and writes it a block at a time.
class BlockWriter {
  public:
    explicit BlockWriter(int fd) : fd_(fd) {}

    void append(std::string_view text) {
        for (const char byte : text) {
            *end_++ = byte;
            if (end_ == block_.data() + kBlock) flush();
        }
    }
    // A sample is always copied as four bytes, only its own counted: no test of its length.
    void appendSample(const SampleTexts& texts, unsigned char sample) {
        std::memcpy(end_, texts.text[sample].data(), 4);
        end_ += texts.length[sample];
    }
    // Turns the blank after the last sample into the line end.
    void endLine() {
        if (end_ != block_.data() && end_[-1] == ' ') end_[-1] = '\n';
        if (end_ >= block_.data() + kBlock) flush();
    }
    void flush() {
        const char* from = block_.data();
        while (from < end_ && error_ == 0) {
            const ssize_t wrote = ::write(fd_, from, static_cast<std::size_t>(end_ - from));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) error_ = errno;
            if (wrote > 0) from += wrote;
        }
        end_ = block_.data();
    }
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
    // A line of samples past the block's end fits in the rest.
    std::array<char, kBlock + 4 * kSamplesPerLine + 4> block_{};
    char* end_ = block_.data();
};

// Reads the file a block at a time and takes it apart into the values zarn wrote. A word
// of zero bytes after the data ends every scan without a bounds test per byte.
class BlockReader {
  public:
    explicit BlockReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(kCapacity + kWord) {
        if (fd_ < 0) throw std::runtime_error("zarn wrote no output file");
    }
    ~BlockReader() { ::close(fd_); }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next byte, or -1 at the end of the file.
    int next() {
        if (position_ == filled_ && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[position_++]);
    }

    void skipLine() {
        for (int byte = next(); byte != '\n'; byte = next()) {
            if (byte < 0) malformed();
        }
    }

    // Blanks and line ends, then a number of no more than `largest`.
    long number(long largest) {
        for (;;) {
            const char* at = buffer_.data() + position_;
            // zarn pads every sample to twelve columns: skip the blanks a word at a time.
            for (std::uint64_t word = 0;; at += kWord) {
                std::memcpy(&word, at, kWord);
                if (word != kBlanks) break;
            }
            while (*at == ' ' || *at == '\r' || *at == '\n' || *at == '\t') ++at;
            position_ = static_cast<std::size_t>(at - buffer_.data());
            if (position_ < filled_) break;
            if (!refill()) malformed();
        }
        // A number never spans more than a few bytes: have them all in the buffer.
        if (filled_ - position_ < kLongestNumber && !atEnd_) refill();
        const char* at = buffer_.data() + position_;
        const char* start = at;
        long value = 0;
        while (*at >= '0' && *at <= '9') {
            value = value * 10 + (*at - '0');
            if (value > largest) malformed();
            ++at;
        }
        if (at == start) malformed();
        position_ = static_cast<std::size_t>(at - buffer_.data());
        return value;
    }

    // Six samples laid out as zarn writes them, in twelve columns each and the line end,
    // taken at once; false, having taken nothing, when the next line is laid out otherwise.
    bool sampleLine(unsigned char* samples) {
        if (filled_ - position_ < kLineLength + 2 && !atEnd_) refill();
        const char* at = buffer_.data() + position_;
        std::size_t lineEnd = 0;
        if (at[0] == '\r' && at[1] == '\n') lineEnd = 2;
        if (filled_ - position_ < lineEnd + kLineLength) return false;
        at += lineEnd;
        for (int field = 0; field < 6; ++field) {
            if (!sampleField(at + 12 * field, samples[field])) return false;
        }
        if (at[72] != '\r' || at[73] != '\n') return false;
        position_ += lineEnd + kLineLength - 2;  // the line end is taken by the next read
        return true;
    }

    // Whether only blanks and line ends are left.
    bool onlyBlanksLeft() {
        for (int byte = next(); byte >= 0; byte = next()) {
            if (byte != ' ' && byte != '\r' && byte != '\n' && byte != '\t') return false;
        }
        return true;
    }

    [[noreturn]] static void malformed() {
        throw std::runtime_error("zarn's output is not the image it should be");
    }

  private:
    static constexpr std::size_t kLineLength = 6 * 12 + 2;

    // A value of 0 to 255 right-justified in twelve columns.
    static bool sampleField(const char* field, unsigned char& sample) {
        std::uint64_t word = 0;
        std::memcpy(&word, field, kWord);
        if (word != kBlanks || field[8] != ' ') return false;
        const unsigned hundreds = static_cast<unsigned char>(field[9]) - '0';
        const unsigned tens = static_cast<unsigned char>(field[10]) - '0';
        const unsigned ones = static_cast<unsigned char>(field[11]) - '0';
        if (ones > 9) return false;
        unsigned value = ones;
        if (tens <= 9) {
            value += 10 * tens;
            if (hundreds <= 9) {
                value += 100 * hundreds;
            } else if (field[9] != ' ') {
                return false;
            }
        } else if (field[10] != ' ' || field[9] != ' ') {
            return false;
        }
        if (value > 255) return false;
        sample = static_cast<unsigned char>(value);
        return true;
    }

    static constexpr std::size_t kCapacity = 1 << 20;
    static constexpr std::size_t kLongestNumber = 32;
    static constexpr std::size_t kWord = sizeof(std::uint64_t);
    static constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;

    // Keeps the bytes not yet taken and reads more after them.
    bool refill() {
        const std::size_t kept = filled_ - position_;
        std::memmove(buffer_.data(), buffer_.data() + position_, kept);
        position_ = 0;
        filled_ = kept;
        while (!atEnd_ && filled_ < kCapacity) {
            const ssize_t got = ::read(fd_, buffer_.data() + filled_, kCapacity - filled_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("cannot read zarn's output");
            if (got == 0) atEnd_ = true;
            filled_ += static_cast<std::size_t>(got);
            if (filled_ >= kLongestNumber) break;
        }
        std::memset(buffer_.data() + filled_, 0, kWord);
        return filled_ > 0;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool atEnd_ = false;
};

}  // namespace

int writePlainText(const Pixels& pixels, int fd) {
    static const SampleTexts texts;
    auto out = std::make_unique<BlockWriter>(fd);
    out->append(pixels.bands == 1 ? "P2\n" : "P3\n");
    out->append("# prepared by zarn-convert\n");
    out->append(std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n");
    int onLine = 0;
    for (const unsigned char sample : pixels.samples) {
        out->appendSample(texts, sample);
        if (++onLine == kSamplesPerLine) {
            out->endLine();
            onLine = 0;
        }
    }
    out->endLine();
    out->flush();
    return out->error();
}

Pixels readPlainText(const std::string& path) {
    BlockReader in(path);
    Pixels pixels;
    if (in.next() != 'P') BlockReader::malformed();
    const int magic = in.next();
    if (magic != '3' && magic != '2') BlockReader::malformed();
    pixels.bands = magic == '3' ? 3 : 1;
    in.skipLine();
    if (in.next() != '#') BlockReader::malformed();
    in.skipLine();
    pixels.width = static_cast<int>(in.number(std::numeric_limits<short>::max()));
    pixels.height = static_cast<int>(in.number(std::numeric_limits<short>::max()));
    if (in.number(std::numeric_limits<int>::max()) != 255) BlockReader::malformed();
    pixels.samples.resize(pixels.sampleCount());
    unsigned char* sample = pixels.samples.data();
    unsigned char* const end = sample + pixels.samples.size();
    while (sample != end) {
        if (end - sample >= 6 && in.sampleLine(sample)) {
            sample += 6;
        } else {
            *sample++ = static_cast<unsigned char>(in.number(255));
        }
    }
    if (!in.onlyBlanksLeft()) BlockReader::malformed();
    return pixels;
}

}  // namespace zarn::convert
