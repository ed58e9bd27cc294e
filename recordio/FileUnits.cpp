#include "recordio/FileUnits.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zarn {

namespace {

using platform::Access;
using platform::Failure;

// The longest file name a unit takes; the file system decides whether it is a good one.
constexpr std::size_t kNameLimit = 259;
// The most a typed reply to the file-name prompt can hold.
constexpr std::size_t kReplyLimit = 260;
constexpr char kCtrlZ = '\x1A';

std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// A fixed-length text as a file name. A text never assigned holds only zero bytes and
// so names nothing; tabs are kept, since a name may hold them.
std::string nameFromText(std::span<const char> text) {
    std::string_view name(text.data(), std::min(text.size(), kNameLimit));
    name = name.substr(0, name.find('\0'));
    return std::string(trimBlanks(name));
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return upper(x) == upper(y);
           });
}

enum class Status { Old, New, Unknown, Unsupported, Invalid };

Status statusOf(std::string_view text) {
    const std::string_view word = trimBlanks(text);
    if (sameLetters(word, "OLD")) return Status::Old;
    if (sameLetters(word, "NEW")) return Status::New;
    if (sameLetters(word, "UNKNOWN")) return Status::Unknown;
    if (sameLetters(word, "SCRATCH") || sameLetters(word, "REPLACE")) return Status::Unsupported;
    return Status::Invalid;
}

// The fault of an open whose every access was refused, by the reason of the last try.
int openFault(Failure failure) {
    switch (failure) {
        case Failure::NoSuchFile:
            return fault::kNoSuchFile;
        case Failure::Exists:
            return fault::kFileExists;
        case Failure::TooManyOpen:
            return fault::kTooManyOpen;
        case Failure::InvalidArgument:
            return fault::kInvalidName;
        case Failure::NoSpace:
            return fault::kNoSpace;
        default:
            // Whatever else stops an open (a protected file, a device that does not
            // answer), the file cannot be reached.
            return fault::kAccessDenied;
    }
}

// Tries reading and writing, then reading only, then writing only: a read-only input
// opens all the same. The reason of the last try stands for all three.
template <typename Open>
platform::Opened openWithAnyAccess(Open open) {
    platform::Opened opened;
    for (const Access access : {Access::ReadWrite, Access::ReadOnly, Access::WriteOnly}) {
        opened = open(access);
        if (opened.failure == Failure::None) return opened;
    }
    return opened;
}

}  // namespace

// What a device name stands for.
struct DeviceName {
    enum class Kind {
        Console,   // standard input and standard output, shared with the console itself
        Error,     // standard error
        Null,      // input ends at once, output vanishes
        Platform,  // a serial line or a printer, opened by its platform path
    };
    std::string_view name;
    Kind kind;
    const char* path;  // the platform path of a device that is opened
};

namespace {

using DeviceKind = DeviceName::Kind;

}  // namespace

struct FileUnits::Connection {
    int unit = 0;
    std::string name;  // as opened: trimmed, or a device name without its extension
    platform::Handle handle = -1;
    const DeviceName* device = nullptr;              // null for a disk file
    std::optional<platform::FileIdentity> identity;  // of a disk file, to spot it again
    bool created = false;                            // the open made the file (NEW)
    // The console's own source and sink serve CON and USER; every other connection
    // has its own.
    std::optional<RecordSource> source;
    std::optional<RecordSink> sink;
};

namespace {

// Serial lines and printers by their old names. Where a machine has no such device,
// its open fails like that of a missing file.
const DeviceName kDevices[] = {
    {"CON", DeviceKind::Console, ""},
    {"USER", DeviceKind::Console, ""},
    {"ERR", DeviceKind::Error, ""},
    {"NUL", DeviceKind::Null, "/dev/null"},
    {"COM1", DeviceKind::Platform, "/dev/ttyS0"},
    {"AUX", DeviceKind::Platform, "/dev/ttyS0"},
    {"LINE", DeviceKind::Platform, "/dev/ttyS0"},
    {"COM2", DeviceKind::Platform, "/dev/ttyS1"},
    {"COM3", DeviceKind::Platform, "/dev/ttyS2"},
    {"COM4", DeviceKind::Platform, "/dev/ttyS3"},
    {"PRN", DeviceKind::Platform, "/dev/lp0"},
    {"LPT1", DeviceKind::Platform, "/dev/lp0"},
    {"LPT2", DeviceKind::Platform, "/dev/lp1"},
    {"LPT3", DeviceKind::Platform, "/dev/lp2"},
    {"LPT4", DeviceKind::Platform, "/dev/lp3"},
};

// The device a name denotes, if any, and the name without its extension. The extension
// is ignored, so that an output named con.pgm goes to the screen; but err.log, user.ppm
// or lpt1.txt are ordinary files, as their owners meant them.
const DeviceName* deviceOf(std::string_view name, std::string_view& base) {
    const std::size_t dot = name.rfind('.');
    base = name.substr(0, dot);
    if (base.size() < 3 || base.size() > 4) return nullptr;
    const char first = base.front();
    const bool extensionMakesFile = dot != std::string_view::npos && dot + 1 < name.size() &&
                                    std::strchr("ELUelu", first) != nullptr;
    if (extensionMakesFile) return nullptr;
    for (const DeviceName& device : kDevices) {
        if (sameLetters(base, device.name)) return &device;
    }
    return nullptr;
}

// Whether an open of `device` (null for a disk file with `identity`) reaches what a
// connection already holds. The console and the null device may be held by any number
// of units.
bool reaches(const DeviceName* held, const std::optional<platform::FileIdentity>& heldIdentity,
             const DeviceName* device, const std::optional<platform::FileIdentity>& identity,
             bool sameUnit) {
    if (device == nullptr || held == nullptr) {
        return device == nullptr && held == nullptr && identity && heldIdentity == identity;
    }
    if (device->kind != held->kind) return false;
    switch (device->kind) {
        case DeviceKind::Console:
        case DeviceKind::Null:
            return sameUnit;
        case DeviceKind::Error:
            return true;
        case DeviceKind::Platform:
            return std::strcmp(device->path, held->path) == 0;
    }
    return false;
}

}  // namespace

FileUnits::FileUnits(platform::Platform& platform, FaultReport& faults, Console console,
                     std::vector<std::string> arguments)
    : platform_(platform), faults_(faults), console_(console), arguments_(std::move(arguments)) {}

FileUnits::~FileUnits() {
    // Program end closes every unit with its output written; this only hands back what
    // a run that never reached its end (a test) left open.
    for (const auto& connection : connections_) (void)release(*connection);
}

int FileUnits::fail(int number, bool catchFault, std::string_view name) {
    if (catchFault) return number;
    faults_.raise(number, StatementKind::Open, name);
}

int FileUnits::openUnit(int unit, std::span<const char> nameText, std::string_view statusText,
                        bool catchFault) {
    std::string name = nameFromText(nameText);
    if (name.empty()) name = blankName(unit);
    const Status status = statusOf(statusText);
    if (status == Status::Invalid || status == Status::Unsupported) {
        return fail(fault::kUnknownStatus, catchFault, name);
    }

    std::string_view base;
    const DeviceName* device = deviceOf(name, base);
    if (device != nullptr) name = std::string(base);
    std::optional<platform::FileIdentity> identity;
    if (device == nullptr) identity = platform_.identityOf(name);

    // One file on two units would interleave two buffers into one file.
    for (const auto& other : connections_) {
        if (other->unit != unit &&
            reaches(other->device, other->identity, device, identity, false)) {
            return fail(fault::kAlreadyConnected, catchFault, name);
        }
    }
    if (const Connection* own = find(unit)) {
        if (reaches(own->device, own->identity, device, identity, true)) return 0;
        closeUnit(unit);
    }
    // Checked before the open, so that a refused NEW leaves nothing created behind.
    if (connections_.size() >= static_cast<std::size_t>(kMaxConnections)) {
        return fail(fault::kUnitTableFull, catchFault, name);
    }

    platform::Opened opened;
    bool created = false;
    std::optional<platform::FileIdentity> openedIdentity;
    if (device == nullptr) {
        if (status != Status::New) {
            opened = openWithAnyAccess([&](Access a) { return platform_.openExisting(name, a); });
        }
        const bool create = status == Status::New ||
                            (status == Status::Unknown && opened.failure == Failure::NoSuchFile);
        if (create) {
            opened = openWithAnyAccess([&](Access a) { return platform_.createNew(name, a); });
            created = opened.failure == Failure::None;
        }
        if (opened.failure != Failure::None) {
            return fail(openFault(opened.failure), catchFault, name);
        }
        openedIdentity = platform_.identity(opened.handle);
        if (!openedIdentity) openedIdentity = identity;
    } else if (device->kind == DeviceKind::Error) {
        opened.handle = platform::kStandardError;
    } else if (device->kind != DeviceKind::Console) {
        const std::string path = device->path;
        opened = openWithAnyAccess([&](Access a) { return platform_.openDevice(path, a); });
        if (opened.failure != Failure::None) {
            return fail(openFault(opened.failure), catchFault, name);
        }
    }

    // A connection of an earlier open is used again: its buffers are large, and a
    // conversion should not cost an allocation of them each time.
    std::unique_ptr<Connection> connection;
    if (spare_.empty()) {
        // Default-initialised: zeroing its buffers first would be wasted work.
        connection.reset(new Connection);
    } else {
        connection = std::move(spare_.back());
        spare_.pop_back();
        connection->source.reset();
        connection->sink.reset();
    }
    connection->unit = unit;
    connection->name = name;
    connection->device = device;
    connection->identity = openedIdentity;
    connection->created = created;
    connection->handle = opened.handle;

    if (device == nullptr) {
        connection->source.emplace(platform_, opened.handle, RecordSource::Style::File, nullptr,
                                   name);
        connection->sink.emplace(platform_, faults_, opened.handle, RecordSink::Style::File,
                                 nullptr, name);
    } else if (device->kind != DeviceKind::Console) {
        // A device keeps a line state of its own: its lines are not the screen's.
        connection->source.emplace(platform_, opened.handle, RecordSource::Style::Console, nullptr,
                                   name);
        connection->sink.emplace(platform_, faults_, opened.handle,
                                 RecordSink::Style::CarriageControl, nullptr, name);
    }
    connections_.push_back(std::move(connection));
    return 0;
}

// A blank name is taken from the command line, one argument per open, and when those
// are used up the user is asked for one.
std::string FileUnits::blankName(int unit) {
    std::string name;
    const bool argumentLeft = argumentCursor_ < arguments_.size();
    if (argumentLeft) {
        const std::string& argument = arguments_[argumentCursor_++];
        name = nameFromText(std::span<const char>(argument.data(), argument.size()));
    }
    bool firstPrompt = true;
    while (name.empty()) {
        std::string prompt;
        // The prompt starts on a line of its own; the console's line state stays as it
        // is, since the reply is not an answer that the dialogue's reads account for.
        if (firstPrompt && !argumentLeft && console_.outputLine.lineOpen) prompt += "\r\n";
        firstPrompt = false;
        prompt += "File name missing or blank - please enter file name\r\nUNIT ";
        unsigned magnitude = unit < 0 ? 0U - static_cast<unsigned>(unit) : unsigned(unit);
        std::array<char, 12> digits{};
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0) prompt += digits[--count];
        prompt += "? ";
        // Like the line break before a console read, a prompt that cannot be shown is not
        // a fault of the open; the reply is read all the same.
        (void)platform_.write(platform::kStandardOutput, prompt.data(), prompt.size());

        const std::string reply = readReply();
        name = std::string(trimBlanks(reply).substr(0, kNameLimit));
    }
    return name;
}

// One reply line, without its line end. The end of the input here is the end of the
// console: nothing more can be asked, so it is reported and ends the program rather
// than asking again and again.
std::string FileUnits::readReply() {
    if (platform_.isTerminal(platform::kStandardInput)) {
        std::array<char, kReplyLimit> typed{};
        const platform::Transfer got =
            platform_.read(platform::kStandardInput, typed.data(), typed.size());
        if (got.failure != Failure::None) {
            faults_.raise(fault::kReadFailed, StatementKind::Read, "CON");
        }
        std::size_t count = std::min(got.count, typed.size());
        if (count == 0 || (count > 2 && typed[count - 3] == kCtrlZ)) {
            faults_.raise(fault::kEndOfData, StatementKind::Read, "CON");
        }
        if (count > 0 && typed[count - 1] == '\n') --count;
        if (count > 0 && typed[count - 1] == '\r') --count;
        return std::string(typed.data(), count);
    }

    std::string reply;
    bool carriageReturn = false;  // a CR was met and is kept only if no LF follows it
    for (;;) {
        char byte = 0;
        if (const int condition = takeConsoleByte(byte)) {
            const int number = condition == fault::kEndOfData ? condition : fault::kReadFailed;
            faults_.raise(number, StatementKind::Read, "CON");
        }
        if (byte == '\n') break;
        if (carriageReturn && reply.size() < kReplyLimit) reply += '\r';
        carriageReturn = byte == '\r';
        if (!carriageReturn && reply.size() < kReplyLimit) reply += byte;
    }
    return reply;
}

int FileUnits::takeConsoleByte(char& byte) {
    RecordSource& source = console_.source;
    if (source.position >= source.valid) {
        // Refilled the way a console read statement does it, so that the reads after the
        // reply find the stream exactly where the reply ended.
        if (const int condition = source.refill()) return condition;
    }
    byte = source.buffer[source.position++];
    return 0;
}

void FileUnits::closeUnit(int unit) {
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [unit](const auto& c) { return c->unit == unit; });
    if (found == connections_.end()) return;
    // The unit is free from here on, whatever the close meets: a failed close is
    // reported once, and program end then finds nothing left to write for it.
    std::unique_ptr<Connection> connection = std::move(*found);
    connections_.erase(found);

    RecordSink& sink = connection->sink ? *connection->sink : console_.sink;
    try {
        sink.flush(StatementKind::Close);
        // A device's last line is ended; a disk file keeps exactly its records.
        if (connection->device != nullptr) sink.endOpenLine();
    } catch (const ProgramExit&) {
        (void)release(*connection);
        throw;
    }
    const Failure failure = release(*connection);
    if (failure != Failure::None) {
        // A close the platform refused is the last write failing.
        faults_.raise(RecordSink::writeFault(failure), StatementKind::Close, connection->name);
    }
    spare_.push_back(std::move(connection));
}

platform::Failure FileUnits::release(Connection& connection) {
    // The standard streams stay open for the console and the fault report.
    const bool owned = connection.device == nullptr ||
                       connection.device->kind == DeviceKind::Null ||
                       connection.device->kind == DeviceKind::Platform;
    if (!owned || connection.handle < 0) return Failure::None;
    const platform::Handle handle = std::exchange(connection.handle, -1);
    return platform_.close(handle);
}

void FileUnits::closeAll() {
    // A unit whose close fails must not cost the others their output: all are closed,
    // and the first failure then ends the program.
    std::optional<ProgramExit> failed;
    while (!connections_.empty()) {
        try {
            closeUnit(connections_.front()->unit);
        } catch (const ProgramExit& exit) {
            if (!failed) failed = exit;
        }
    }
    if (failed) throw *failed;
}

bool FileUnits::connected(int unit) const {
    return find(unit) != nullptr;
}

RecordSource& FileUnits::source(int unit) {
    Connection* const connection = find(unit);
    if (connection == nullptr) std::abort();
    return connection->source ? *connection->source : console_.source;
}

RecordSink& FileUnits::sink(int unit) {
    Connection* const connection = find(unit);
    if (connection == nullptr) std::abort();
    return connection->sink ? *connection->sink : console_.sink;
}

FileUnits::Connection* FileUnits::find(int unit) const {
    for (const auto& connection : connections_) {
        if (connection->unit == unit) return connection.get();
    }
    return nullptr;
}

}  // namespace zarn
