#pragma once

namespace zarn {

// Whether a record has been written to the console and the line it started has not
// been ended yet. Output and input share one when both are an interactive console.
struct ConsoleLine {
    bool lineOpen = false;
};

}  // namespace zarn
