// The image reader and the conversion run on an arbitrary input file, for both kinds
// of image and every palette. A converted file must have exactly the layout of the
// samples the run read, and the input must come out unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Program.h"
#include "fuzz/FuzzWorld.h"

namespace {

// The console answers that lead to one conversion of in.img into out.img.
std::string answersFor(unsigned choice) {
    static const char* const kColour[] = {"1\n1\n", "1\n2\n1\n", "1\n2\n2\n",
                                          "1\n3\n", "1\n4\n",    "1\n5\n"};
    const unsigned rule = choice % 7;
    const std::string menu = rule == 6 ? "2\n" : kColour[rule];
    return menu + "in.img\nout.img\nne\n";
}

// Bytes of an output file holding `n` samples.
std::size_t outputSize(std::size_t n) {
    return n == 0 ? 54 : 51 + 12 * n + 2 * ((n + 5) / 6);
}

// A repeat count such as 30000*7 turns a few bytes into a store full of samples, and so
// does a slash, which leaves every remaining item of the sample statement as it was; a
// run that converts millions of samples takes a thousand times longer than one that does
// not. Plain decimal counts adding up to a few thousand keep repeats in play at full
// fuzzing speed; the slash, and repeats with parentheses, are left to the reader's own
// target and to the tests.
bool samplesStayFew(const std::string& image) {
    if (image.find('/') != std::string::npos) return false;
    // Inside parentheses a count runs on across blanks and line ends.
    if (image.find('(') != std::string::npos && image.find('*') != std::string::npos) {
        return false;
    }
    constexpr long kRepeatedLimit = 4000;
    long repeated = 0;
    long count = 0;  // the decimal count being read, or -1 when it is not one
    bool inValue = false;
    for (const char c : image) {
        const bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
        if (c == '*') {
            if (!inValue || count < 0) return false;
            repeated += count;
            if (repeated > kRepeatedLimit) return false;
            count = 0;
        } else if (separator) {
            inValue = false;
        } else {
            if (!inValue) count = 0;
            inValue = true;
            count = (c >= '0' && c <= '9' && count >= 0 && count < 100'000) ? count * 10 + (c - '0')
                                                                            : -1;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    zarn::platform::MemoryPlatform platform;
    const std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!samplesStayFew(image)) return 0;
    platform.addFile("in.img", image);
    platform.setInput(answersFor(data[0]));
    const int code = zarn::runProgram(platform, {}, zarn::fuzzing::sharedStore());
    if (code != 0 && code != 1) __builtin_trap();
    if (platform.find("in.img")->bytes != image) __builtin_trap();
    if (platform.openHandles() != 0) __builtin_trap();
    const auto* output = platform.find("out.img");
    if (code == 0 && output != nullptr) {
        const auto n = static_cast<std::size_t>(zarn::fuzzing::sharedStore().count);
        if (output->bytes.size() != outputSize(n)) __builtin_trap();
    }
    return 0;
}
