#pragma once

#include <string>
#include <string_view>

namespace zarn::convert {

// A file name as a message shows it. A name of printable characters (ASCII, or valid UTF-8
// beyond it) stands as it is; any other, one holding a control byte (an escape sequence, a
// carriage return, a line feed that would forge a line of its own), DEL, a bidirectional
// control (U+202E and its kin, which would show the name reversed) or bytes that are no
// UTF-8, is shown whole in the shell's quoting, as GNU ls does: 'a'$'\n''b', each byte of
// a bidirectional control by its octal value. Pasted into a shell it names the same file.
std::string shownName(std::string_view name);

// A value typed on the command line, always between single quotes, in the same quoting
// when it holds anything unprintable: '16', '1'$'\033''6'.
std::string quotedValue(std::string_view value);

}  // namespace zarn::convert
