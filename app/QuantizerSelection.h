#pragma once

#include "app/ConversionRequest.h"
#include "dither/Quantizers.h"

namespace zarn {

// The palette the request asks for. Only the answers that belong to the request count:
// the palette for a colour image, and the grain for the five-colour palette. The dialogue
// keeps earlier answers between conversions, and those must not pick the rule.
QuantizerKind selectQuantizer(const ConversionRequest& request);

}  // namespace zarn
