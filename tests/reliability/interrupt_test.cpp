// Ctrl+C on the user's terminal while the largest image is being converted.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/Escape.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/ScratchDirectory.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::escape;

TEST(KeyboardInterrupt, EndsALongConversionAtOnceWithoutAReport) {
    const testing::ScratchDirectory scratch("zarn-interrupt");
    const fs::path& dir = scratch.path();

    // The largest greyscale image the limits allow.
    constexpr int kWidth = 2100;
    constexpr int kHeight = 1575;
    constexpr std::size_t kSamples = std::size_t{kWidth} * kHeight;
    {
        std::string bytes = "P2\r\n# large\r\n2100 1575\r\n255\r\n";
        bytes.reserve(kSamples * 4 + 64);
        for (std::size_t k = 0; k < kSamples; ++k) {
            bytes += std::to_string((k * 7 + k / 2100 * 3) % 256);
            bytes += k % 16 == 15 ? "\r\n" : " ";
        }
        std::ofstream(dir / "velika.pgm", std::ios::binary) << bytes;
    }
    const std::size_t fullSize = 51 + 12 * kSamples + 2 * ((kSamples + 5) / 6);

    // The output file appears when the samples have been read and the output is created;
    // the diffusion and the writing of some forty megabytes follow. That is the moment.
    const fs::path output = dir / "izhod.pgm";
    testing::RunOptions options;
    options.workingDirectory = dir.string();
    options.keyboardSignals = true;
    options.timeout = std::chrono::minutes(5);
    options.typeLaterWhen = [&](const testing::ProcessResult&) { return fs::exists(output); };
    options.typedLater = "\x03";
    const testing::ProcessResult result =
        testing::runInTerminal(ZARN_BINARY, "2\r\nvelika.pgm\r\nizhod.pgm\r\n", options);

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, SIGINT) << "exit code " << result.exitCode;
    EXPECT_EQ(escape(result.err), "") << "no report";
    EXPECT_EQ(result.out.find("NASVIDENJE"), std::string::npos);
    ASSERT_TRUE(fs::exists(output)) << "the output stays on disk as far as it was written";

    // The conversion had not finished when the interrupt came (it is long, and the question
    // after it had not been written): then nothing was flushed on the way out. The file holds
    // whole blocks of the unit's buffer and no more.
    if (result.out.find("Ali zelis pretvoriti se kaksno drugo sliko") == std::string::npos) {
        const std::size_t size = fs::file_size(output);
        EXPECT_EQ(size % 1024, 0u) << size;
        EXPECT_LT(size, fullSize);
        std::ostringstream bytes;
        bytes << std::ifstream(output, std::ios::binary).rdbuf();
        const std::string header = "P2\r\n# Created by Zarn Converter\r\n  2100 1575\r\n255\r\n";
        EXPECT_EQ(escape(bytes.str().substr(0, header.size())),
                  escape(header.substr(0, std::min(size, header.size()))));
    }
}

}  // namespace
}  // namespace zarn
