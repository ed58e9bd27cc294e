#include "convert/decode/ProfileCost.h"

#include <lcms2_plugin.h>

#include <algorithm>

#include "convert/decode/IccBytes.h"

namespace zarn::convert {
namespace {

constexpr cmsTagSignature kTables[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag};
constexpr cmsTagSignature kFloatTables[] = {cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};

// The units are about a nanosecond's work each, as measured on profiles of every kind.
// Every stage costs its call and its conversions, whatever it computes.
constexpr std::uint64_t kStageWork = 20;
// A curve: a table or a formula (a power).
constexpr std::uint64_t kCurveWork = 30;
// A matrix and three curves, to or from the connection space: what a profile without
// tables costs at each point, and sRGB's side of every transform.
constexpr std::uint64_t kMatrixShaperWork = 150;
// lcms2 reads a segmented curve by evaluating it at this many points, each evaluation
// looking through the segments.
constexpr std::uint64_t kCurveSamples = 4096;

// The points at which lcms2 evaluates the pipeline to make its transform: its grid, and
// again as many to find the curves it puts before the grid.
std::uint64_t gridPoints(int channels) {
    std::uint64_t side = channels == 4 ? 17 : channels > 4 ? 7 : 33;
    std::uint64_t points = 1;
    for (int i = 0; i < channels; ++i) points *= side;
    return 2 * points;
}

// An interpolation in a table of `inputs` dimensions: tetrahedral in three, and twice as
// many of them for each dimension more.
std::uint64_t tableWork(std::uint64_t inputs, std::uint64_t outputs) {
    const std::uint64_t halves = inputs > 3 ? std::min<std::uint64_t>(inputs - 3, 16) : 0;
    return (std::uint64_t{1} << halves) * outputs * kCurveWork + inputs * 10;
}

struct Work {
    std::uint64_t reading = 0;   // once, while lcms2 reads the table
    std::uint64_t perPoint = 0;  // at every point of the grid
};

// A segmented curve of a multi-process table: lcms2 samples it while reading it, and
// looks through its segments at every evaluation.
void addSegmentedCurve(const IccBytes& icc, std::uint64_t at, Work& work) {
    if (icc.number(at, 4) != cmsSigSegmentedCurve) return;
    const std::uint64_t segments = icc.number(at + 8, 2);
    work.reading += kCurveSamples * (segments + 1) * 2;
    work.perPoint += (segments + 1) * 2 + kCurveWork;
}

// A multi-process table (the floating-point D2Bx tags): the stages as lcms2 would read
// them, one by one, each position of the table read again however many share its bytes.
std::optional<Work> multiProcessWork(const IccBytes& icc, std::uint64_t tag, std::uint64_t size) {
    if (icc.number(tag, 4) != cmsSigMultiProcessElementType) return std::nullopt;
    const std::uint64_t elements = icc.number(tag + 12, 4);
    if (size < 16 || elements > (size - 16) / 8) return std::nullopt;
    Work work;
    for (std::uint64_t i = 0; i < elements && !icc.damaged(); ++i) {
        const std::uint64_t element = tag + icc.number(tag + 16 + 8 * i, 4);
        const std::uint64_t inputs = icc.number(element + 8, 2);
        const std::uint64_t outputs = icc.number(element + 10, 2);
        work.reading += kStageWork;
        work.perPoint += kStageWork;
        switch (icc.number(element, 4)) {
            case cmsSigCurveSetElemType:
                for (std::uint64_t curve = 0; curve < inputs && !icc.damaged(); ++curve) {
                    addSegmentedCurve(icc, element + icc.number(element + 12 + 8 * curve, 4), work);
                }
                break;
            case cmsSigMatrixElemType:
                work.perPoint += inputs * outputs + outputs;
                break;
            case cmsSigCLutElemType:
                work.perPoint += tableWork(inputs, outputs);
                break;
            case cmsSigBAcsElemType:
            case cmsSigEAcsElemType:
                break;
            default:
                return std::nullopt;  // lcms2 reads no other stage
        }
    }
    if (icc.damaged()) return std::nullopt;
    return work;
}

// A lookup table of the older kinds (lut8, lut16, lutAtoB), read by lcms2: what its
// stages cost at every point.
std::uint64_t pipelineWork(const cmsPipeline* pipeline) {
    std::uint64_t work = 0;
    for (const cmsStage* stage = cmsPipelineGetPtrToFirstStage(pipeline); stage != nullptr;
         stage = cmsStageNext(stage)) {
        const std::uint64_t inputs = cmsStageInputChannels(stage);
        const std::uint64_t outputs = cmsStageOutputChannels(stage);
        work += kStageWork;
        switch (cmsStageType(stage)) {
            case cmsSigCurveSetElemType:
                work += kCurveWork * inputs;
                break;
            case cmsSigMatrixElemType:
                work += inputs * outputs + outputs;
                break;
            case cmsSigCLutElemType:
                work += tableWork(inputs, outputs);
                break;
            default:
                work += inputs + outputs;
        }
    }
    return work;
}

}  // namespace

std::optional<cmsUInt32Number> usableIntent(cmsHPROFILE profile) {
    // lcms2 reads, for an intent, its floating-point table, else its table, else the
    // perceptual one, else the matrix and curves.
    if (cmsIsTag(profile, cmsSigDToB1Tag) || cmsIsTag(profile, cmsSigAToB1Tag) ||
        cmsIsTag(profile, cmsSigAToB0Tag) || cmsIsMatrixShaper(profile)) {
        return INTENT_RELATIVE_COLORIMETRIC;
    }
    if (cmsIsTag(profile, cmsSigDToB0Tag)) return INTENT_PERCEPTUAL;
    if (cmsIsTag(profile, cmsSigDToB2Tag) || cmsIsTag(profile, cmsSigAToB2Tag)) {
        return INTENT_SATURATION;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> transformWork(const std::vector<unsigned char>& bytes,
                                           cmsHPROFILE profile, cmsUInt32Number intent,
                                           int channels) {
    const IccBytes icc(bytes);
    Work work;
    if (cmsIsTag(profile, kFloatTables[intent])) {
        const auto tag = icc.tag(kFloatTables[intent]);
        const std::optional<Work> read =
            tag ? multiProcessWork(icc, tag->first, tag->second) : std::nullopt;
        if (!read) return std::nullopt;
        work = *read;
    } else if (cmsIsTag(profile, kTables[intent]) || cmsIsTag(profile, kTables[0])) {
        const cmsTagSignature table =
            cmsIsTag(profile, kTables[intent]) ? kTables[intent] : kTables[0];
        const auto* pipeline = static_cast<const cmsPipeline*>(cmsReadTag(profile, table));
        if (pipeline == nullptr) return std::nullopt;
        work.perPoint = pipelineWork(pipeline);
    } else {
        work.perPoint = kMatrixShaperWork;
    }
    // The connection space to sRGB: a matrix and three curves more.
    work.perPoint += kMatrixShaperWork;
    const std::uint64_t points = gridPoints(channels);
    if (work.perPoint > (UINT64_MAX - work.reading) / points) return UINT64_MAX;
    return work.reading + points * work.perPoint;
}

}  // namespace zarn::convert
