#include "app/DialogueDriver.h"

namespace zarn {

void DialogueDriver::run() { io_.stop(); }

}  // namespace zarn
