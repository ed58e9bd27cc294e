/*
 * Runs PosixPlatform against the real file system, devices and a pseudo-terminal, so the expected
 * values are what the operating system produces and not a simulation. The file tests share a
 * fixture with a scratch directory: they prepare files there by other means, open them through the
 * platform, and then use the returned handle only if the failure is None. The memory test
 * reserves, fills, prepares and releases arrays in that order. The terminal test types bytes at
 * the master end of a pseudo-terminal and reads them through the platform at the slave end, one
 * line per read.
 */
#include "platform/PosixPlatform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Memory.h"
#include "tests/support/Escape.h"
#include "tests/support/ScratchDirectory.h"

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;
using zarn::testing::escape;

class PosixPlatformTest : public ::testing::Test {
  protected:
    // Declared before dir, because members are initialised in declaration order and dir takes its
    // value from scratch.path().
    const zarn::testing::ScratchDirectory scratch{"zarn-posix"};
    const fs::path dir = scratch.path();

    std::string path(const char* name) const { return (dir / name).string(); }

    PosixPlatform posix;
};

TEST_F(PosixPlatformTest, ExclusiveCreateTouchesNothingThatExists) {
    scratch.write("old.ppm", "P3\n");
    // The file has contents beforehand so that a create which truncated it would show up in the
    // next check, even if it reported Exists.
    EXPECT_EQ(posix.createNew(path("old.ppm"), Access::ReadWrite).failure, Failure::Exists);
    EXPECT_EQ(scratch.read("old.ppm"), "P3\n");

    // A link at the name, even one to nothing, is not followed to create its target.
    fs::create_symlink(path("target.ppm"), path("link.ppm"));
    EXPECT_EQ(posix.createNew(path("link.ppm"), Access::ReadWrite).failure, Failure::Exists);
    EXPECT_FALSE(fs::exists(path("target.ppm")));

    const Opened made = posix.createNew(path("new.ppm"), Access::ReadWrite);
    ASSERT_EQ(made.failure, Failure::None);
    // The count and the contents read back both show three bytes: CR LF goes to the file as given,
    // with neither byte added nor dropped.
    EXPECT_EQ(posix.write(made.handle, "a\r\n", 3).count, 3u);
    EXPECT_EQ(posix.close(made.handle), Failure::None);
    EXPECT_EQ(scratch.read("new.ppm"), "a\r\n");
}

TEST_F(PosixPlatformTest, OpenFailuresAreToldApart) {
    fs::create_directory(path("folder"));
    scratch.write("plain", "");
    struct Case {
        std::string name;
        Access access;
        Failure failure;
    };
    // A directory is refused even for reading, and a plain file used as a directory counts as a
    // missing file. The NUL is added as a one-character string because a literal would end at it;
    // a name cut there would wrongly open "plain". path("") ends in a separator, so the 300
    // letters form a single name, longer than the 255 bytes common file systems allow.
    const Case cases[] = {
        {path("folder"), Access::ReadOnly, Failure::AccessDenied},
        {path("folder"), Access::ReadWrite, Failure::AccessDenied},
        {path("missing.ppm"), Access::ReadOnly, Failure::NoSuchFile},
        {path("plain") + "/child", Access::ReadOnly, Failure::NoSuchFile},
        {path("plain") + std::string(1, '\0') + "x", Access::ReadOnly, Failure::InvalidArgument},
        {path("") + std::string(300, 'n'), Access::ReadOnly, Failure::InvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix.openExisting(c.name, c.access).failure, c.failure) << escape(c.name);
    }
}

TEST_F(PosixPlatformTest, ReadOnlyFileOpensForReading) {
    scratch.write("in.pgm", "P2\n1 1\n");
    ::chmod(path("in.pgm").c_str(), 0444);
    // Root may write a file whatever its permission bits say, so the refusal can be expected only
    // of other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(posix.openExisting(path("in.pgm"), Access::ReadWrite).failure,
                  Failure::AccessDenied);
    }
    const Opened opened = posix.openExisting(path("in.pgm"), Access::ReadOnly);
    ASSERT_EQ(opened.failure, Failure::None);
    char buffer[32];
    const Transfer got = posix.read(opened.handle, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got.count), "P2\n1 1\n") << "files are read untranslated";
    // The first read took the whole file, so this one is at the end: a count of zero marks it.
    EXPECT_EQ(posix.read(opened.handle, buffer, sizeof buffer).count, 0u);
    EXPECT_EQ(posix.close(opened.handle), Failure::None);
}

TEST_F(PosixPlatformTest, IdentityFollowsTheFileNotTheName) {
    scratch.write("a.ppm", "x");
    scratch.write("other.ppm", "x");
    fs::create_hard_link(path("a.ppm"), path("b.ppm"));
    const Opened a = posix.openExisting(path("a.ppm"), Access::ReadOnly);
    const Opened b = posix.openExisting(path("b.ppm"), Access::ReadOnly);
    const Opened other = posix.openExisting(path("other.ppm"), Access::ReadOnly);
    // Two empty optionals compare equal, so without this check the comparison of a and b would
    // also pass if no identity were found at all.
    ASSERT_TRUE(posix.identity(a.handle).has_value());
    EXPECT_EQ(posix.identity(a.handle), posix.identity(b.handle));
    EXPECT_NE(posix.identity(a.handle), posix.identity(other.handle));
    for (const Handle handle : {a.handle, b.handle, other.handle}) posix.close(handle);
}

TEST_F(PosixPlatformTest, DevicesOpenOnlyAsDevices) {
    // Under a file name a device is refused; by its device path it opens.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        EXPECT_EQ(posix.openExisting(device, Access::ReadOnly).failure, Failure::AccessDenied)
            << device;
    }
    // The same path that openExisting has just refused opens here, so the choice of method
    // decides, not the name. Reading /dev/null gives end of file at once, and writing to it
    // accepts the byte.
    const Opened null = posix.openDevice("/dev/null", Access::ReadWrite);
    ASSERT_EQ(null.failure, Failure::None);
    char buffer[8];
    EXPECT_EQ(posix.read(null.handle, buffer, sizeof buffer).count, 0u) << "blocking reads again";
    EXPECT_EQ(posix.write(null.handle, "x", 1).count, 1u);
    EXPECT_EQ(posix.close(null.handle), Failure::None);
    EXPECT_EQ(posix.openDevice(path("no-such-device"), Access::ReadWrite).failure,
              Failure::NoSuchFile);
}

TEST_F(PosixPlatformTest, IdentityOfANameFollowsLinks) {
    scratch.write("a.ppm", "x");
    fs::create_symlink(path("a.ppm"), path("link.ppm"));
    const Opened a = posix.openExisting(path("a.ppm"), Access::ReadOnly);
    ASSERT_EQ(a.failure, Failure::None);
    ASSERT_TRUE(posix.identityOf(path("a.ppm")).has_value());
    // The name and the open handle must give equal identities, so that a name can be compared with
    // a file already open. The link gives that of its target, not its own.
    EXPECT_EQ(posix.identityOf(path("a.ppm")), posix.identity(a.handle));
    EXPECT_EQ(posix.identityOf(path("link.ppm")), posix.identity(a.handle));
    EXPECT_FALSE(posix.identityOf(path("missing.ppm")).has_value());
    posix.close(a.handle);
}

// A pseudo-terminal in raw mode: what is written to its master arrives at the slave
// byte for byte, as typed, with no line editing in between.
class Terminal {
  public:
    // The slave's name can be used only after grantpt and unlockpt, hence the order. O_NOCTTY
    // keeps the terminal from becoming the controlling one of the test process. A failure before
    // the slave is open leaves slave_ at -1, which ready() reports. Raw mode also turns off the
    // translation of CR to LF on input, which would alter a typed CR LF.
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios mode{};
        if (slave_ < 0 || ::tcgetattr(slave_, &mode) != 0) return;
        ::cfmakeraw(&mode);
        ::tcsetattr(slave_, TCSANOW, &mode);
    }
    // Either descriptor may still be -1 if the constructor returned early.
    ~Terminal() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    bool ready() const { return slave_ >= 0; }
    // The descriptor stays owned by this object; callers read from it but must not close it.
    int slave() const { return slave_; }

    // Types `bytes` and waits until the terminal holds them all, so that one read can
    // see them together.
    bool type(const std::string& bytes) {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return false;
        }
        // Up to 500 waits of 10 ms, so about five seconds before giving up. FIONREAD counts
        // whatever is unread at the slave, including bytes from an earlier call, so earlier input
        // should be read out before typing more.
        for (int waited = 0; waited < 500; ++waited) {
            int queued = 0;
            if (::ioctl(slave_, FIONREAD, &queued) == 0 &&
                queued >= static_cast<int>(bytes.size())) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
};

// Reserved arrays start as zeros over their whole length, whatever their size and however
// the mapping is cut to its start, and readying them for writing changes nothing in them.
TEST(PosixMemory, ReservedArraysAreZeroWritableAndKeptByPreparing) {
    // One byte is the smallest case, and 3'000'123 is not a multiple of 4096, so its end falls
    // inside a page.
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{3'000'123}}) {
        auto* const memory = static_cast<unsigned char*>(reserveZeroed(bytes));
        EXPECT_EQ(std::count(memory, memory + bytes, 0), static_cast<std::ptrdiff_t>(bytes));
        // Marks every 997th byte with the low eight bits of its index: 0 at 0, 229 at 997, 202 at
        // 1994.
        for (std::size_t i = 0; i < bytes; i += 997) memory[i] = static_cast<unsigned char>(i);
        memory[bytes - 1] = 0xA5;
        // Starts one byte in, so the address is deliberately unaligned; for the one-byte array the
        // length is zero.
        prepareForWriting(memory + 1, bytes - 1);
        // The bound leaves out the last byte, which holds 0xA5 instead of the pattern. In the
        // one-byte array that is index 0, so the loop does not run.
        for (std::size_t i = 0; i + 1 < bytes; i += 997) {
            ASSERT_EQ(memory[i], static_cast<unsigned char>(i)) << bytes << " bytes, at " << i;
        }
        EXPECT_EQ(memory[bytes - 1], 0xA5);
        releaseReserved(memory, bytes);
    }
}

TEST(PosixTerminal, DeliversOneTypedLineEndingInCrLf) {
    Terminal terminal;
    ASSERT_TRUE(terminal.ready());
    PosixPlatform posix;
    ASSERT_TRUE(posix.isTerminal(terminal.slave()));
    // The size sets the limits tested below: 130 characters plus CR LF make exactly 132 bytes,
    // while 131 plus CR already fill it.
    char buffer[132];
    auto readOnce = [&] {
        const Transfer got = posix.read(terminal.slave(), buffer, sizeof buffer);
        EXPECT_EQ(got.failure, Failure::None);
        return std::string(buffer, got.count);
    };

    // Four bytes are typed and five come back, since a lone LF is delivered as CR LF.
    ASSERT_TRUE(terminal.type("abc\n"));
    EXPECT_EQ(escape(readOnce()), escape("abc\r\n"));

    // Lines typed ahead still come one per read; a CR LF typed as such stays as it is.
    ASSERT_TRUE(terminal.type("1\nda\r\n"));
    EXPECT_EQ(escape(readOnce()), escape("1\r\n"));
    EXPECT_EQ(escape(readOnce()), escape("da\r\n"));

    // 130 characters and CR LF just fill the read.
    ASSERT_TRUE(terminal.type(std::string(130, 'x') + "\n"));
    EXPECT_EQ(escape(readOnce()), escape(std::string(130, 'x') + "\r\n"));

    // One more character and the line no longer fits: a full read without its line
    // feed, which comes with the next read.
    ASSERT_TRUE(terminal.type(std::string(131, 'y') + "\n"));
    EXPECT_EQ(escape(readOnce()), escape(std::string(131, 'y') + "\r"));
    EXPECT_EQ(escape(readOnce()), escape("\n"));
}

}  // namespace
}  // namespace zarn::platform
