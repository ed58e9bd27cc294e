#pragma once

#include <lcms2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::convert {

// What lcms2 would spend on a transform from an embedded profile, judged from the profile's
// structure before the transform is made: a profile is part of the file, as hostile as the
// rest of it. lcms2 makes a transform for 8- and 16-bit samples by evaluating the profile's
// whole pipeline at every point of a grid (33 x 33 x 33 for RGB, 17^4 for CMYK), and reads a
// segmented curve by evaluating it at 4,096 points; a pipeline is a chain of stages that
// a profile can make as long as it likes, the same few bytes referred to again and again.

// The largest profile read at all, in any container: what libpng and libjpeg hold one to.
inline constexpr std::uint64_t kLargestProfile = 16U << 20;

// The most work a profile may ask, in units of about a nanosecond: a fifth of a second,
// twice what the CMYK profiles in common use ask.
inline constexpr std::uint64_t kMostProfileWork = 200'000'000;

// The intent lcms2 is to use the profile in: relative colorimetric, libvips's, where the
// profile has a table for it or is made of a matrix and curves; else perceptual or
// saturation, whichever it has a table for (a profile that says how to reach the
// connection space in one intent is usable). Nothing when it has no way there at all.
std::optional<cmsUInt32Number> usableIntent(cmsHPROFILE profile);

// The work of making a transform from `profile` (opened by lcms2 from `bytes`) in `intent`
// for samples of `channels` colour channels: reading the tables it uses and evaluating
// them over the grid. Reads the lookup tables of the older kinds with lcms2 (as long as
// their bytes, within lcms2's allowance of memory), and takes the counts of a
// multi-process table (stages, curve segments) from its bytes, before lcms2 reads it.
// Nothing when the table is damaged, so that lcms2 would not read it either.
std::optional<std::uint64_t> transformWork(const std::vector<unsigned char>& bytes,
                                           cmsHPROFILE profile, cmsUInt32Number intent,
                                           int channels);

}  // namespace zarn::convert
