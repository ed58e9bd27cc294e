#include "recordio/FaultReport.h"

#include <array>
#include <string>

namespace zarn {

namespace {

std::string_view statementText(StatementKind kind) {
    switch (kind) {
        case StatementKind::Read:
            return ": READ(";
        case StatementKind::Write:
            return ": WRITE(";
        case StatementKind::Close:
            return ": CLOSE(";
        case StatementKind::Open:
            return ": OPEN(";
    }
    return ": WRITE(";
}

// Fault numbers are always four digits; anything else is shown with as many as it has.
void appendNumber(std::string& out, int number) {
    std::array<char, 12> digits{};
    std::size_t count = 0;
    unsigned value = number < 0 ? 0U : static_cast<unsigned>(number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = count; i < 4; ++i) out += '0';
    while (count > 0) out += digits[--count];
}

}  // namespace

void FaultReport::raise(int number, StatementKind kind, std::string_view connection) {
    if (silent_) throw ProgramExit{1};
    if (number == fault::kEndOfData) number = fault::kEndOfFile;

    std::string report;
    report.reserve(64 + connection.size());
    report += "\r\nrun-time error F";
    appendNumber(report, number);
    report += statementText(kind);
    report += connection;
    report += ")\r\n- ";
    report += fault::message(number);
    report += "\r\n";

    // The report is the program's last word: if standard error cannot take it there is
    // nobody left to tell, and the exit code still says that the run failed.
    (void)platform_.write(platform::kStandardError, report.data(), report.size());
    throw ProgramExit{1};
}

}  // namespace zarn
