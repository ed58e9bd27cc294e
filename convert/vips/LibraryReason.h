#pragma once

#include <string>
#include <string_view>

namespace zarn::convert {

// What libvips said when it refused a picture, as zarn-convert's error line tells it.
// `said` is libvips's error text: lines of "domain: message", the cause first, then what
// it stopped on the way up. A file libvips found damaged is "corrupt or truncated
// image: ...", in our words where libvips's are cryptic; any other refusal names what
// libvips said without blaming the file. The text is made printable and kept short, since
// a loader may repeat strings from the file.
std::string libraryReason(std::string_view said);

}  // namespace zarn::convert
