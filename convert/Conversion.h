#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/Cleanup.h"
#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/InputFile.h"
#include "convert/Options.h"
#include "convert/OutputFile.h"

namespace zarn::convert {

// One result of an input: its palette and where it goes.
struct Target {
    Palette palette = Palette::Eight;
    std::string output;                  // a file name, or "-" for standard output
    std::optional<OutputFormat> format;  // none: the output name's extension tells
    std::string conflict;                // set: not converted, for this reason (about the input)
};

// One input with all its results, one per palette: the input is read and prepared once
// for all of them (once for the colour palettes, once for bw).
struct Job {
    std::string input;  // a file name, or "-" for standard input
    std::vector<Target> targets;
};

// What every conversion of a run shares.
struct Workplace {
    const Options& options;
    Cleanup& cleanup;
    const std::vector<FileIdentity>& inputs;  // every input of the run: never replaced
    std::shared_ptr<OutputFolder> folder;     // batch mode: the output folder, opened once
};

// What one conversion did, for the notes and the -v lines.
struct ConversionReport {
    bool skipped = false;  // the output existed and was left alone (--skip-existing)
    int sourceWidth = 0;   // the image as decoded
    int sourceHeight = 0;
    int width = 0;  // the image as zarn reduced it
    int height = 0;
    bool moreFrames = false;      // only the first frame of several was converted
    std::string profileSetAside;  // why the picture's colour profile was not applied
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    double seconds = 0;

    bool scaled() const { return width != sourceWidth || height != sourceHeight; }
};

// The pixels zarn takes for each kind of palette, each made at most once for all the
// results of an input. When both kinds are wanted (`colourWanted`) and the colour input had
// to be scaled, the grey one is made from it: every result of the input then has one size
// and shows the same region, and the file is decoded once. Throws ConversionFailure about
// the input.
class PreparedInput {
  public:
    PreparedInput(const InputFile& input, const Options& options, bool colourWanted);

    const PreparedImage& forPalette(Palette palette);

    // The pixels for the palette's kind, moved out for a last reduction that then needs no
    // copy of them; the kind is not to be asked for again.
    Pixels release(Palette palette);

  private:
    Preparation preparation(Palette palette) const;
    const PreparedImage& colour();

    const InputFile& input_;
    const Options& options_;
    bool colourWanted_;
    std::optional<PreparedImage> colour_;
    std::optional<PreparedImage> grey_;
    // The picture's profile, decided once for both kinds.
    mutable ProfileMemo profiles_;
};

// How one target of a job ended: done (or skipped) with its report, or failed.
struct TargetOutcome {
    ConversionReport report;
    std::optional<ConversionFailure> failure;
};

// Converts one input to each of its targets: opens and checks the input once, decodes and
// prepares it once for each kind of input zarn takes, reduces it with zarn's own code in
// this process for every palette and writes each output in the format asked for. A
// failure about one output leaves the others to be done; one about the input fails them
// all. Leaves nothing behind but finished outputs. Returns one outcome per target.
std::vector<TargetOutcome> convertJob(const Job& job, const Workplace& place);

// The output's format by its extension, or a ConversionFailure about the output when
// the name asks for a lossy, unknown or, for the palette, wrong kind of file.
OutputFormat formatOfOutputName(const std::string& name, Palette palette);

// The output of one palette of several (--palette all): the output name with the
// palette's name before its extension, photo.png -> photo-27.png; a plain-text name
// takes the extension of the palette's kind, .ppm for colour and .pgm for bw.
std::string paletteOutputName(const std::string& output, Palette palette);

// DIR/<input name without its extension>.<extension of the format>, with the palette's
// name before the extension when `named`.
std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette, bool named);

// The input's file name, without its folder.
std::string fileName(const std::string& path);

}  // namespace zarn::convert
