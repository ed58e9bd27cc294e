#include "recordio/Faults.h"

namespace zarn::fault {

std::string_view message(int) { return {}; }  // placeholder until the table lands

}  // namespace zarn::fault
