#pragma once

#include <gtest/gtest.h>

#include "recordio/FaultReport.h"

namespace zarn::testing {

// Runs `body`, which must end the program, and returns the exit code it unwound with.
template <typename Body>
int exitCodeOf(Body body) {
    try {
        body();
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
}

}  // namespace zarn::testing
