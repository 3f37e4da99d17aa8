// Temporary-then-rename output files and the interrupt flag (see outfile.h).
#include "tools/render/outfile.h"

#include "tools/render/fail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kvr {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void onSignal(int) { g_interrupted = 1; }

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

}  // namespace

OutFile::~OutFile() { outDiscard(*this); }

void outOpen(OutFile& o, const std::string& target) {
    outDiscard(o);
    o.target = target;
    struct stat st {};
    if (target.empty() || target.back() == '/' || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        fail(EXIT_OUTPUT, "cannot write " + target + ": is a folder");
    // A hidden name, so that a half-written file never looks like a result.
    std::string pattern = folderOf(target) + "/." + baseOf(target) + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) fail(EXIT_OUTPUT, "cannot write " + target + ": " + std::strerror(errno));
    // mkstemp creates 0600; the result should carry the permissions of any new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    o.temp = buf.data();
    o.fd = fd;
}

int outTakeFd(OutFile& o) {
    const int fd = o.fd;
    o.fd = -1;
    return fd;
}

void outWriteAll(OutFile& o, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(o.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(EXIT_OUTPUT, "cannot write " + o.target + ": " + std::strerror(errno));
        done += size_t(n);
    }
}

void outCommit(OutFile& o) {
    checkInterrupt();
    if (o.temp.empty()) fail(EXIT_OUTPUT, "cannot write " + o.target + ": nothing was written");
    if (o.fd >= 0) {
        const bool ok = fsync(o.fd) == 0 || errno == EINVAL;
        const int err = errno;
        close(o.fd);
        o.fd = -1;
        if (!ok) fail(EXIT_OUTPUT, "cannot write " + o.target + ": " + std::strerror(err));
    }
    if (rename(o.temp.c_str(), o.target.c_str()) != 0)
        fail(EXIT_OUTPUT, "cannot write " + o.target + ": " + std::strerror(errno));
    o.temp.clear();
}

void outDiscard(OutFile& o) {
    if (o.fd >= 0) close(o.fd);
    o.fd = -1;
    if (!o.temp.empty()) unlink(o.temp.c_str());
    o.temp.clear();
}

void installInterruptFlag() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

void checkInterrupt() {
    if (g_interrupted) fail(EXIT_INTERRUPTED, "interrupted; no output written");
}

}  // namespace kvr
