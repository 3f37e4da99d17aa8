// Input files (see infile.h).
#include "tools/render/infile.h"

#include "tools/render/fail.h"
#include "tools/render/interrupt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvr {

namespace {

// A descriptor for reading `path` ("-" is standard input); an interrupt while the
// open waits (a FIFO without a writer) unwinds.
int openForRead(const std::string& path) {
    if (path == "-") {
        // A duplicate numbered 3 or higher, so the caller can close what it gets without closing
        // standard input itself. The duplicate shares the read position with descriptor 0.
        const int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) fail(EXIT_INPUT, "cannot read standard input: " + std::string(std::strerror(errno)));
        return fd;
    }
    for (;;) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        // EINTR means a signal arrived while the open waited. checkInterrupt throws if it was one
        // that raises the flag; after any other signal the open is tried again.
        if (errno != EINTR) fail(EXIT_INPUT, "cannot read " + path + ": " + std::strerror(errno));
        checkInterrupt();
    }
}

// read() that gives up only on an error or an interrupt.
ssize_t readSome(int fd, char* buf, size_t n, const std::string& name) {
    for (;;) {
        const ssize_t r = read(fd, buf, n);
        // 0 means the end of the data and is passed on, so callers end their loops on it. A short
        // count is normal for a pipe.
        if (r >= 0) return r;
        if (errno != EINTR) fail(EXIT_INPUT, "cannot read " + name + ": " + std::strerror(errno));
        checkInterrupt();
    }
}

// An unnamed file in $TMPDIR (or /tmp) that disappears with its last descriptor.
int anonymousFile(const std::string& name) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Filesystems without O_TMPFILE: a named one, unlinked at once.
        std::string pattern = dir + "/.korvane-render.XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        // Unlinking leaves the data reachable through the descriptor alone, so the file vanishes
        // however the program ends.
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0)
        fail(EXIT_INPUT, "cannot hold " + name + " in a temporary file in " + dir + ": " + std::strerror(errno));
    return fd;
}

// Copies everything `src` delivers into an anonymous file; returns it at offset 0.
int spool(int src, const std::string& name) {
    const int fd = anonymousFile(name);
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = 0;
        try {
            n = readSome(src, buf.data(), buf.size(), name);
        } catch (...) {
            // readSome throws on a read error and on an interrupt; the temporary's descriptor has
            // no owner object, so it is closed here by hand.
            close(fd);
            throw;
        }
        if (n == 0) break;
        // write may take less than it was given, for example 40000 of 65536 bytes, so the loop
        // goes on from done until the whole piece is stored.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // close may overwrite errno, so the reason is kept first.
                const int err = errno;
                close(fd);
                fail(EXIT_INPUT, "cannot hold " + name + " in a temporary file: " + std::strerror(err));
            }
            done += w;
        }
    }
    // Writing left the offset at the end, and the caller expects to read from the start.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

bool fileIdOf(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return true;
}

std::string inName(const std::string& path) { return path == "-" ? "standard input" : path; }

int inOpenAudio(const std::string& path) {
    const std::string name = inName(path);
    // Tested before anything is read, since a read from a terminal would sit waiting for typed
    // input.
    if (path == "-" && isatty(0) == 1)
        fail(EXIT_INPUT, "standard input is a terminal; pipe a sound file into it, or name one");
    const int fd = openForRead(path);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        fail(EXIT_INPUT, "cannot read " + name + ": " + std::strerror(err));
    }
    // Opening a folder for reading succeeds on Linux, so it has to be recognised by its type here.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        fail(EXIT_INPUT, "cannot read " + name + ": is a folder");
    }
    // Refused before spooling: a device such as /dev/zero has no end, and the copy would grow
    // until the disk is full.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        close(fd);
        fail(EXIT_INPUT, "cannot read " + name + ": is a device, not a sound file");
    }
    // A regular file read from its start is used as it is.
    if (S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0) return fd;
    // What arrives here is a pipe, a socket, or a regular file on standard input that has been
    // partly read. For the last, the copy holds the rest of it from the current position.
    int copy = -1;
    try {
        copy = spool(fd, name);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return copy;
}

std::string inReadSmall(const std::string& path, size_t limit, const std::string& what) {
    const std::string name = inName(path);
    const int fd = openForRead(path);
    std::string text;
    // Everything that throws in this block, the two fail calls included, passes through the catch
    // below, which closes the descriptor.
    try {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) fail(EXIT_INPUT, "cannot read " + name + ": is a folder");
        std::vector<char> buf(1 << 14);
        for (;;) {
            const ssize_t n = readSome(fd, buf.data(), buf.size(), name);
            if (n == 0) break;
            text.append(buf.data(), size_t(n));
            // Checked after each piece of up to 16384 bytes, so the text overshoots the limit by
            // less than one piece before this fails. A file of exactly limit bytes is accepted.
            if (text.size() > limit)
                fail(EXIT_INPUT, "cannot read " + name + ": larger than " + std::to_string(limit >> 20) +
                                     " MB, not " + what);
        }
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return text;
}

}  // namespace kvr
