/*
 * Answers the calls below with fixed results and touches no descriptor: a write reports its whole
 * count as taken, opening an existing file reports NoSuchFile, and creating a new one reports
 * Exists.
 */
#include "recordio/platform/PosixPlatform.h"

namespace zarn::platform {

Transfer PosixPlatform::read(Handle, char*, std::size_t) { return {}; }
Transfer PosixPlatform::write(Handle, const char*, std::size_t count) { return {count, Failure::None}; }
bool PosixPlatform::isTerminal(Handle) { return false; }
Opened PosixPlatform::openExisting(const std::string&, Access) { return {-1, Failure::NoSuchFile}; }
Opened PosixPlatform::createNew(const std::string&, Access) { return {-1, Failure::Exists}; }
std::optional<FileIdentity> PosixPlatform::identity(Handle) { return std::nullopt; }
Failure PosixPlatform::close(Handle) { return Failure::None; }

}  // namespace zarn::platform
