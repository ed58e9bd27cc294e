#pragma once

#include <string_view>

namespace zarn {

// The numbers of the input/output faults this program can meet. A caught condition
// comes back to the caller as the number, or as kEndOfData.
namespace fault {
inline constexpr int kEndOfData = -1;  // reported as kEndOfFile when not caught
inline constexpr int kIntegerOverflow = 6100;
inline constexpr int kInvalidInteger = 6101;
inline constexpr int kUnknownStatus = 6304;
inline constexpr int kMultipleRadix = 6302;
inline constexpr int kIllegalRadix = 6303;
inline constexpr int kTerminalOverflow = 6407;
inline constexpr int kInvalidName = 6412;
inline constexpr int kAlreadyConnected = 6413;
inline constexpr int kAccessDenied = 6414;
inline constexpr int kFileExists = 6415;
inline constexpr int kNoSuchFile = 6416;
inline constexpr int kTooManyOpen = 6417;
inline constexpr int kUnitTableFull = 6418;
inline constexpr int kWriteFailed = 6420;  // a write failure other than the two below
inline constexpr int kReadOnly = 6421;
inline constexpr int kNoSpace = 6422;
inline constexpr int kReadFailed = 6500;
inline constexpr int kEndOfFile = 6501;
inline constexpr int kBadRepeatCount = 6502;
inline constexpr int kMultipleRepeat = 6503;
inline constexpr int kInvalidNumber = 6504;

// The report's message text of a fault number.
std::string_view message(int number);
}  // namespace fault

// The statement in which a fault arose, as the report names it.
enum class StatementKind { Read, Write, Open, Close };

// Unwinds to the program's entry with its exit code; thrown by the stop and by a
// fault report, after which the entry runs the program-end steps.
struct ProgramExit {
    int code = 0;
};

}  // namespace zarn
