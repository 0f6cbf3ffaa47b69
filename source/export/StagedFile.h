#pragma once

// The export's files: each written under a temporary name beside its target and renamed
// into place only when complete, every write, seek, sync and close checked. The first
// failure is kept with its reason; the temporary file goes when the object does.

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::exporter
{
inline std::string systemError (int error)
{
    std::string text = std::strerror (error);

    // A file too large is most often the shell's limit on a file's size, not the file system's.
    struct rlimit limit
    {};
    if (error == EFBIG && ::getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += " (the limit on a file's size, ulimit -f, is " + std::to_string (limit.rlim_cur) + " bytes)";

    return text;
}

/** A file written under a temporary name in its target's folder, renamed into place at the
    end. It keeps the first error of any write, seek, flush, sync or close. */
class StagedFile
{
public:
    explicit StagedFile (std::string targetPath)
        : target (std::move (targetPath))
    {
        const auto slash = target.rfind ('/');
        const auto folder = slash == std::string::npos ? std::string (".") : target.substr (0, slash + 1);
        const auto name = slash == std::string::npos ? target : target.substr (slash + 1);

        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            temporary = (slash == std::string::npos ? std::string() : folder) + "." + name + "." + std::to_string (::getpid()) + "-" + std::to_string (attempt)
                        + ".tmp";
            fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

            if (fd < 0 && errno != EEXIST)
                break;
        }

        if (fd < 0)
        {
            problem = "cannot create a file in " + folder + ": " + systemError (errno);
            temporary.clear();
        }
    }

    ~StagedFile() { discard(); }

    bool ok() const { return problem.empty(); }
    const std::string& error() const { return problem; }
    const std::string& path() const { return target; }

    /** The file system the file is on, the bytes free on it for this program, and the
        size of its blocks, in whole ones of which a file takes its room. */
    struct Room
    {
        dev_t device;
        std::uint64_t available, block;
    };

    /** Nothing when the file is not open, or its file system tells no size (as some
        network and FUSE file systems do): there is nothing to judge the render by. */
    std::optional<Room> room() const
    {
        struct stat info
        {};
        struct statvfs space
        {};

        if (fd < 0 || ::fstat (fd, &info) != 0 || ::fstatvfs (fd, &space) != 0 || space.f_blocks == 0)
            return std::nullopt;

        // Root may write into the blocks the file system keeps back from everyone else.
        const auto blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        const auto block = static_cast<std::uint64_t> (space.f_frsize);
        return Room { info.st_dev, static_cast<std::uint64_t> (blocks) * block, block };
    }

    bool writeAll (const void* data, std::size_t size)
    {
        auto* bytes = static_cast<const char*> (data);

        while (ok() && size > 0)
        {
            const auto n = ::write (fd, bytes, size);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                fail ("cannot write " + target, n < 0 ? errno : ENOSPC);
            else
            {
                bytes += n;
                size -= static_cast<std::size_t> (n);
            }
        }

        return ok();
    }

    bool seek (std::int64_t position)
    {
        if (ok() && ::lseek (fd, static_cast<off_t> (position), SEEK_SET) < 0)
            fail ("cannot seek in " + target, errno);
        return ok();
    }

    /** Data and metadata on the disk, so that the rename never publishes a file whose
        blocks a crash or a full disk would still lose. */
    bool finish()
    {
        if (ok() && ::fsync (fd) != 0)
            fail ("cannot write " + target, errno);

        if (fd >= 0 && ::close (fd) != 0 && ok())
            fail ("cannot write " + target, errno);

        fd = -1;
        return ok();
    }

    /** Renames the finished file into place; without `replace` an existing target is kept. */
    bool publish (bool replace)
    {
        auto result =
            replace ? std::rename (temporary.c_str(), target.c_str()) : ::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);

        // A file system without the no-replace rename: a hard link fails on an existing target too.
        if (result != 0 && ! replace && errno == EINVAL && (result = ::link (temporary.c_str(), target.c_str())) == 0)
            ::unlink (temporary.c_str());

        if (result != 0)
        {
            fail ("cannot rename " + temporary + " to " + target, errno);
            return false;
        }

        temporary.clear();
        published = true;
        return true;
    }

    /** Takes back a published file that was new (its partner could not follow it). */
    void withdraw()
    {
        if (published)
            ::unlink (target.c_str());
        published = false;
    }

    void discard()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;

        if (! temporary.empty())
            ::unlink (temporary.c_str());
        temporary.clear();
    }

private:
    void fail (const std::string& what, int error)
    {
        if (problem.empty())
            problem = what + ": " + systemError (error);
    }

    std::string target, temporary, problem;
    int fd = -1;
    bool published = false;
};

/** The stream the framework's writers write through: buffered, and every failure kept by the file. */
class StagedStream final : public juce::OutputStream
{
public:
    explicit StagedStream (StagedFile& f)
        : file (f)
    {
        buffer.reserve (capacity);
    }
    ~StagedStream() override { StagedStream::flush(); }

    void flush() override
    {
        if (! buffer.empty())
            file.writeAll (buffer.data(), buffer.size());
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        if (! file.seek (newPosition))
            return false;
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t size) override
    {
        if (buffer.size() + size > capacity)
        {
            flush();
            if (size > capacity)
                return advance (file.writeAll (data, size), size);
        }

        const auto* bytes = static_cast<const char*> (data);
        buffer.insert (buffer.end(), bytes, bytes + size);
        return advance (file.ok(), size);
    }

private:
    bool advance (bool ok, size_t size)
    {
        if (ok)
            position += static_cast<juce::int64> (size);
        return ok;
    }

    static constexpr std::size_t capacity = 1 << 16;
    StagedFile& file;
    std::vector<char> buffer;
    juce::int64 position = 0;
};
} // namespace corvane::exporter
