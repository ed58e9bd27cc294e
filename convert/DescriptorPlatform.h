#pragma once

#include "platform/Platform.h"

namespace zarn::convert {

// zarn's record layer over one output descriptor that zarn-convert opened itself, so that
// zarn's own image writer can write the plain-text result. A write the system refuses
// keeps its errno for zarn-convert's error line; zarn's fault report, which speaks to
// zarn's users, is dropped. Nothing else is offered: no console, no opening of files.
class DescriptorPlatform final : public platform::Platform {
  public:
    explicit DescriptorPlatform(int fd) : fd_(fd) {}

    // The errno of the first write the system refused, or 0.
    int error() const { return error_; }

    platform::Transfer read(platform::Handle handle, char* buffer, std::size_t capacity) override;
    platform::Transfer write(platform::Handle handle, const char* bytes,
                             std::size_t count) override;
    bool isTerminal(platform::Handle handle) override;
    platform::Opened openExisting(const std::string& path, platform::Access access) override;
    platform::Opened createNew(const std::string& path, platform::Access access) override;
    std::optional<platform::FileIdentity> identity(platform::Handle handle) override;
    platform::Failure close(platform::Handle handle) override;

  private:
    int fd_;
    int error_ = 0;
};

}  // namespace zarn::convert
