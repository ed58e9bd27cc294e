#include "recordio/FaultReport.h"

namespace zarn {

void FaultReport::raise(int, StatementKind, std::string_view) { throw ProgramExit{1}; }

}  // namespace zarn
