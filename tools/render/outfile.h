// Output files that appear whole or not at all, and never at the cost of another file:
// everything is written into a temporary beside the target (same folder, so the final
// rename is atomic) and renamed over the target only once it is complete. Before any
// of that, the target is checked: an existing file is replaced only when the user
// said --force (and keeps its permissions); an input, a symbolic link, a device or a
// file with other hard links is never written through. "-" is standard output: the
// result is kept in an anonymous temporary and copied out once it is complete.
#pragma once

#include "tools/render/infile.h"

#include <string>
#include <vector>

namespace kvr {

// What an output may replace.
struct OutRules {
    bool force = false;          // existing regular files may be replaced
    std::vector<FileId> inputs;  // files this run reads, which it never writes
};

struct OutFile {
    std::string target;  // the path asked for, or "-" for standard output
    std::string temp;    // the temporary beside the target; empty once committed or removed
    int fd = -1;         // open descriptor of the temporary
    bool force = false;
    mode_t mode = 0;     // permissions the result gets

    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
};

// Checks that target may be written under the rules without creating anything; throws
// EXIT_OUTPUT naming the reason (missing or read-only folder, a folder, an input,
// exists without --force, read-only, a link, a device, several hard links).
void outCheck(const std::string& target, const OutRules& r);

// Checks, then creates the temporary for target.
void outOpen(OutFile& o, const std::string& target, const OutRules& r);

// A second descriptor of the temporary for a writer that closes its own (libsndfile).
int outDupFd(OutFile& o);

// Writes a whole text into the temporary.
void outWriteAll(OutFile& o, const std::string& text);

// Flushes the temporary and renames it over the target (or copies it to standard
// output). Without --force a file that appeared at the target meanwhile is not
// replaced either.
void outCommit(OutFile& o);

// Removes the temporary if it is still there.
void outDiscard(OutFile& o);

// The name shown for an output: "standard output" for "-".
std::string outName(const std::string& target);

}  // namespace kvr
