// Inputs of korvane-render as the system sees them: which file a name reaches (so an
// output can be told apart from every input, whatever the names), audio inputs opened
// as descriptors, and small texts (states) read with a hard size limit from any kind
// of file. Standard input is "-".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kvr {

// A file by device and inode: two names of one file (a link, "./x" and "x") are equal.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};
inline bool operator==(const FileId& a, const FileId& b) { return a.dev == b.dev && a.ino == b.ino; }

// The file a path reaches (following links); false when there is none.
bool fileIdOf(const std::string& path, FileId& id);

// "standard input" for "-", else the path itself.
std::string inName(const std::string& path);

// Opens an audio input for reading and returns a descriptor at the start of its data.
// A regular file is used as it is; standard input, a pipe or a socket is first copied
// into an anonymous temporary file, because libsndfile reads several formats (FLAC
// among them) only from a file it can seek in, and a short read can only be told
// from a whole one in a file whose length is known. Throws EXIT_INPUT for a missing
// or unreadable file, a folder, a device or a terminal.
int inOpenAudio(const std::string& path);

// The whole content of a small file of any kind ("-", a regular file, a FIFO, a
// device), read with a hard limit: a file longer than `limit` bytes fails with
// EXIT_INPUT as soon as the limit is passed, so /dev/zero costs `limit` bytes.
std::string inReadSmall(const std::string& path, size_t limit, const std::string& what);

}  // namespace kvr
