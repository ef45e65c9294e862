// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_side_by_side_test.cpp - qrv run beside gzip and zstd on the same
// inputs: each case is one shell command, run by each program in a fresh
// copy of the same tree (plain files, containers each program made itself,
// damaged ones, links, a fifo, names with spaces and a leading '-'), and the
// exit code and the names created and removed are compared with the peers'
// where their behaviour should agree, and with the case's own expectation.
// Then the files qrv leaves: restored files hold their originals, and no
// temporary file is left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace qrv_test {
namespace {

enum Peer : unsigned { kGzip = 1, kZstd = 2, kBoth = 3, kNone = 0 };

struct Program {
    const char *name;
    std::string invocation;  // @P
    const char *suffix;      // @Z
};

const std::string kQrvDir = QRV_DIR;

std::vector<Program> programs() {
    return {
        {"qrv", kQrvDir + "/qrv", ".qrv"}, {"gzip", "gzip -k", ".gz"}, {"zstd", "zstd -q", ".zst"}};
}

struct Case {
    const char *name;
    const char *command;  // bash -o pipefail; @P the program, @Z its suffix, @Q qrv's directory
    int exit_code;        // qrv's
    const char *created;  // names made by the run, space-separated (a '|' in a name is a space)
    const char *removed;  // names gone after it
    unsigned agree;       // peers that give the same exit code and the same names
    // Peers that spell the command differently (null: the same command).
    const char *gzip = nullptr;
    const char *zstd = nullptr;
    unsigned names_only = 0;  // of `agree`, peers compared on the names alone
};

// The tree every run starts from.  Contents by name; containers are made
// from the "original" of their restored name by the program itself.
const std::map<std::string, std::string> &originals() {
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> f;
        std::string text;
        for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a plain text\n";
        f["a"] = text;
        f["b"] = random_bytes(5000, 2);
        f["c"] = text + "c";
        f["d"] = text + "dd";
        f["e"] = "";
        f["sp ace"] = text + "space";
        f["-lead"] = text + "lead";
        f["h1"] = text + "hard";
        f["dir/x"] = text + "x";
        f["dir/sub/y"] = text + "y";
        f["dir/sub/w"] = text + "w";
        return f;
    }();
    return files;
}

// Of the originals, those that the tree holds only as containers.
bool only_compressed(const std::string &name) {
    return name == "c" || name == "d" || name == "dir/sub/w";
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string shell_quote(const std::string &text) {
    return "'" + replace_all(text, "'", "'\\''") + "'";
}

// Builds the tree in `dir` for `p`.
void build_tree(const TempDir &dir, const Program &p) {
    for (const auto &[name, contents] : originals())
        dir.write(only_compressed(name) ? name + ".src" : name, contents);
    const std::string z = p.suffix;
    const std::string P = p.invocation;
    std::string script = "set -e\n";
    // Containers of c, d and dir/sub/y; t@Z cut short, x@Z with bytes after
    // its end, n@Z not a container at all.
    for (const char *name : {"c", "d", "dir/sub/w"})
        script += P + " -c " + name + ".src > " + name + z + "; rm " + name + ".src\n";
    script += "head -c $(( $(stat -c %s c" + z + ") / 2 )) c" + z + " > t" + z + "\n";
    script += "{ cat c" + z + "; printf 'trailing bytes'; } > x" + z + "\n";
    script += "printf 'not a container of any kind\\n' > n" + z + "\n";
    // Links and a fifo.
    script += "ln -s a la; ln h1 h2; mkfifo ff\n";
    script += "ln -s ../a dir/la; mkfifo dir/ff; ln -s sub dir/lsub\n";
    const RunResult r = run_program("/bin/bash", {"-c", script}, dir.path(), 30);
    ASSERT_EQ(r.exit_code, 0) << p.name << ": " << r.err;
}

// Every name below `root` (not following links), relative, with its kind:
// a trailing '/' for directories, '@' for symbolic links, '|' for fifos.
void list_names(const std::string &root, const std::string &relative,
                std::map<std::string, char> &out) {
    DIR *d = opendir((root + "/" + relative).c_str());
    if (d == nullptr) return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        if (lstat((root + "/" + rel).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            out[rel] = '/';
            list_names(root, rel, out);
        } else {
            out[rel] = S_ISLNK(info.st_mode) ? '@' : S_ISFIFO(info.st_mode) ? '|' : 'f';
        }
    }
    closedir(d);
}

// Names with the program's suffix written as @Z, spaces as '|'.
std::string normalised(std::string name, const char *suffix) {
    name = replace_all(name, suffix, "@Z");
    return replace_all(name, " ", "|");
}

struct Outcome {
    int exit_code = -1;
    std::set<std::string> created;
    std::set<std::string> removed;
    std::string err;
};

std::string joined(const std::set<std::string> &names) {
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

std::set<std::string> split(const char *text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.insert(word);
    return out;
}

Outcome run_case(const Case &c, const Program &p, const TempDir &dir) {
    build_tree(dir, p);
    std::map<std::string, char> before;
    list_names(dir.path(), "", before);
    const char *command = c.command;
    if (std::string(p.name) == "gzip" && c.gzip != nullptr) command = c.gzip;
    if (std::string(p.name) == "zstd" && c.zstd != nullptr) command = c.zstd;
    std::string line = replace_all(command, "@P", p.invocation);
    line = replace_all(line, "@Z", p.suffix);
    line = replace_all(line, "@Q", shell_quote(kQrvDir));
    const RunResult r = run_program("/bin/bash", {"-o", "pipefail", "-c", line}, dir.path(), 30);
    Outcome o;
    o.exit_code = r.exit_code;
    o.err = r.err;
    std::map<std::string, char> after;
    list_names(dir.path(), "", after);
    for (const auto &[name, kind] : after)
        if (before.count(name) == 0) o.created.insert(normalised(name, p.suffix));
    for (const auto &[name, kind] : before)
        if (after.count(name) == 0) o.removed.insert(normalised(name, p.suffix));
    return o;
}

// What this case table covers: every option of qrv, and what gzip and zstd
// do with the same command where the two agree with each other or where
// qrv follows one of them (gzip's exit codes: 2 for a file skipped with a
// warning; its refusal of links).
const Case kCases[] = {
    // Compressing and restoring by name.
    {"compress_one", "@P a", 0, "a@Z", "", kBoth},
    {"compress_several", "@P a b e", 0, "a@Z b@Z e@Z", "", kBoth},
    {"compress_explicit_z", "@P -z a", 0, "a@Z", "", kZstd},
    {"compress_long_compress", "@P --compress a", 0, "a@Z", "", kZstd},
    {"restore_one", "@P -d c@Z", 0, "c", "", kBoth},
    {"restore_decompress", "@P --decompress c@Z d@Z", 0, "c d", "", kBoth},
    {"restore_uncompress", "@P --uncompress c@Z", 0, "c", "", kBoth},
    {"restore_program_name", "@Q/unqrv c@Z", 0, "c", "", kNone},
    {"cat_program_name", "@Q/qrvcat c@Z > out", 0, "out", "", kNone},
    {"keep_is_default", "@P -k a && @P -dk --force a@Z", 0, "a@Z", "", kBoth},
    {"rm_after_success", "@P --rm a", 0, "a@Z", "a", kBoth, "gzip a"},
    {"rm_after_restore", "@P -d --rm c@Z", 0, "c", "c@Z", kBoth, "gzip -d c@Z"},
    // Several files, one failing in the middle: the others are still done.
    {"several_one_missing", "@P a missing b", 1, "a@Z b@Z", "", kBoth},
    // (gzip ends the run at a container cut short.)
    {"several_one_damaged", "@P -d c@Z t@Z d@Z", 1, "c d", "", kZstd},
    {"several_one_not_container", "@P -d c@Z n@Z d@Z", 1, "c d", "", kBoth},
    // --rm after a failure keeps the source.
    {"rm_damaged_keeps_source", "@P -d --rm t@Z", 1, "", "", kBoth, "gzip -d t@Z"},
    {"rm_existing_keeps_source", "@P a && @P --rm a", 2, "a@Z", "", kGzip, "gzip -k a && gzip a"},
    {"rm_write_failure_keeps_source", "@P --rm -c a > /dev/full", 1, "", "", kBoth,
     "gzip -c a > /dev/full", nullptr, kZstd},
    {"rm_with_o_write_failure", "@P --rm -o /dev/full a", 1, "", "", kZstd},
    // Existing results: kept without -f, replaced with it.
    {"existing_not_overwritten", "@P a && @P a", 2, "a@Z", "", kGzip, nullptr, nullptr},
    {"existing_force", "@P a && @P -f a", 0, "a@Z", "", kBoth},
    {"existing_force_long", "@P a && @P --force a", 0, "a@Z", "", kBoth},
    {"restore_existing_not_overwritten", "@P -d c@Z && @P -d c@Z", 2, "c", "", kGzip},
    {"restore_over_existing_force", "@P -d c@Z && @P -df c@Z", 0, "c", "", kBoth},
    // Names that do not fit.
    {"restore_unknown_suffix", "@P -d a", 2, "", "", kGzip},
    {"compress_has_suffix", "@P c@Z", 0, "", "", kGzip},
    {"restore_unknown_suffix_to_stdout", "@P -dc n@Z > out", 1, "out", "", kBoth},
    {"missing_file", "@P missing", 1, "", "", kBoth},
    // Directories, links, special files.
    {"directory_without_r", "@P dir", 2, "", "", kGzip},
    // In a walk, links are refused (an error, as gzip) and the fifo skipped.
    {"recursive", "@P -r dir", 1, "dir/x@Z dir/sub/y@Z", "", kGzip},
    {"recursive_long", "@P --recursive dir/sub", 0, "dir/sub/y@Z", "", kNone},
    {"recursive_restore", "@P -dr dir", 1, "dir/sub/w", "", kGzip},
    {"symlink_skipped", "@P la", 1, "", "", kBoth},
    {"symlink_force", "@P -f la", 0, "la@Z", "", kZstd},
    {"symlink_to_stdout", "@P -c la > out", 0, "out", "", kGzip},
    {"hard_link_skipped", "@P h1", 2, "", "", kGzip},
    {"hard_link_force", "@P -f h1", 0, "h1@Z", "", kBoth},
    {"fifo_skipped", "@P ff", 2, "", "", kGzip},
    // Standard streams and pipes both ways.
    {"pipe_in_and_out", "cat a | @P | @P -d > out && cmp out a", 0, "out", "", kBoth},
    {"dash_is_stdin", "@P - < a > out@Z && @P -d < out@Z > back && cmp a back", 0, "out@Z back", "",
     kBoth},
    {"stdout_option", "@P -c a > out@Z && @P -dc out@Z | cmp - a", 0, "out@Z", "", kBoth},
    {"stdout_long_option", "@P --stdout a b > both@Z && @P -dc both@Z | cmp - <(cat a b)", 0,
     "both@Z", "", kBoth},
    {"stdin_closed", "@P <&- > out@Z", 1, "out@Z", "", kNone},
    {"stdout_closed", "@P < a >&-", 1, "", "", kNone},
    {"stdout_is_the_input", "@P -c a >> a", 1, "", "", kNone},
    {"stdin_not_container", "@P -d < n@Z > out", 1, "out", "", kBoth},
    {"stdin_damaged", "@P -d < t@Z > out", 1, "out", "", kBoth},
    {"to_terminal_refused", "script -qec '@P < a' /dev/null > log", 1, "log", "", kBoth},
    {"to_terminal_refused_named", "script -qec '@P -c a' /dev/null > log", 1, "log", "", kNone},
    {"to_terminal_with_output", "script -qec '@P -o out@Z < a' /dev/null > log", 0, "log out@Z", "",
     kZstd},
    {"to_terminal_forced", "script -qec '@P -fc e' /dev/null > log", 0, "log", "", kNone},
    // -o: one input, any name.
    {"output_option", "@P -o out@Z a && @P -d -o back out@Z && cmp a back", 0, "out@Z back", "",
     kZstd},
    {"output_long_option", "@P --output=out@Z a", 0, "out@Z", "", kNone},
    {"output_existing", "@P -o b a", 2, "", "", kNone},
    {"output_existing_force", "@P -o out a && @P -f -o out b", 0, "out", "", kZstd},
    {"output_device", "@P -o /dev/null a && @P -d -o /dev/null c@Z", 0, "", "", kZstd},
    {"output_is_input", "@P -f -o a a", 1, "", "", kNone},
    // A name that appears while the result is written is not replaced.
    {"output_appears_meanwhile",
     "{ cat a; sleep 1; } | @P -o out@Z & sleep 0.4; echo mine > out@Z; wait $!; s=$?; "
     "test \"$(cat out@Z)\" = mine && exit $s",
     2, "out@Z", "", kNone},
    {"output_two_inputs", "@P -o out a b", 1, "", "", kNone},
    {"output_recursive", "@P -r -o out dir", 1, "", "", kNone},
    {"output_and_stdout", "@P -c -o out a", 1, "", "", kNone},
    // -t and -l, on good and damaged containers.
    {"test_good", "@P -t c@Z d@Z", 0, "", "", kBoth},
    {"test_long", "@P --test c@Z", 0, "", "", kBoth},
    {"test_truncated", "@P -t t@Z", 1, "", "", kBoth},
    {"test_not_container", "@P -t n@Z", 1, "", "", kBoth},
    {"test_one_bad_of_three", "@P -t c@Z t@Z d@Z", 1, "", "", kBoth},
    {"test_trailing_bytes", "@P -t x@Z", 1, "", "", kZstd},
    {"test_stdin", "@P -t < c@Z", 0, "", "", kBoth},
    {"list_good", "@P -l c@Z d@Z > out", 0, "out", "", kBoth},
    {"list_long", "@P --list c@Z > out", 0, "out", "", kBoth},
    {"list_truncated", "@P -l t@Z > out", 1, "out", "", kGzip, nullptr, nullptr},
    {"list_not_container", "@P -l n@Z > out", 1, "out", "", kBoth},
    // Names with spaces and a leading '-'.
    {"name_with_space", "@P 'sp ace' && @P -dfc 'sp ace@Z' | cmp - 'sp ace'", 0, "sp|ace@Z", "",
     kBoth},
    {"name_leading_dash", "@P -- -lead", 0, "-lead@Z", "", kBoth},
    {"name_leading_dash_path", "@P ./-lead && @P -d -f -- -lead@Z", 0, "-lead@Z", "", kBoth},
    {"name_leading_dash_unknown_option", "@P -lead", 1, "", "", kNone},
    // Options of qrv alone (the peers spell them otherwise or have none).
    {"quiet_and_verbose", "@P -q a && @P -v -f a 2> log && grep -q 'a' log", 0, "a@Z log", "",
     kGzip},
    {"quiet_long", "@P --quiet d@Z; @P --verbose -f a 2>/dev/null", 0, "a@Z", "", kNone},
    {"help", "@P -h > out && @P --help > out2 && cmp out out2", 0, "out out2", "", kBoth, nullptr,
     nullptr, kBoth},
    {"version", "@P -V > out && @P --version > out2 && cmp out out2", 0, "out out2", "", kBoth},
    {"unknown_option", "@P -x a", 1, "", "", kBoth},
    {"unknown_long_option", "@P --frobnicate a", 1, "", "", kBoth},
    {"levels", "for n in 0 1 2 3 4 5 6 7 8 9; do @P -$n -c a > a$n@Z || exit; done", 0,
     "a0@Z a1@Z a2@Z a3@Z a4@Z a5@Z a6@Z a7@Z a8@Z a9@Z", "", kZstd},
    {"levels_bundled", "@P -9kc a > a9@Z && @P -d1c a9@Z | cmp - a", 0, "a9@Z", "", kBoth},
    {"level_fast_best", "@P --fast -c a > f@Z && @P --best -c a > b@Z", 0, "f@Z b@Z", "", kGzip},
    {"level_exact", "@P --level=255 -c a > o@Z && @P --level=0 --mode=2 -c a > p@Z", 0, "o@Z p@Z",
     "", kNone},
    {"level_out_of_range", "@P --level=256 a", 1, "", "", kNone},
    {"mode_out_of_range", "@P --mode=3 a", 1, "", "", kNone},
    {"block_size", "@P --block-size=1K a && @P -dc a@Z | cmp - a", 0, "a@Z", "", kNone},
    {"block_size_suffixes", "@P --block-size=2M -c a > m@Z && @P --block-size 1G -c a > g@Z", 0,
     "m@Z g@Z", "", kNone},
    {"block_size_bad", "@P --block-size=1X a", 1, "", "", kNone},
    {"threads", "@P -T 2 a && @P -T0 -f b && @P --threads=3 -c c@Z > cc", 0, "a@Z b@Z cc", "",
     kZstd, nullptr, "@P -T2 a && @P -T0 -f b && @P --threads=3 -c c@Z > cc"},
    {"threads_bad", "@P --threads=x a", 1, "", "", kNone},
    {"suffix", "@P --suffix=.zz a && @P -d -S .zz a.zz -o back && cmp a back", 0, "a.zz back", "",
     kNone},
    {"sync", "@P --sync a", 0, "a@Z", "", kNone},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.command;
}

// Whether a peer is installed (gzip always is on Debian; CI installs zstd).
bool installed(const char *program) {
    return run_program("/bin/sh", {"-c", std::string("command -v ") + program}, "/", 10)
               .exit_code == 0;
}

class SideBySide : public ::testing::TestWithParam<Case> {};

TEST_P(SideBySide, AgreesWithPeersAndKeepsFiles) {
    const Case &c = GetParam();
    std::map<std::string, Outcome> outcomes;
    for (const Program &p : programs()) {
        if (std::string(p.name) == "gzip" && !(c.agree & kGzip)) continue;
        if (std::string(p.name) == "zstd" && !(c.agree & kZstd)) continue;
        if (std::string(p.name) != "qrv" && !installed(p.name)) {
            // qrv's own expectations still hold; CI installs both peers.
            std::fprintf(stderr, "%s is not installed: no comparison with it\n", p.name);
            continue;
        }
        TempDir dir;
        outcomes[p.name] = run_case(c, p, dir);
        if (std::string(p.name) != "qrv") continue;
        // What qrv leaves: restored files hold their originals, and no
        // temporary file remains.
        std::map<std::string, char> names;
        list_names(dir.path(), "", names);
        for (const auto &[name, kind] : names) {
            EXPECT_EQ(name.find(".qrvdemo-"), std::string::npos) << name;
            const auto original = originals().find(name);
            if (kind == 'f' && original != originals().end()) {
                EXPECT_TRUE(read_file(dir.path() + "/" + name) == original->second)
                    << name << " does not hold its original";
            }
        }
    }
    const Outcome &q = outcomes["qrv"];
    EXPECT_EQ(q.exit_code, c.exit_code) << q.err;
    EXPECT_EQ(joined(q.created), joined(split(c.created))) << q.err;
    EXPECT_EQ(joined(q.removed), joined(split(c.removed))) << q.err;
    for (const char *peer : {"gzip", "zstd"}) {
        const auto it = outcomes.find(peer);
        if (it == outcomes.end()) continue;
        const unsigned bit = std::string(peer) == "gzip" ? kGzip : kZstd;
        if (!(c.names_only & bit)) {
            EXPECT_EQ(it->second.exit_code, q.exit_code) << peer << ": " << it->second.err;
        }
        EXPECT_EQ(joined(it->second.created), joined(q.created)) << peer;
        EXPECT_EQ(joined(it->second.removed), joined(q.removed)) << peer;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SideBySide, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qrv_test
