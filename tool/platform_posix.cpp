// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// platform_posix.cpp - the host services of qrvdemo for Linux and other POSIX
// hosts: '/'-separated, case-sensitive names, a 4,096-byte path limit, ".."
// left to the kernel, the directory search over readdir, and CLOCK_MONOTONIC.
#include <dirent.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace qrvdemo {

namespace {

// An absolute path built component by component in a caller's buffer, which
// always keeps room for the terminator.
struct PathBuilder {
    char *out;
    std::size_t limit;
    std::size_t length = 0;
    bool fits = true;

    void add(char c) {
        if (length + 2 > limit) {
            fits = false;
            return;
        }
        out[length++] = c;
    }

    // Appends the components of `text`: each run between separators as
    // "/run"; empty runs (repeated separators) and "." add nothing; ".." is
    // kept for the kernel.  Tells whether `text` ends as a directory does, in
    // a separator or a "." component.
    bool add_components(const char *text) {
        bool ends_as_directory = false;
        for (const char *pos = text; *pos != '\0' && fits;) {
            while (*pos == kPathSeparator) ++pos;
            const char *end = pos;
            while (*end != '\0' && *end != kPathSeparator) ++end;
            const auto run = static_cast<std::size_t>(end - pos);
            const bool dot = run == 1 && *pos == '.';
            ends_as_directory = run == 0 || dot || *end == kPathSeparator;
            if (run != 0 && !dot) {
                if (length + 1 + run + 1 > limit) {
                    fits = false;
                    break;
                }
                out[length++] = kPathSeparator;
                std::memcpy(out + length, pos, run);
                length += run;
            }
            pos = end;
        }
        return ends_as_directory;
    }
};

}  // namespace

bool resolve_path(const char *name, char *out, std::size_t limit) {
    if (limit == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    PathBuilder path{out, limit};
    if (name[0] != kPathSeparator) {
        // getcwd gives an absolute path with no "." or ".." components and no
        // repeated separators: its components go in as they are.
        char cwd[kPathLimit];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            if (errno == ERANGE) errno = ENAMETOOLONG;  // the directory alone passes the limit
            out[0] = '\0';
            return false;
        }
        path.add_components(cwd);
    }
    const bool ends_as_directory = path.add_components(name);
    // The root is one separator; any other path that the name wrote as a
    // directory keeps a trailing one.
    if (path.length == 0 || ends_as_directory) path.add(kPathSeparator);
    if (!path.fits) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    out[path.length] = '\0';
    return true;
}

bool current_directory_lost(const char *name) {
    if (name[0] == kPathSeparator) return false;
    char cwd[kPathLimit];
    if (getcwd(cwd, sizeof cwd) != nullptr) return false;
    return errno != ERANGE;  // a directory too deep for the limit is a name too long
}

bool is_directory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::size_t directory_part_length(const char *path) {
    const char *last = std::strrchr(path, kPathSeparator);
    return last == nullptr ? 0 : static_cast<std::size_t>(last - path) + 1;
}

bool has_wildcards(const char *path) {
    return std::strpbrk(path + directory_part_length(path), "?*") != nullptr;
}

namespace {

// Matches the pattern text [pattern, pattern_end) against the whole name,
// with one backtrack point: the last '*' seen.
bool glob_match(const char *pattern, const char *pattern_end, const char *name) {
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (pattern != pattern_end && *pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (pattern != pattern_end && (*pattern == '?' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (pattern != pattern_end && *pattern == '*') ++pattern;
    return pattern == pattern_end;
}

// A name that the file loop should try to open: an ordinary file, or one that
// the kernel refuses to look up for a reason the open will report.  A name
// that does not exist, or is a directory or a device, is not.
bool is_named_file(const char *path) {
    struct stat info;
    if (stat(path, &info) == 0) return S_ISREG(info.st_mode);
    return errno != ENOENT;
}

bool add_match(FileMatches &matches, const char *name) {
    if (matches.count == matches.capacity) {
        const std::size_t capacity = matches.capacity == 0 ? 16 : 2 * matches.capacity;
        void *grown = std::realloc(matches.names, capacity * sizeof(char *));
        if (grown == nullptr) return false;
        matches.names = static_cast<char **>(grown);
        matches.capacity = capacity;
    }
    char *copy = strdup(name);
    if (copy == nullptr) return false;
    matches.names[matches.count++] = copy;
    return true;
}

int compare_names(const void *a, const void *b) {
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

bool wildcard_match(const char *pattern, const char *name) {
    const std::size_t length = std::strlen(pattern);
    if (glob_match(pattern, pattern + length, name)) return true;
    // "NAME.*" also matches "NAME": a name without a dot has an empty extension.
    return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
           std::strchr(name, '.') == nullptr && glob_match(pattern, pattern + length - 2, name);
}

void free_matches(FileMatches &matches) {
    for (std::size_t i = 0; i < matches.count; ++i) std::free(matches.names[i]);
    std::free(matches.names);
    matches = FileMatches{};
}

void find_matching_files(const char *pattern, FileMatches &matches) {
    free_matches(matches);
    const std::size_t dir_length = directory_part_length(pattern);
    const char *last = pattern + dir_length;
    if (!has_wildcards(last)) {
        if (is_named_file(pattern)) add_match(matches, last);
        return;
    }
    char path[kPathLimit];
    if (dir_length >= sizeof path) return;
    std::memcpy(path, pattern, dir_length);
    path[dir_length] = '\0';
    DIR *dir = opendir(dir_length == 0 ? "." : path);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (!wildcard_match(last, entry->d_name)) continue;
        // Looked up relative to the directory, so that a name whose full path
        // passes the limit is still listed, for the file loop to report.
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!add_match(matches, entry->d_name)) break;
    }
    closedir(dir);
    if (matches.count > 1) std::qsort(matches.names, matches.count, sizeof(char *), compare_names);
}

std::int64_t clock_milliseconds() {
    static timespec start;
    static bool started = false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!started) {
        start = now;
        started = true;
    }
    return static_cast<std::int64_t>(now.tv_sec - start.tv_sec) * 1000 +
           (static_cast<std::int64_t>(now.tv_nsec) - start.tv_nsec) / 1000000;
}

namespace {

std::size_t stream_read(std::FILE *stream, void *buffer, std::size_t size, bool *failed) {
    const std::size_t count = std::fread(buffer, 1, size, stream);
    *failed = std::ferror(stream) != 0;
    return count;
}

ReadFunction current_read = stream_read;

// The buffers of the input stream and of the result (one of each is open at a time).
// With the C library's own, of one file-system block (4,096 bytes), 100 MB of input
// took 12,000 reads and 100 MB of restored output 21,000 writes: the tool's wall time
// was 1.07 to 1.10 times the codec's alone when compressing and 1.4 to 2.2 times when
// decompressing, and with these 1.05 to 1.08 and 1.3 (bench/tool_overhead, 100 MB of
// the corpus's real files).  A multiple of the tool's 8,192-byte reads.
constexpr std::size_t kStreamBufferSize = 65536;
alignas(64) char input_stream_buffer[kStreamBufferSize];
alignas(64) char output_stream_buffer[kStreamBufferSize];

// Gives `stream`, which has seen no input or output yet, one of the buffers above.
// A failure leaves the library's own buffer, which is only slower.
void use_buffer(std::FILE *stream, char *buffer) {
    (void)std::setvbuf(stream, buffer, _IOFBF, kStreamBufferSize);
}

}  // namespace

void set_read_function(ReadFunction function) {
    current_read = function != nullptr ? function : stream_read;
}

void use_output_buffer(std::FILE *stream) {
    // A terminal keeps the buffering it has, so that restored text still shows as it
    // comes.
    if (!is_terminal(stream)) use_buffer(stream, output_stream_buffer);
}

bool open_input(InputFile &file, const char *path) {
    file = InputFile{};
    file.stream = std::fopen(path, "rb");
    if (file.stream != nullptr) use_buffer(file.stream, input_stream_buffer);
    file.size_at_open = input_size(file);
    return file.stream != nullptr;
}

bool open_standard_input(InputFile &file) {
    file = InputFile{};
    file.stream = stdin;
    use_buffer(stdin, input_stream_buffer);
    file.size_at_open = input_size(file);
    return true;
}

std::size_t read_input(InputFile &file, void *buffer, std::size_t size) {
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t count = 0;
    for (; file.replay_left != 0 && count < size; --file.replay_left)
        out[count++] = file.start[file.start_count - file.replay_left];
    if (count == size) return count;
    bool failed = false;
    errno = 0;
    const std::size_t got = current_read(file.stream, out + count, size - count, &failed);
    if (failed) {
        file.error = true;
        file.error_number = errno;
    }
    if (got < size - count && !failed) file.end_of_file = true;
    for (std::size_t i = 0; file.delivered + static_cast<std::int64_t>(i) < 4 && i < got; ++i)
        file.start[file.start_count++] = out[count + i];
    file.delivered += static_cast<std::int64_t>(got);
    return count + got;
}

void rewind_input(InputFile &file) {
    if (std::fseek(file.stream, 0, SEEK_SET) == 0) {
        file.replay_left = 0;
        file.start_count = 0;
        file.delivered = 0;
    } else {
        // Only the magic test rewinds, after at most its four bytes.
        file.replay_left = file.start_count;
    }
    std::clearerr(file.stream);
    file.end_of_file = false;
    file.error = false;
}

void close_input(InputFile &file) {
    if (file.stream != nullptr && file.stream != stdin) std::fclose(file.stream);
    file.stream = nullptr;
}

std::int64_t input_size(const InputFile &file) {
    struct stat info;
    if (file.stream == nullptr || fstat(fileno(file.stream), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool input_size_changed(const InputFile &file) {
    if (file.size_at_open < 0) return false;
    return input_size(file) != file.size_at_open;
}

const char *read_error_text(const InputFile &file) {
    return file.error_number != 0 ? std::strerror(file.error_number) : "read error";
}

bool is_same_file(const char *input_path, const InputFile &input, const char *path) {
    if (std::strcmp(input_path, path) == 0) return true;
    struct stat input_info;
    struct stat other_info;
    if (fstat(fileno(input.stream), &input_info) != 0) return false;
    if (stat(path, &other_info) != 0) return false;
    return input_info.st_dev == other_info.st_dev && input_info.st_ino == other_info.st_ino;
}

const char *name_problem(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return std::strerror(errno);
    return "not a regular file -- ignored";
}

OutputKind classify_output(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) {
        if (errno != ENOENT) return OutputKind::other;
        // A dangling symbolic link is still a name in use.
        return lstat(path, &info) == 0 ? OutputKind::regular : OutputKind::absent;
    }
    return S_ISREG(info.st_mode) ? OutputKind::regular : OutputKind::other;
}

bool is_file_at_standard_output(const char *path) {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/proc/", 6) == 0) return false;
    return is_standard_output(path);
}

StandardDescriptors prepare_standard_descriptors() {
    StandardDescriptors closed;
    bool *const flags[3] = {&closed.input_closed, &closed.output_closed, &closed.error_closed};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        *flags[fd] = true;
        // open takes the lowest free descriptor: this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    return closed;
}

bool is_terminal(std::FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

bool is_standard_output(const char *path) {
    struct stat out_info;
    struct stat path_info;
    return fstat(STDOUT_FILENO, &out_info) == 0 && stat(path, &path_info) == 0 &&
           out_info.st_dev == path_info.st_dev && out_info.st_ino == path_info.st_ino;
}

namespace {

// The temporary file that stands in for file2 while it is written.  A fixed
// buffer and a flag of sig_atomic_t, since a signal handler reads them.
char pending_temporary[kPathLimit];
volatile sig_atomic_t temporary_pending = 0;
bool sync_on_commit = false;

void remove_pending_temporary() {
    if (temporary_pending) {
        unlink(pending_temporary);
        temporary_pending = 0;
    }
}

extern "C" void remove_temporary_at_exit() {
    remove_pending_temporary();
}

extern "C" void remove_temporary_on_signal(int signal_number) {
    // unlink, signal and raise are async-signal-safe: the file goes, then the
    // signal ends the program as it would have without the handler.
    if (temporary_pending) unlink(pending_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_temporary_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(remove_temporary_at_exit);
    static const int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                                   SIGXCPU, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
    for (const int s : kSignals) {
        // Only a signal at its default action is caught: one the caller chose
        // to ignore stays ignored (nohup), and a handler already in place (a
        // fuzzer's or a debugger's timer, say) stays in place.
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        std::signal(s, remove_temporary_on_signal);
    }
}

}  // namespace

std::FILE *create_temporary(const char *final_path) {
    install_temporary_cleanup();
    // In file2's directory, so that the rename stays on one file system and
    // replaces file2 in one step.
    static const char kTemplate[] = ".qrvdemo-XXXXXX";
    const std::size_t dir_length = directory_part_length(final_path);
    char name[kPathLimit];
    if (dir_length + sizeof kTemplate > sizeof name) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(name, final_path, dir_length);
    std::memcpy(name + dir_length, kTemplate, sizeof kTemplate);
    // Signals are held while the name is recorded, so that no handler sees
    // a file it cannot remove or a name half copied.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const int fd = mkstemp(name);
    const int saved = errno;
    if (fd >= 0) {
        std::memcpy(pending_temporary, name, sizeof name);
        temporary_pending = 1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        errno = saved;
        return nullptr;
    }
    std::FILE *stream = fdopen(fd, "wb");
    if (stream != nullptr) use_output_buffer(stream);
    if (stream == nullptr) {
        const int fdopen_errno = errno;
        close(fd);
        remove_pending_temporary();
        errno = fdopen_errno;
    }
    return stream;
}

namespace {

// Puts `from` at `to` only where no name is: renameat2 with RENAME_NOREPLACE,
// or, where the kernel or the file system lacks it, a hard link (which
// fails where a name exists) and the removal of the old name.
bool rename_without_replacing(const char *from, const char *to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    if (link(from, to) != 0) return false;
    (void)unlink(from);
    return true;
}

}  // namespace

bool commit_temporary(std::FILE *stream, const InputFile &input, const char *final_path,
                      bool replace) {
    const int fd = fileno(stream);
    bool ok = std::fflush(stream) == 0;
    int saved = errno;
    if (ok) {
        struct stat info;
        if (input.stream != nullptr && fstat(fileno(input.stream), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            // Failing to copy these loses no data: the file stays 0600 and
            // the caller's.  The owner first, since a change of owner clears
            // the set-user-ID and set-group-ID bits; as root both are kept,
            // otherwise at least the group where the caller belongs to it.
            if (fchown(fd, info.st_uid, info.st_gid) != 0)
                (void)fchown(fd, static_cast<uid_t>(-1), info.st_gid);
            (void)fchmod(fd, info.st_mode & 0777);
            const timespec times[2] = {info.st_atim, info.st_mtim};
            (void)futimens(fd, times);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            (void)fchmod(fd, 0666 & ~mask);
        }
    }
    if (ok && sync_on_commit && fsync(fd) != 0) {
        ok = false;
        saved = errno;
    }
    if (std::fclose(stream) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && !(replace ? rename(pending_temporary, final_path) == 0
                        : rename_without_replacing(pending_temporary, final_path))) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        remove_pending_temporary();
        errno = saved;
        return false;
    }
    temporary_pending = 0;
    return true;
}

void discard_temporary(std::FILE *stream) {
    if (stream != nullptr) std::fclose(stream);
    remove_pending_temporary();
}

void sync_before_rename() {
    sync_on_commit = true;
}

SourceInfo describe_source(const char *path) {
    SourceInfo source;
    struct stat info;
    if (lstat(path, &info) != 0) {
        source.error_number = errno;
        return source;
    }
    source.links = static_cast<std::uint64_t>(info.st_nlink);
    if (S_ISREG(info.st_mode)) {
        source.kind = SourceKind::regular;
    } else if (S_ISDIR(info.st_mode)) {
        source.kind = SourceKind::directory;
    } else if (S_ISLNK(info.st_mode)) {
        source.kind = SourceKind::symbolic_link;
        source.target_is_directory = is_directory(path);
    } else {
        source.kind = SourceKind::other;
    }
    return source;
}

bool list_directory(const char *path, FileMatches &names) {
    free_matches(names);
    DIR *dir = opendir(path);
    if (dir == nullptr) return false;
    errno = 0;
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!add_match(names, entry->d_name)) {
            ok = false;
            errno = ENOMEM;
            break;
        }
    }
    const int saved = errno;
    closedir(dir);
    if (names.count > 1) std::qsort(names.names, names.count, sizeof(char *), compare_names);
    errno = saved;
    return ok && saved == 0;
}

bool remove_name(const char *path) {
    return unlink(path) == 0;
}

std::FILE *open_null_output() {
    return std::fopen("/dev/null", "wb");
}

unsigned usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace qrvdemo
