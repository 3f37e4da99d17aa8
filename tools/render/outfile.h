// Output files that appear whole or not at all: everything is written into a
// temporary file beside the target (same folder, so the final rename is atomic) and
// renamed over the target only once it is complete. An interrupt or an error removes
// the temporary; an existing target stays untouched until the rename.
#pragma once

#include <string>

namespace kvr {

struct OutFile {
    std::string target;  // the path the user asked for
    std::string temp;    // the temporary beside it; empty once committed or removed
    int fd = -1;         // open descriptor of the temporary until taken or closed

    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
};

// Creates the temporary for target (readable as an ordinary new file would be).
// Throws EXIT_OUTPUT when the folder does not exist, is not writable, or the target
// is a folder.
void outOpen(OutFile& o, const std::string& target);

// Hands the descriptor over to a writer that closes it itself (libsndfile).
int outTakeFd(OutFile& o);

// Writes a whole text into the temporary.
void outWriteAll(OutFile& o, const std::string& text);

// Flushes the temporary to disk and renames it over the target.
void outCommit(OutFile& o);

// Removes the temporary if it is still there.
void outDiscard(OutFile& o);

// Interrupts (SIGINT, SIGTERM, SIGHUP) only raise a flag; long loops poll it and
// unwind, so that temporaries are removed before the program exits.
void installInterruptFlag();
bool interrupted();
// Throws EXIT_INTERRUPTED when the flag is raised.
void checkInterrupt();

}  // namespace kvr
