// Checked, temporary-then-rename output files (see outfile.h).
#include "tools/render/outfile.h"

#include "tools/render/fail.h"
#include "tools/render/interrupt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvr {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary's name: hidden, so that a half-written file never looks like a
// result, and short enough for any valid target name (at most 255 bytes): the
// target's name cut to 64 bytes at a character boundary, then 7 bytes of mkstemp's.
std::string tempPattern(const std::string& target) {
    std::string base = baseOf(target);
    size_t cut = std::min<size_t>(base.size(), 64);
    while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
    return folderOf(target) + "/." + base + ".XXXXXX";
}

[[noreturn]] void refuse(const std::string& target, const std::string& why) {
    fail(EXIT_OUTPUT, "cannot write " + target + ": " + why);
}

// Checks target; returns the permissions the result should get.
mode_t check(const std::string& target, const OutRules& r) {
    if (target.empty()) refuse("\"\"", "an empty name");
    if (target.back() == '/') refuse(target, "is a folder");
    const std::string dir = folderOf(target);
    struct stat ds {};
    if (stat(dir.c_str(), &ds) != 0) refuse(target, "folder " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(ds.st_mode)) refuse(target, dir + " is not a folder");
    if (access(dir.c_str(), W_OK | X_OK) != 0) refuse(target, "folder " + dir + ": " + std::strerror(errno));

    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) refuse(target, std::strerror(errno));
        return 0666 & ~mask;  // a new file, as any program would create it
    }
    if (S_ISLNK(st.st_mode)) refuse(target, "is a symbolic link; name the file itself (or - for standard output)");
    if (S_ISDIR(st.st_mode)) refuse(target, "is a folder");
    if (!S_ISREG(st.st_mode)) refuse(target, "is a device or a pipe, not a file (use - for standard output)");
    for (const FileId& in : r.inputs)
        if (in.dev == st.st_dev && in.ino == st.st_ino) refuse(target, "is an input of this run");
    if (!r.force) refuse(target, "exists (--force replaces it)");
    // The mode bits too: root may write anywhere, but a file made read-only is a
    // statement about its content.
    if (access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) refuse(target, "is read-only");
    // Renaming over one name of a file with several would leave the others with the
    // old content: the names would silently part.
    if (st.st_nlink > 1)
        refuse(target, "has " + std::to_string(st.st_nlink) + " hard links, which replacing it would separate");
    return st.st_mode & 0777;
}

}  // namespace

OutFile::~OutFile() { outDiscard(*this); }

std::string outName(const std::string& target) { return target == "-" ? "standard output" : target; }

void outCheck(const std::string& target, const OutRules& r) {
    if (target == "-") {
        struct stat st {};
        if (fstat(1, &st) != 0) refuse("standard output", "it is closed");
        if (isatty(1) == 1) refuse("standard output", "it is a terminal; redirect it into a file or a pipe");
        return;
    }
    check(target, r);
}

void outOpen(OutFile& o, const std::string& target, const OutRules& r) {
    outDiscard(o);
    o.target = target;
    o.force = r.force;
    outCheck(target, r);
    if (target == "-") {
        // Standard output may be a pipe, which no WAV header can be rewritten in: the
        // whole file is made in an anonymous temporary and copied out at the end.
        const char* env = std::getenv("TMPDIR");
        const std::string dir = env && *env ? env : "/tmp";
        int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string pattern = dir + "/.korvane-render.XXXXXX";
            fd = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd >= 0) unlink(pattern.c_str());
        }
        if (fd < 0) refuse("standard output", "no temporary file in " + dir + ": " + std::strerror(errno));
        o.fd = fd;
        return;
    }
    o.mode = check(target, r);
    std::string name = tempPattern(target);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) refuse(target, std::strerror(errno));
    fchmod(fd, o.mode);  // mkstemp creates 0600
    o.temp = name;
    o.fd = fd;
}

int outDupFd(OutFile& o) {
    const int fd = fcntl(o.fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) refuse(outName(o.target), std::strerror(errno));
    return fd;
}

void outWriteAll(OutFile& o, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(o.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) refuse(outName(o.target), std::strerror(errno));
        done += size_t(n);
    }
}

void outCommit(OutFile& o) {
    checkInterrupt();
    if (o.fd < 0) refuse(outName(o.target), "nothing was written");
    if (o.target == "-") {
        lseek(o.fd, 0, SEEK_SET);
        char buf[1 << 15];
        for (;;) {
            const ssize_t n = read(o.fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) {
                checkInterrupt();
                continue;
            }
            if (n < 0) refuse("standard output", std::strerror(errno));
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = write(1, buf + done, size_t(n - done));
                if (w < 0 && errno == EINTR) {
                    checkInterrupt();
                    continue;
                }
                if (w <= 0) refuse("standard output", std::strerror(errno));
                done += w;
            }
        }
        close(o.fd);
        o.fd = -1;
        return;
    }
    const bool synced = fsync(o.fd) == 0 || errno == EINVAL;
    const int err = errno;
    close(o.fd);
    o.fd = -1;
    if (!synced) refuse(o.target, std::strerror(err));
    if (o.force) {
        // The target was checked before the render; it may have changed since.
        struct stat st {};
        if (lstat(o.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            refuse(o.target, "became a link, a folder or a device while rendering; not replaced");
        if (rename(o.temp.c_str(), o.target.c_str()) != 0) refuse(o.target, std::strerror(errno));
    } else if (renameat2(AT_FDCWD, o.temp.c_str(), AT_FDCWD, o.target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) refuse(o.target, "appeared while rendering; not replaced (--force replaces it)");
        if (errno != EINVAL && errno != ENOSYS) refuse(o.target, std::strerror(errno));
        // A filesystem without RENAME_NOREPLACE: a hard link is just as exclusive.
        if (link(o.temp.c_str(), o.target.c_str()) != 0) {
            if (errno == EEXIST) refuse(o.target, "appeared while rendering; not replaced (--force replaces it)");
            refuse(o.target, std::strerror(errno));
        }
        unlink(o.temp.c_str());
    }
    o.temp.clear();
}

void outDiscard(OutFile& o) {
    if (o.fd >= 0) close(o.fd);
    o.fd = -1;
    if (!o.temp.empty()) unlink(o.temp.c_str());
    o.temp.clear();
}

}  // namespace kvr
