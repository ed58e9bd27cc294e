#include "recordio/RecordSink.h"

#include <algorithm>
#include <cstring>

namespace zarn {

namespace {

// The longest line-control prefix: a new page, which also ends an open line.
constexpr char kNewPage[] = {'\r', '\n', '\f', '\r', ' ', '\r'};
constexpr std::size_t kPrefixCapacity = sizeof kNewPage;

}  // namespace

int RecordSink::writeFault(platform::Failure failure) {
    switch (failure) {
        case platform::Failure::NoSpace:
            return fault::kNoSpace;
        case platform::Failure::AccessDenied:
            return fault::kReadOnly;
        default:
            return fault::kWriteFailed;
    }
}

RecordSink::RecordSink(platform::Platform& platform, FaultReport& faults, platform::Handle handle,
                       Style style, ConsoleLine* line, std::string_view connectionName)
    : platform_(platform),
      faults_(faults),
      handle_(handle),
      style_(style),
      line_(line != nullptr ? line : &ownLine_),
      connectionName_(connectionName) {}

void RecordSink::putRecord(std::span<const char> record) {
    if (style_ == Style::File) {
        static constexpr char kLineEnd[] = {'\r', '\n'};
        if (buffer_.size() - buffered_ > record.size() + sizeof kLineEnd) {
            // The common case, a record that fits the batch with room to spare.
            std::memcpy(buffer_.data() + buffered_, record.data(), record.size());
            std::memcpy(buffer_.data() + buffered_ + record.size(), kLineEnd, sizeof kLineEnd);
            buffered_ += record.size() + sizeof kLineEnd;
            return;
        }
        place(record.data(), record.size());
        place(kLineEnd, sizeof kLineEnd);
        return;
    }

    // The console never shows a record's first character: it says where the record
    // goes. An empty record stands for one blank, an ordinary next line.
    static constexpr char kBlank = ' ';
    if (record.empty()) record = std::span<const char>(&kBlank, 1);
    const char control = record.front();
    const std::span<const char> rest = record.subspan(1);

    // Prefix and record leave in one write, so that a prompt is on screen whole before
    // the program waits for the answer.
    std::array<char, kPrefixCapacity + kRecordLimit> bytes{};
    std::size_t count = 0;
    const bool open = line_->lineOpen;
    switch (control) {
        case '0':
            if (open) {
                bytes[count++] = '\r';
                bytes[count++] = '\n';
            }
            bytes[count++] = '\r';
            bytes[count++] = '\n';
            break;
        case '1':
            std::memcpy(bytes.data(), kNewPage, sizeof kNewPage);
            count = sizeof kNewPage;
            break;
        case '+':
            bytes[count++] = '\r';
            break;
        default:
            if (open) {
                bytes[count++] = '\r';
                bytes[count++] = '\n';
            }
            break;
    }
    const std::size_t kept = std::min(rest.size(), bytes.size() - count);
    std::memcpy(bytes.data() + count, rest.data(), kept);
    count += kept;
    transmit(bytes.data(), count, StatementKind::Write);
    line_->lineOpen = true;
}

void RecordSink::endStatement() {
    if (style_ == Style::File && buffered_ >= kFileBufferSize) send(StatementKind::Write, false);
}

void RecordSink::flush(StatementKind kind) {
    if (style_ == Style::File && buffered_ > 0) send(kind, true);
}

void RecordSink::send(StatementKind kind, bool partial) {
    const std::size_t count = partial ? buffered_ : buffered_ / kFileBufferSize * kFileBufferSize;
    const std::size_t rest = buffered_ - count;
    // Emptied before the write: bytes the device refused once are never sent again, so
    // the file keeps exactly what reached it before the fault. Records placed after the
    // refused block go with it, as they would never have been placed had it gone out alone.
    buffered_ = 0;
    transmit(buffer_.data(), count, kind);
    std::memmove(buffer_.data(), buffer_.data() + count, rest);
    buffered_ = rest;
}

void RecordSink::endOpenLine() {
    if (style_ == Style::File || !line_->lineOpen) return;
    static constexpr char kLineEnd[] = {'\r', '\n'};
    transmit(kLineEnd, sizeof kLineEnd, StatementKind::Close);
    line_->lineOpen = false;
}

void RecordSink::place(const char* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t taken = std::min(count, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, taken);
        buffered_ += taken;
        bytes += taken;
        count -= taken;
        if (buffered_ == buffer_.size()) send(StatementKind::Write, false);
    }
}

void RecordSink::transmit(const char* bytes, std::size_t count, StatementKind kind) {
    const platform::Transfer sent = platform_.write(handle_, bytes, count);
    if (sent.failure != platform::Failure::None) {
        faults_.raise(writeFault(sent.failure), kind, connectionName_);
    }
    // A platform that stops short without a reason has still lost bytes.
    if (sent.count < count) faults_.raise(fault::kWriteFailed, kind, connectionName_);
}

}  // namespace zarn
