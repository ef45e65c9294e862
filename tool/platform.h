// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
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

// The command line's host conventions.  An argument that begins with
// kSwitchArgumentLead holds switches and is cut into tokens; any other
// argument is one file name, taken whole and as typed.  Two arguments are
// neither: kStandardStreamName, a name for standard input (as the first name)
// or standard output (as the second), and kEndOfSwitches, after which every
// argument is a name, so that a file called "-x" can be named.  A token that
// begins with kLongOptionLead is a long option ("--help").  The usage text
// shows each switch letter after kSwitchCharacter.
constexpr char kSwitchArgumentLead = '-';
constexpr char kSwitchCharacter = '-';
constexpr const char *kStandardStreamName = "-";
constexpr const char *kEndOfSwitches = "--";
constexpr const char *kLongOptionLead = "--";

// Makes `name` absolute by prefixing the current directory, and drops its "."
// components and repeated separators.  ".." components are kept as they
// stand: the kernel resolves them when the path is opened, so that through a
// symbolic link "link/../x" names the x beside the link's target, not the one
// beside the link.  A name that ends in a separator (or in a "." component)
// keeps one trailing separator, so that the kernel refuses it for a file that
// is no directory.  The name need not exist.  Returns false when the result
// would not fit in `limit` bytes with its terminator (errno ENAMETOOLONG) or
// when the current directory cannot be read (errno as getcwd left it);
// `out` then holds no usable path.
bool resolve_path(const char *name, char *out, std::size_t limit);
// True when resolving a relative name needs the current directory and it
// cannot be read (it was removed, or a parent may not be searched): the
// reason for a failed resolve_path is then the directory's, not the name's.
bool current_directory_lost(const char *name);

// True when `path` names a directory (following symbolic links).
bool is_directory(const char *path);

// The length of the directory part of `path`, its last separator included.
std::size_t directory_part_length(const char *path);

// True when the last component of `path` holds a wildcard character ('?' or
// '*').  Wildcards count there only: in the directory part (the current
// directory's included) they are ordinary characters.
bool has_wildcards(const char *path);

// True when `name` matches `pattern` with the wildcards '*' (any run of
// characters) and '?' (any one character).  As on the tool's original host, a
// pattern ending in ".*" also matches names without a dot, so "*.*" matches
// every name.  Bytes are compared exactly: names on this host are
// case-sensitive.
bool wildcard_match(const char *pattern, const char *name);

// The names found by the directory search: the last path component of each
// match, sorted by byte value (as strcmp compares, whatever the locale).  The
// storage is the search's own (malloc'd, so that the tool needs no C++ runtime
// library).
struct FileMatches {
    char **names = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// The directory search of the file loop.  Fills `matches` with the ordinary
// files that `pattern` matches; ".." components in its directory part are
// left to the kernel.  Wildcards count only in the last component.  A
// pattern without wildcards names at most one file, which is listed if it is
// an ordinary file, and also when the kernel refuses to look it up for any
// reason but its absence (a file used as a directory, as in "file/", a
// directory that may not be searched): opening it then reports that reason.
// Such a name ending in a separator is listed as the empty name.  With
// wildcards, names that begin with '.' are hidden and skipped, as are entries
// that are not ordinary files after following symbolic links.  A directory
// that cannot be read yields no names, as does a failed allocation.
void find_matching_files(const char *pattern, FileMatches &matches);
void free_matches(FileMatches &matches);

// Milliseconds on a monotonic clock, counted from the first call.
std::int64_t clock_milliseconds();

// An input file opened for reading, with end-of-file and error indicators
// that behave like those of a C stream: a read that delivers fewer bytes than
// asked has set one of them, a read of exactly the bytes asked sets neither,
// and both stay set until `rewind_input`.  A stream that cannot seek (a
// pipe, a terminal) keeps its first bytes, so that rewinding after the magic
// test hands them out again.
struct InputFile {
    std::FILE *stream = nullptr;
    bool end_of_file = false;
    bool error = false;
    int error_number = 0;         // the host's reason for the last failed read
    unsigned char start[4] = {};  // the stream's first bytes, as read
    std::size_t start_count = 0;  // how many of them
    std::size_t replay_left = 0;  // of them, still to hand out after a rewind
    std::int64_t delivered = 0;   // bytes read from the stream so far
    // The size of a regular file when it was opened, else -1: a file that
    // shrinks or grows while it is read is reported.
    std::int64_t size_at_open = -1;
};

bool open_input(InputFile &file, const char *path);
// Opens the standard input as `file`.
bool open_standard_input(InputFile &file);
std::size_t read_input(InputFile &file, void *buffer, std::size_t size);
// Goes back to the start: a seek, or, on a stream that cannot seek and has
// given no more than its first four bytes, those bytes again.
void rewind_input(InputFile &file);
void close_input(InputFile &file);
// The input's size in bytes when it is a regular file, else -1.
std::int64_t input_size(const InputFile &file);
// True when the input is a regular file whose size now differs from its size
// when it was opened: something wrote to it or truncated it while it was read.
bool input_size_changed(const InputFile &file);
// The reason for the last failed read of `file`, as the host words it.
const char *read_error_text(const InputFile &file);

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

// Why a name without wildcards names no ordinary file: the host's reason for
// a failed lookup ("No such file or directory"), or "not a regular file --
// ignored" for a directory, device, pipe or socket.
const char *name_problem(const char *path);

// What a second name refers to before anything is written: nothing yet, a
// regular file, or anything else (a device, pipe, terminal, directory...).
// A symbolic link that leads nowhere is a name that exists: it counts as a
// regular file, which only -f replaces (the link itself, not a new target).
enum class OutputKind { absent, regular, other };
OutputKind classify_output(const char *path);

bool is_terminal(std::FILE *stream);
// True when `path` names the file that the standard output is.
bool is_standard_output(const char *path);
// True when `path` is a name in the file system (not a device name such as
// /dev/stdout or /proc/self/fd/1) of the regular file that the standard
// output was redirected to.
bool is_file_at_standard_output(const char *path);

// The process's standard descriptors at start.  A descriptor 0, 1 or 2 that
// is closed would be taken by the next file opened (a temporary file as
// descriptor 0 would be read as the input, or receive the messages as
// descriptor 2), so each closed one is opened on /dev/null and reported
// here.  SIGXFSZ is ignored from here on, so that a result that passes the
// file-size limit fails its write (message 5) instead of killing the
// program.  Call once, before anything else opens a file.
struct StandardDescriptors {
    bool input_closed = false;
    bool output_closed = false;
    bool error_closed = false;
};
StandardDescriptors prepare_standard_descriptors();

// Gives an output stream that has not been written yet a buffer of 64 KiB (one such
// stream is open at a time), unless it is a terminal.  The C library's own buffer
// of one file-system block costs one system call per 4,096 bytes.
void use_output_buffer(std::FILE *stream);

// The processors this process may run on: the online ones, less those its
// affinity mask leaves out (taskset, a container's CPU set); at least 1.
// The default number of compression threads.
unsigned usable_processors();

// A result is written to a temporary file in the directory of its final
// name and renamed over that name only when it is complete, so that no
// failure, interrupt or full disk leaves a partial file in its place.  While
// it exists, every exit and every signal whose default ends the program
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGXCPU, SIGUSR1,
// SIGUSR2, SIGVTALRM, SIGPROF) remove it; the signal then ends the program as
// it would have.  A signal the caller ignored stays ignored.
//
// create_temporary opens a new temporary file beside `final_path` (null and
// errno on failure).  commit_temporary flushes and closes it, gives it the
// permission bits and times of `input` when that is a regular file (and, as
// far as the process may, its owner and group; else the mode a newly created
// file gets), and puts it in `final_path`'s place: with `replace`, over
// whatever is there; without, only where nothing is, atomically (errno
// EEXIST when a file has appeared there meanwhile).  False with errno when a
// step fails, and the temporary file is then gone.  discard_temporary closes
// and removes it.  One exists at a time.
std::FILE *create_temporary(const char *final_path);
bool commit_temporary(std::FILE *stream, const InputFile &input, const char *final_path,
                      bool replace);
void discard_temporary(std::FILE *stream);
// From this call on, commit_temporary also flushes the file's data to the
// disk before the rename (qrv's --sync).
void sync_before_rename();

// qrv's view of the names it is given, without following a last symbolic
// link: what the name is, and how many names its file has.
enum class SourceKind { missing, regular, directory, symbolic_link, other };
struct SourceInfo {
    SourceKind kind = SourceKind::missing;
    std::uint64_t links = 0;
    int error_number = 0;              // why it could not be looked up (kind missing)
    bool target_is_directory = false;  // a symbolic link to a directory
};
SourceInfo describe_source(const char *path);
// Every entry of a directory but "." and "..", sorted by byte value; false
// with errno when it cannot be read.
bool list_directory(const char *path, FileMatches &names);
// Removes a name; false with errno.
bool remove_name(const char *path);
// Opens the null device for writing: the result of a test or a listing.
std::FILE *open_null_output();

}  // namespace qrvdemo

#endif  // QRVDEMO_PLATFORM_H
