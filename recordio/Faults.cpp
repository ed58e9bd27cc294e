/*
 * Maps a fault number to the fixed text that FaultReport::raise puts on the second line of its
 * report. Each view refers to a string literal, so it stays valid for the whole run.
 */
#include "recordio/Faults.h"

namespace zarn::fault {

std::string_view message(int number) {
    switch (number) {
        case kIntegerOverflow:
            return "INTEGER overflow on input";
        case kInvalidInteger:
            return "invalid INTEGER";
        case kMultipleRadix:
            return "multiple radix specifiers";
        case kIllegalRadix:
            return "illegal radix specifier";
        // SCRATCH and REPLACE end here too: openUnit refuses them like a misspelt word.
        case kUnknownStatus:
            return "illegal STATUS value";
        case kTerminalOverflow:
            return "terminal buffer overflow";
        case kInvalidName:
            return "invalid file name";
        case kAlreadyConnected:
            return "file already connected to a unit";
        case kAccessDenied:
            return "access denied";
        case kFileExists:
            return "file already exists";
        case kNoSuchFile:
            return "file not found";
        // The system's limit on open files; the next case is openUnit's own count of connections,
        // checked before it tries the open.
        case kTooManyOpen:
            return "too many open files";
        case kUnitTableFull:
            return "too many units connected";
        case kWriteFailed:
            return "error during write";
        case kReadOnly:
            return "file read-only or locked against writing";
        case kNoSpace:
            return "no space left on device";
        case kReadFailed:
            return "file not open for reading or file locked";
        // FaultReport::raise turns kEndOfData into kEndOfFile before it asks, so this label serves
        // a caller that passes -1 directly.
        case kEndOfData:
        case kEndOfFile:
            return "end of file encountered";
        case kBadRepeatCount:
            return "positive integer expected in repeat field";
        case kMultipleRepeat:
            return "multiple repeat field";
        case kInvalidNumber:
            return "invalid number in input";
        default:
            // Only the numbers above are ever raised; a report must still say something.
            return "input/output error";
    }
}

}  // namespace zarn::fault
