/*
 * Draws one picture in which an input stands beside its reductions to the chosen palettes. The
 * calling thread settles the output name, decodes the input and picks the captions; threads that
 * share a counter then reduce and measure one palette each at a time; the calling thread again
 * lays out, draws and writes the sheet. The panels point into the prepared image, the reduced
 * images and the caption strings, so all of these have to stay in place until the drawing is done.
 */
#include "convert/Sheet.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/InputFile.h"
#include "convert/OutputFile.h"
#include "convert/PngWriter.h"
#include "convert/Reduction.h"
#include "convert/Workers.h"
#include "convert/decode/Fitting.h"

namespace zarn::convert {
namespace {

struct PaletteCaption {
    Palette palette;
    const char* title;
    const char* details;  // the option, and the answers to zarn's menus that choose it
};

// The order here is the order of the panels, and writeSheet keeps pointers to these entries. The
// menu answers must agree with those zarnAnswers sends: 1, 2, 1 for FiveGrainy in both.
constexpr PaletteCaption kCaptions[] = {
    {Palette::Two, "2 colours", "-p 2; in zarn: 1, 1"},
    {Palette::FiveGrainy, "5 colours, more grainy", "-p 5-grainy; in zarn: 1, 2, 1"},
    {Palette::FiveSmooth, "5 colours, less grainy", "-p 5-smooth; in zarn: 1, 2, 2"},
    {Palette::Eight, "8 colours", "-p 8; in zarn: 1, 3"},
    {Palette::TwentySeven, "27 colours", "-p 27; in zarn: 1, 4"},
    {Palette::SixtyFour, "64 colours", "-p 64; in zarn: 1, 5"},
    {Palette::BlackWhite, "black and white", "-p bw; in zarn: 2"},
};

// Passes the address of the samples, not a copy, so `image` must neither die nor reallocate while
// the panel is in use.
ZarnVipsPanel panelOf(const Pixels& image, const char* title, const char* details) {
    return {title, details, image.samples.data(), image.width, image.height, image.bands};
}

// The bytes of the PNG that zarn-convert writes for `image`, as its caption tells them.
std::int64_t pngSize(const Pixels& image) {
    // The PNG is written only to be measured, so it goes to a file in memory that has no name to
    // remove and vanishes when closed.
    const int fd = ::memfd_create("zarn-convert-sheet-panel", MFD_CLOEXEC);
    if (fd < 0) return 0;
    struct stat status {};
    std::int64_t size = 0;
    try {
        writeIndexedPng(image, fd);
        if (::fstat(fd, &status) == 0) size = status.st_size;
    } catch (const ConversionFailure&) {
        // Told without its size.
    }
    ::close(fd);
    return size;
}

// Runs work(0) ... work(count - 1) on as many threads as there are processors (the
// calling one among them), or on fewer where the system starts fewer. The first failure
// is thrown here once all have ended.
void eachSideBySide(std::size_t count, const std::function<void(std::size_t)>& work) {
    // Taking an index and raising the counter is one atomic step, so no two threads get the same
    // item, and a thread that finishes early simply takes the next.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                // An exception that left a thread's function would end the program, so it is kept
                // here instead. Several threads may fail at once; the first to get the lock is
                // remembered, and the items left are still worked through.
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    // Never more threads than items: 7 panels on 16 processors take 7 threads, on 4 processors 4.
    runOnThreads(static_cast<unsigned>(std::min<std::size_t>(count, processorCount())), worker);
    // Needs no lock, since runOnThreads has joined its threads by now.
    if (failure) std::rethrow_exception(failure);
}

// write may take fewer bytes than it is offered, so the loop goes on from where the last call
// stopped; a call broken off by a signal is repeated.
void writeAll(int fd, const std::vector<unsigned char>& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            throw ConversionFailure(FailedFile::Output, "cannot write it: " + describeErrno(errno));
        }
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

SheetReport writeSheet(const std::string& input, const std::string& sheet, const Workplace& place) {
    const auto start = std::chrono::steady_clock::now();
    const Options& options = place.options;
    // Standard output has no name to judge. For the rest, `png` stays false both for another
    // format and for a name that throws, so both end in the same message.
    if (sheet != kStandardStream) {
        bool png = false;
        try {
            png = formatOfOutputName(sheet, Palette::Eight) == OutputFormat::Png;
        } catch (const ConversionFailure&) {
            // Any other name, known or not, gets the sheet's own line below.
        }
        if (!png) {
            throw ConversionFailure(FailedFile::Output, "a sheet is a PNG; name it .png");
        }
    }
    const Destination destination = destinationOf(sheet);
    const InputFile file(input);
    const Inputs inputs{file.identity(), &place.inputs};
    checkOutputFree(destination, options.force, inputs);

    // The original is the colour input; the panels follow zarn's menus, whatever order -p
    // named them in.
    PreparedInput prepared(file, options, true);
    // Prepared even when -p names only bw, because the first panel and the sizes in the report
    // come from the colour image.
    const PreparedImage& colour = prepared.forPalette(Palette::Eight);
    std::vector<const PaletteCaption*> shown;
    // Walking the table rather than the option's list gives each palette one panel at most: -p
    // naming 8, 2 and 8 again shows 2, then 8.
    for (const PaletteCaption& caption : kCaptions) {
        if (!options.palettesChosen || std::find(options.palettes.begin(), options.palettes.end(),
                                                 caption.palette) != options.palettes.end()) {
            shown.push_back(&caption);
        }
    }
    // Both kinds prepared first; the reductions then only read them, side by side.
    std::vector<const Pixels*> sources;
    for (const PaletteCaption* caption : shown) {
        sources.push_back(&prepared.forPalette(caption->palette).pixels);
    }
    // Sized beforehand so that each thread writes only its own element and the vectors never grow
    // under another.
    std::vector<Pixels> reduced(shown.size());
    std::vector<std::int64_t> sizes(shown.size());
    eachSideBySide(shown.size(), [&](std::size_t i) {
        // Reduction takes its samples by value and changes that copy, which leaves the source
        // whole for the other palettes sharing it.
        reduced[i] = Reduction(*sources[i], shown[i]->palette).pixels();
        sizes[i] = pngSize(reduced[i]);
    });
    std::vector<std::string> details;
    // All the strings are in place before a c_str() is taken below: a growing vector moves its
    // strings, and a short string's characters move with it.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        details.push_back(std::string(shown[i]->details) + "; PNG of " +
                          grouped(static_cast<std::uint64_t>(sizes[i])) + " bytes");
    }
    const std::string size = std::to_string(colour.pixels.width) + " x " +
                             std::to_string(colour.pixels.height) + ", as zarn takes it";
    std::vector<ZarnVipsPanel> panels{panelOf(colour.pixels, "original", size.c_str())};
    for (std::size_t i = 0; i < reduced.size(); ++i) {
        panels.push_back(panelOf(reduced[i], shown[i]->title, details[i].c_str()));
    }
    SheetReport report;
    const std::vector<unsigned char> png =
        drawSheetThroughLibrary(panels, report.width, report.height);
    // Opened only once the PNG is complete in memory, so a failure in decoding, reducing or
    // drawing comes before any output is begun.
    OutputFile output(destination, place.cleanup);
    writeAll(output.fd(), png);
    output.commit(options.force, inputs);

    report.image.sourceWidth = colour.sourceWidth;
    report.image.sourceHeight = colour.sourceHeight;
    report.image.width = colour.pixels.width;
    report.image.height = colour.pixels.height;
    report.image.moreFrames = colour.moreFrames;
    report.image.profileSetAside = colour.profileSetAside;
    report.image.inputBytes = file.size();
    report.image.outputBytes = static_cast<std::int64_t>(png.size());
    report.image.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace zarn::convert
