// platform_posix.cpp - the host services of qrvdemo for Linux and other POSIX
// hosts: '/'-separated, case-sensitive names, a 4,096-byte path limit, the
// directory search over readdir, and CLOCK_MONOTONIC.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace qrvdemo {

bool resolve_path(const char *name, char *out, std::size_t limit) {
    // Join the current directory, a separator and the name, then normalise
    // component by component into `result`, which never grows longer than
    // the joined text.
    char cwd[kPathLimit] = "";
    if (name[0] != kPathSeparator && getcwd(cwd, sizeof cwd) == nullptr) return false;
    const std::size_t cwd_length = std::strlen(cwd);
    const std::size_t name_length = std::strlen(name);
    const std::size_t joined_length = cwd_length + 1 + name_length;
    char *joined = static_cast<char *>(std::malloc(2 * (joined_length + 2)));
    if (joined == nullptr) return false;
    char *result = joined + joined_length + 2;
    std::memcpy(joined, cwd, cwd_length);
    joined[cwd_length] = kPathSeparator;
    std::memcpy(joined + cwd_length + 1, name, name_length + 1);

    std::size_t result_length = 0;
    for (std::size_t pos = 0; pos < joined_length;) {
        while (pos < joined_length && joined[pos] == kPathSeparator) ++pos;
        std::size_t end = pos;
        while (end < joined_length && joined[end] != kPathSeparator) ++end;
        const std::size_t length = end - pos;
        if (length == 0 || (length == 1 && joined[pos] == '.')) {
            // an empty or "." component adds nothing
        } else if (length == 2 && joined[pos] == '.' && joined[pos + 1] == '.') {
            while (result_length > 0 && result[result_length - 1] != kPathSeparator) --result_length;
            if (result_length > 0) --result_length;  // the separator before the dropped component
        } else {
            result[result_length++] = kPathSeparator;
            std::memcpy(result + result_length, joined + pos, length);
            result_length += length;
        }
        pos = end;
    }
    if (result_length == 0) result[result_length++] = kPathSeparator;
    result[result_length] = '\0';
    const bool fits = result_length + 1 <= limit;
    if (fits) std::memcpy(out, result, result_length + 1);
    std::free(joined);
    return fits;
}

bool is_directory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::size_t directory_part_length(const char *path) {
    const char *last = std::strrchr(path, kPathSeparator);
    return last == nullptr ? 0 : static_cast<std::size_t>(last - path) + 1;
}

bool has_wildcards(const char *text) { return std::strpbrk(text, "?*") != nullptr; }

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

bool is_regular_file(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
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
        if (*last != '\0' && is_regular_file(pattern)) add_match(matches, last);
        return;
    }
    // The directory part, then each entry's name after it, in one buffer.
    char path[kPathLimit];
    if (dir_length >= sizeof path) return;
    std::memcpy(path, pattern, dir_length);
    path[dir_length] = '\0';
    DIR *dir = opendir(dir_length == 0 ? "." : path);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (!wildcard_match(last, entry->d_name)) continue;
        const std::size_t name_length = std::strlen(entry->d_name);
        if (dir_length + name_length + 1 > sizeof path) continue;
        std::memcpy(path + dir_length, entry->d_name, name_length + 1);
        if (!is_regular_file(path)) continue;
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

}  // namespace

void set_read_function(ReadFunction function) {
    current_read = function != nullptr ? function : stream_read;
}

bool open_input(InputFile &file, const char *path) {
    file.stream = std::fopen(path, "rb");
    file.end_of_file = false;
    file.error = false;
    return file.stream != nullptr;
}

std::size_t read_input(InputFile &file, void *buffer, std::size_t size) {
    bool failed = false;
    const std::size_t count = current_read(file.stream, buffer, size, &failed);
    if (failed) file.error = true;
    if (count < size && !failed) file.end_of_file = true;
    return count;
}

void rewind_input(InputFile &file) {
    std::rewind(file.stream);
    file.end_of_file = false;
    file.error = false;
}

void close_input(InputFile &file) {
    if (file.stream != nullptr) std::fclose(file.stream);
    file.stream = nullptr;
}

bool is_same_file(const char *input_path, const InputFile &input, const char *path) {
    if (std::strcmp(input_path, path) == 0) return true;
    struct stat input_info;
    struct stat other_info;
    if (fstat(fileno(input.stream), &input_info) != 0) return false;
    if (stat(path, &other_info) != 0) return false;
    return input_info.st_dev == other_info.st_dev && input_info.st_ino == other_info.st_ino;
}

}  // namespace qrvdemo
