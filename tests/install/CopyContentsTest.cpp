// The helpers' copy of a staged file, in this process, on a file system whose answers about
// where the data lies are not to be trusted.
#include "TestSupport.h"
#include "install/PrivilegedFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** Whether SEEK_DATA, asked past the start, answers the start, as a file system of the
        user's own may. Set only in a child process that copies. */
    std::atomic<bool> seekDataGoesBack { false };
}

// This test program's lseek, which the copy calls: the kernel's answer, unless told otherwise.
extern "C" off_t lseek (int fd, off_t offset, int whence) noexcept
{
    const auto found = (off_t) ::syscall (SYS_lseek, fd, offset, whence);
    if (seekDataGoesBack && whence == SEEK_DATA && offset > 0 && found >= 0)
        return 0;
    return found;
}

// Data found before the offset asked for used to send the copy back to copy the same range
// for ever; it now copies the rest plainly and ends with the file whole.
TEST (HelperCopy, DataFoundBeforeTheOffsetAskedForIsCopiedWhole)
{
    using namespace zudivadad::privileged;
    const auto folder = vktest::processFolder();
    const auto source = folder.getChildFile ("source");
    const auto target = folder.getChildFile ("target");
    ASSERT_TRUE (source.createDirectory());
    ASSERT_TRUE (target.createDirectory());

    // Data, a hole, data, and a hole up to the end.
    constexpr off_t block = 4096, size = 4 << 20;
    const std::string head ((size_t) block, 'h'), middle ((size_t) block, 'm');
    {
        const int fd = ::open (source.getChildFile ("file").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::pwrite (fd, head.data(), head.size(), 0), block);
        ASSERT_EQ (::pwrite (fd, middle.data(), middle.size(), size / 2), block);
        ASSERT_EQ (::ftruncate (fd, size), 0);
        ::close (fd);
    }
    const int sourceFd = ::open (source.getChildFile ("file").getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (sourceFd, 0);
    const auto firstHole = ::lseek (sourceFd, 0, SEEK_HOLE);
    ::close (sourceFd);
    if (firstHole >= size)
        GTEST_SKIP() << "the file system of the test folder keeps no holes";

    // In a child, so that a copy that never ends can be ended.
    const auto child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        seekDataGoesBack = true;
        try
        {
            const auto from = Folder::openTrusted (source.getFullPathName());
            const auto to = Folder::openTrusted (target.getFullPathName());
            CopyBudget budget;
            copyTree (from, "file", (unsigned) ::getuid(), to, "file", budget);
        }
        catch (const Refusal&)
        {
            ::_exit (1);
        }
        ::_exit (0);
    }

    int status = -1;
    bool ended = false;
    for (int i = 0; i < 6000 && ! ended; ++i)
        if (! (ended = ::waitpid (child, &status, WNOHANG) == child))
            ::usleep (10000);
    if (! ended)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
        FAIL() << "the copy did not end within a minute";
    }
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;

    juce::MemoryBlock copied;
    ASSERT_TRUE (target.getChildFile ("file").loadFileAsData (copied));
    ASSERT_EQ ((off_t) copied.getSize(), size);
    const auto* bytes = static_cast<const char*> (copied.getData());
    EXPECT_EQ (std::string (bytes, (size_t) block), head);
    EXPECT_EQ (std::string (bytes + size / 2, (size_t) block), middle);
    EXPECT_EQ (std::string (bytes + block, (size_t) (size / 2 - block)), std::string ((size_t) (size / 2 - block), '\0'));
    EXPECT_EQ (std::string (bytes + size / 2 + block, (size_t) (size / 2 - block)), std::string ((size_t) (size / 2 - block), '\0'));
}
