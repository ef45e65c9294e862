// platform.h - the host services of qrvdemo: path resolution, the directory
// search, the clock and the input stream.  Everything that depends on the
// host's file-system conventions lives behind this header, in one source file
// (platform_posix.cpp on Linux), so that a port replaces that one file.
#ifndef QRVDEMO_PLATFORM_H
#define QRVDEMO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qrvdemo {

// Room for a full path, terminator included: the host's path limit.
constexpr std::size_t kPathLimit = 4096;

// The character that separates path components, and the pattern that a
// directory name becomes ("DIR/*.*" matches every ordinary file in DIR).
constexpr char kPathSeparator = '/';
constexpr const char *kAllFilesPattern = "*.*";

// An argument that begins with this character holds switches and is cut into
// tokens; any other argument is one file name, taken whole and as typed.
constexpr char kSwitchArgumentLead = '-';

// Resolves `name` against the current directory into an absolute path with
// no "." or ".." components, no repeated separators and no trailing
// separator (except for the root itself).  The name need not exist; symbolic
// links are not followed.  Returns false when the result would not fit in
// `limit` bytes with its terminator, or when the current directory cannot be
// read; `out` then holds no usable path.
bool resolve_path(const char *name, char *out, std::size_t limit);

// True when `path` names a directory (following symbolic links).
bool is_directory(const char *path);

// The length of the directory part of `path`, its last separator included.
std::size_t directory_part_length(const char *path);

// True when the text holds a wildcard character ('?' or '*').
bool has_wildcards(const char *text);

// True when `name` matches `pattern` with the wildcards '*' (any run of
// characters) and '?' (any one character).  As on the tool's original host, a
// pattern ending in ".*" also matches names without a dot, so "*.*" matches
// every name.  Bytes are compared exactly: names on this host are
// case-sensitive.
bool wildcard_match(const char *pattern, const char *name);

// The names found by the directory search: the last path component of each
// match, sorted by byte value.  The storage is the search's own (malloc'd, so
// that the tool needs no C++ runtime library).
struct FileMatches {
    char **names = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// The directory search of the file loop.  Fills `matches` with the ordinary
// files that `pattern` matches.  Wildcards count only in the last component.  A
// pattern without wildcards names at most one file, which is listed if it is
// an ordinary file.  With wildcards, names that begin with '.' are hidden and
// skipped, as are entries that are not ordinary files after following
// symbolic links.  A directory that cannot be read yields no names, as does a
// failed allocation.
void find_matching_files(const char *pattern, FileMatches &matches);
void free_matches(FileMatches &matches);

// Milliseconds on a monotonic clock, counted from the first call.
std::int64_t clock_milliseconds();

// An input file opened for reading, with end-of-file and error indicators
// that behave like those of a C stream: a read that delivers fewer bytes than
// asked has set one of them, a read of exactly the bytes asked sets neither,
// and both stay set until `rewind_input`.
struct InputFile {
    std::FILE *stream = nullptr;
    bool end_of_file = false;
    bool error = false;
};

bool open_input(InputFile &file, const char *path);
std::size_t read_input(InputFile &file, void *buffer, std::size_t size);
void rewind_input(InputFile &file);
void close_input(InputFile &file);

// True when `path` names the same file as the open `input`: the same path
// text, or the same device and inode.
bool is_same_file(const char *input_path, const InputFile &input, const char *path);

// The seam through which every read of an input file goes.  The function
// stores up to `size` bytes at `buffer` and returns how many it stored; it
// sets *failed when the read met an error.  The default reads the C stream.
// Tests install their own function to make reads fail once or for good; a
// null pointer restores the default.
using ReadFunction = std::size_t (*)(std::FILE *stream, void *buffer, std::size_t size,
                                     bool *failed);
void set_read_function(ReadFunction function);

}  // namespace qrvdemo

#endif  // QRVDEMO_PLATFORM_H
