// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// unix_conventions_test.cpp - qrvdemo among other Unix programs: "-" for the
// standard streams and pipes that cannot seek, a terminal that is never
// handed compressed data, a standard output that fills up, interrupts in the
// middle of a file, the mode and times a result takes from its input, and
// the progress line of a long file.  These runs need more than the child of
// the end-to-end table: a pipe fed while the tool reads it, a
// pseudo-terminal, a signal sent at the right moment, a umask of their own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

using namespace std::string_literals;

namespace qrv_test {
namespace {

using Files = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// --- A child with pipes, a pseudo-terminal and a umask of its own --------

// Where the child's standard input comes from.
enum class Source {
    null_device,  // /dev/null
    pipe,         // a pipe carrying `input`, closed once all of it is written
    open_pipe,    // a pipe carrying `input`, kept open until the child ends
    file,         // the file named by `input`
};

// Where one of the child's output streams goes.
enum class Sink {
    capture,   // a pipe, read into the outcome's out or err
    terminal,  // the slave side of a pseudo-terminal, read into outcome.terminal
    file,      // the file named by out_path or err_path, created or emptied
};

struct Launch {
    std::vector<std::string> args;
    std::string directory;
    Source in = Source::null_device;
    std::string input;
    Sink out = Sink::capture;
    std::string out_path;
    Sink err = Sink::capture;
    std::string err_path;
    mode_t umask = 022;
    int ignored_signal = 0;  // a signal the child starts with ignored; 0 for none
};

struct Outcome {
    bool ended = false;  // false: killed at the time limit
    int status = 0;      // as waitpid reported it
    std::string out;
    std::string err;
    std::string terminal;  // everything that reached the pseudo-terminal
    double seconds = 0;    // from the start of the child to its end
    int exit_code() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    int signal() const { return ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Appends what `fd` has to give now; a pipe is closed at its end (a
// non-blocking descriptor gives what is there and returns).
void read_some(int &fd, std::string &into, bool close_at_end) {
    if (fd < 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 && close_at_end) close_fd(fd);
        return;
    }
}

// A pseudo-terminal in raw mode, so that bytes reach the master side as they
// were written (no "\r" added before "\n").  The test holds the slave side
// open as well, so that the master never reports a hang-up.
struct Terminal {
    int master = -1;
    int slave = -1;
    std::string slave_name;

    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 ||
            unlockpt(master) != 0)
            return false;
        char name[256];
        if (ptsname_r(master, name, sizeof name) != 0) return false;
        slave_name = name;
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return false;
        termios mode;
        if (tcgetattr(slave, &mode) != 0) return false;
        cfmakeraw(&mode);
        return tcsetattr(slave, TCSANOW, &mode) == 0 && fcntl(master, F_SETFL, O_NONBLOCK) == 0;
    }
    // Appends everything written to the terminal so far.  A terminal has no
    // end of file: a marker written once the child has ended shows where its
    // output stops.
    void drain(std::string &seen) {
        static const std::string marker = "\001end of the child's output\002";
        if (write(slave, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) {
            ADD_FAILURE() << "cannot write the end marker to the terminal";
            return;
        }
        const auto limit = Clock::now() + std::chrono::seconds(5);
        while (!seen.ends_with(marker) && Clock::now() < limit) {
            pollfd fd{master, POLLIN, 0};
            poll(&fd, 1, 10);
            read_some(master, seen, false);
        }
        if (seen.ends_with(marker)) {
            seen.resize(seen.size() - marker.size());
        } else {
            ADD_FAILURE() << "the terminal's output did not end with the marker";
        }
    }
    ~Terminal() {
        close_fd(master);
        close_fd(slave);
    }
};

// True when this host can give a test a pseudo-terminal.
bool terminals_available() {
    Terminal t;
    return t.open();
}

void ignore_broken_pipes() {
    // A child that stops reading its input must not end the test with SIGPIPE.
    static const bool done = [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)done;
}

class Child {
  public:
    explicit Child(const Launch &launch) : launch_(launch) { start(); }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // False once the child has ended; its status is kept for finish.
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) note_end();
        return !ended_;
    }

    // Feeds the input and reads every output until the child has ended and
    // its streams are drained; kills it after `time_limit_seconds`.
    Outcome finish(double time_limit_seconds) {
        Outcome result;
        if (pid_ <= 0) return result;
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(time_limit_seconds));
        bool killed = false;
        for (;;) {
            running();
            if (ended_ && launch_.in == Source::open_pipe) close_fd(in_);
            if (ended_ && out_ < 0 && err_ < 0) break;
            if (!killed && Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                killed = true;
            }
            pump(5, result);
        }
        if (terminal_.master >= 0) terminal_.drain(result.terminal);
        result.ended = !killed;
        result.status = status_;
        result.seconds = std::chrono::duration<double>(end_ - start_).count();
        return result;
    }

  private:
    void start() {
        ignore_broken_pipes();
        const bool wants_terminal = launch_.out == Sink::terminal || launch_.err == Sink::terminal;
        if (wants_terminal && !terminal_.open()) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        int child_in = -1;
        if (launch_.in == Source::pipe || launch_.in == Source::open_pipe) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) == 0) {
                child_in = fds[0];
                in_ = fds[1];
                fcntl(in_, F_SETFL, O_NONBLOCK);
            }
        } else {
            child_in = open(launch_.in == Source::file ? launch_.input.c_str() : "/dev/null",
                            O_RDONLY | O_CLOEXEC);
        }
        int child_out = sink_fd(launch_.out, launch_.out_path, out_);
        int child_err = sink_fd(launch_.err, launch_.err_path, err_);
        if (child_in < 0 || child_out < 0 || child_err < 0) {
            ADD_FAILURE() << "cannot set up the child's streams: " << std::strerror(errno);
            for (int fd : {child_in, child_out, child_err}) {
                if (fd >= 0 && fd != terminal_.slave) close(fd);
            }
            return;
        }

        std::vector<std::string> storage{QRVDEMO_PATH};
        storage.insert(storage.end(), launch_.args.begin(), launch_.args.end());
        std::vector<char *> argv;
        for (std::string &arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);

        start_ = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            // The child: only calls that are safe between fork and exec.
            const int wanted[3] = {child_in, child_out, child_err};
            for (int target = 0; target < 3; ++target) {
                if (wanted[target] == target) {
                    fcntl(target, F_SETFD, 0);
                } else if (dup2(wanted[target], target) < 0) {
                    _exit(126);
                }
            }
            umask(launch_.umask);
            // The dispositions a shell gives a program it starts, whatever the
            // test runner's are; then the one the launch asks to ignore.
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) std::signal(s, SIG_DFL);
            if (launch_.ignored_signal != 0) std::signal(launch_.ignored_signal, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(launch_.directory.c_str()) != 0) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(child_in);
        if (child_out != terminal_.slave) close(child_out);
        if (child_err != terminal_.slave && child_err != child_out) close(child_err);
        if (pid_ < 0) ADD_FAILURE() << "fork failed";
    }

    // The child's end of an output stream; `mine` gets the test's end of a pipe.
    int sink_fd(Sink sink, const std::string &path, int &mine) {
        if (sink == Sink::terminal) return terminal_.slave;
        if (sink == Sink::file)
            return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        mine = fds[0];
        fcntl(mine, F_SETFL, O_NONBLOCK);
        return fds[1];
    }

    void note_end() {
        ended_ = true;
        end_ = Clock::now();
    }

    // One round of input and output, waiting at most `milliseconds`.
    void pump(int milliseconds, Outcome &result) {
        pollfd fds[4];
        nfds_t count = 0;
        const bool feeding = in_ >= 0 && written_ < launch_.input.size();
        if (feeding) fds[count++] = {in_, POLLOUT, 0};
        if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
        if (terminal_.master >= 0) fds[count++] = {terminal_.master, POLLIN, 0};
        if (poll(fds, count, milliseconds) < 0 && errno != EINTR) return;
        if (feeding) {
            const std::size_t chunk = std::min<std::size_t>(launch_.input.size() - written_, 65536);
            const ssize_t n = write(in_, launch_.input.data() + written_, chunk);
            if (n > 0) written_ += static_cast<std::size_t>(n);
            if (n < 0 && errno == EPIPE)
                written_ = launch_.input.size();  // the child has stopped reading
        }
        if (in_ >= 0 && written_ == launch_.input.size() && launch_.in == Source::pipe)
            close_fd(in_);
        read_some(out_, result.out, true);
        read_some(err_, result.err, true);
        read_some(terminal_.master, result.terminal, false);
    }

    Launch launch_;
    Terminal terminal_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point end_ = start_;
    int in_ = -1;  // the test's ends of the pipes
    int out_ = -1;
    int err_ = -1;
    std::size_t written_ = 0;
};

Outcome run(const Launch &launch, double time_limit_seconds = 20) {
    return Child(launch).finish(time_limit_seconds);
}

// --- Shared inputs and comparisons ---------------------------------------

std::string message(const std::string &text) {
    return "\n" + text + "\n\a";
}
std::string message(const std::string &text, const std::string &name, const std::string &reason) {
    return message(text) + "qrvdemo: " + name + ": " + reason + "\n";
}

const std::string kTenA = "AAAAAAAAAA";
const std::string kTenAContainer = "qOrV\x20\xE0\x7C\x70\x00"s;
const std::string kEmptyContainer = "qOrV\xC0\x00"s;
const std::string kAContainer = "qOrV\x20\xE0\x00"s;

// Bytes that compare without printing megabytes: sizes and the first difference.
::testing::AssertionResult same_bytes(const std::string &expected, const std::string &actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    auto failure = ::testing::AssertionFailure();
    failure << "expected " << expected.size() << " bytes, got " << actual.size()
            << ", first difference at " << at;
    if (expected.size() + actual.size() < 400)
        failure << "\nexpected: \"" << expected << "\"\n  actual: \"" << actual << "\"";
    return failure;
}

::testing::AssertionResult same_files(const Files &expected, const Files &actual) {
    auto failure = ::testing::AssertionFailure();
    bool ok = true;
    for (const auto &[name, contents] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            ok = false;
            failure << "missing: " << name << "\n";
        } else if (const auto same = same_bytes(contents, found->second); !same) {
            ok = false;
            failure << name << ": " << same.message() << "\n";
        }
    }
    for (const auto &entry : actual) {
        if (expected.count(entry.first) == 0) {
            ok = false;
            failure << "unexpected: " << entry.first << " (" << entry.second.size() << " bytes)\n";
        }
    }
    return ok ? ::testing::AssertionSuccess() : failure;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A file of some 180 KB with runs and noise: more than a pipe holds, so the
// tool and the test take turns on every pipe between them.
const std::string &big_data() {
    static const std::string data = random_bytes(70000, 11) + std::string(40000, 'q') +
                                    "the cat sat on the mat; the cat sat on the hat. " +
                                    random_bytes(70000, 12);
    return data;
}

// The container that `qrvdemo in in.qrv` writes for big_data().
const std::string &big_container() {
    static const std::string container = [] {
        TempDir dir;
        dir.write("in", big_data());
        const RunResult made = run_program(QRVDEMO_PATH, {"in", "in.qrv"}, dir.path());
        EXPECT_EQ(0, made.exit_code) << made.err;
        return dir.read("in.qrv");
    }();
    return container;
}

// The tables write "@BIG@" for big_data() and "@BIGQRV@" for its container,
// as a whole field; in text, "@STATS@" is the statistics line of big_data()
// up to its name, and "@D@" the test's directory.
std::string bytes_of(const std::string &field) {
    if (field == "@BIG@") return big_data();
    if (field == "@BIGQRV@") return big_container();
    return field;
}

std::string text_of(const std::string &field, const std::string &directory) {
    std::string text = field;
    if (text.find("@STATS@") != std::string::npos) {
        // The line counts the stream, not the magic before it.
        const auto stream = static_cast<std::int64_t>(big_container().size() - 4);
        std::string head =
            statistics_line(static_cast<std::int64_t>(big_data().size()), stream, "");
        head.pop_back();  // the newline after the (empty) name
        text = replace_all(text, "@STATS@", head);
    }
    return with_directory(text, directory);
}

// A table's field as the run should show it: a token's bytes, or text.
std::string expected_of(const std::string &field, const std::string &directory) {
    return field == "@BIG@" || field == "@BIGQRV@" ? bytes_of(field) : text_of(field, directory);
}

Files files_of(const Files &fields) {
    Files files;
    for (const auto &[name, contents] : fields) files[name] = bytes_of(contents);
    return files;
}

// The names of the temporary files that stand in for a result in `directory`.
std::vector<std::string> temporaries(const std::string &directory) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, ".qrvdemo-", 9) == 0) names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// Inputs too big to write for every test: made once, in a directory of their own.
class LargeInputs {
  public:
    // 24 MiB that the compressor at -p255 gets through slowly (a few MB/s):
    // three letters at random, so every position has a long hash chain of
    // short matches.  One mebibyte repeated, which a 2 KiB window cannot see.
    const std::string &slow() { return make("slow", 24, 0); }
    // Just over 64 MiB, and exactly 64 MiB: 2 MiB of the slow letters, then a
    // hole that reads as zeros and costs no disk.
    const std::string &over_64_mib() { return make("over", 2, (std::int64_t{64} << 20) + 1); }
    const std::string &exactly_64_mib() { return make("at", 2, std::int64_t{64} << 20); }

  private:
    const std::string &make(const std::string &name, int mebibytes, std::int64_t size) {
        auto &path = paths_[name];
        if (!path.empty()) return path;
        std::string block = random_bytes(std::size_t{1} << 20, 21);
        for (char &c : block) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 3);
        const std::string target = dir_.path() + "/" + name;
        {
            std::ofstream out(target, std::ios::binary);
            for (int i = 0; i < mebibytes; ++i) out << block;
        }
        if (size != 0 && truncate(target.c_str(), size) != 0)
            ADD_FAILURE() << "cannot extend " << target;
        path = target;
        return path;
    }
    TempDir dir_;
    std::map<std::string, std::string> paths_;
};

LargeInputs &large_inputs() {
    static LargeInputs inputs;
    return inputs;
}

// --- "-" as a name: standard input and standard output -------------------

struct StreamCase {
    std::string name;
    std::string input;  // what standard input carries
    bool pipe = true;   // a pipe, else a regular file redirected to it
    std::vector<std::string> args;
    Files files;  // written before the run
    int exit_code = 0;
    std::string out;           // standard output, whole
    std::string err;           // what follows the banner
    Files after;               // files created or changed
    bool out_to_file = false;  // standard output is a regular file, not a pipe
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> c;
    // The container is the one the named file gives; the line names "-".
    c.push_back({.name = "pipe_compressed_into_a_file",
                 .input = "@BIG@",
                 .args = {"-", "out"},
                 .out = "@STATS@-\n",
                 .after = {{"out", "@BIGQRV@"}}});
    c.push_back({.name = "redirected_file_compressed_into_a_file",
                 .input = "@BIG@",
                 .pipe = false,
                 .args = {"-", "out"},
                 .out = "@STATS@-\n",
                 .after = {{"out", "@BIGQRV@"}}});
    c.push_back({.name = "pipe_compressed_into_a_pipe",
                 .input = "@BIG@",
                 .args = {"-", "-"},
                 .out = "@BIGQRV@",
                 .err = "@STATS@-\n"});
    c.push_back({.name = "file_compressed_into_a_pipe_with_its_line_on_stderr",
                 .args = {"big", "-"},
                 .files = {{"big", "@BIG@"}},
                 .out = "@BIGQRV@",
                 .err = "@STATS@@D@/big\n"});
    c.push_back({.name = "file_restored_into_a_pipe_with_its_line_on_stderr",
                 .args = {"big.qrv", "-"},
                 .files = {{"big.qrv", "@BIGQRV@"}},
                 .out = "@BIG@",
                 .err = "Decompressed @D@/big.qrv\n"});
    // The magic is read from the pipe, then the rest: nothing is read twice.
    c.push_back({.name = "container_on_a_pipe_restored_into_a_file",
                 .input = "@BIGQRV@",
                 .args = {"-", "out"},
                 .out = "Decompressed -\n",
                 .after = {{"out", "@BIG@"}}});
    c.push_back({.name = "redirected_container_restored_into_a_redirected_file",
                 .input = "@BIGQRV@",
                 .pipe = false,
                 .args = {"-", "-"},
                 .out = "@BIG@",
                 .err = "Decompressed -\n",
                 .out_to_file = true});
    c.push_back({.name = "container_on_a_pipe_restored_into_a_pipe",
                 .input = "@BIGQRV@",
                 .args = {"-", "-"},
                 .out = "@BIG@",
                 .err = "Decompressed -\n"});
    // Short inputs: the bytes read for the magic test are handed out again.
    c.push_back({.name = "empty_pipe_is_an_empty_block",
                 .args = {"-", "out"},
                 .out = "      0-->      2   0%  0.00:1  -\n",
                 .after = {{"out", kEmptyContainer}}});
    c.push_back({.name = "one_byte_on_a_pipe",
                 .input = "A",
                 .args = {"-", "out"},
                 .out = "      1-->      3 -200%  0.33:1  -\n",
                 .after = {{"out", kAContainer}}});
    c.push_back({.name = "three_bytes_of_the_magic_on_a_pipe",
                 .input = "qOr",
                 .args = {"-", "out"},
                 .out = "      3-->      5 -66%  0.60:1  -\n",
                 .after = {{"out", "qOrV\x38\x93\xce\x58\x00"s}}});
    c.push_back({.name = "four_bytes_unlike_the_magic_on_a_pipe",
                 .input = "QOrV",
                 .args = {"-", "out"},
                 .out = "      4-->      6 -50%  0.67:1  -\n",
                 .after = {{"out", "qOrV\x28\x93\xce\x45\x6c\x00"s}}});
    c.push_back({.name = "container_on_a_pipe_compressed_again",
                 .input = kEmptyContainer,
                 .args = {"-c", "-", "out"},
                 .out = "      6-->      8 -33%  0.75:1  -\n",
                 .after = {{"out", "qOrV\x38\x93\xce\x45\x66\x00\x03\x00"s}}});
    c.push_back({.name = "blocks_from_a_pipe",
                 .input = "AB",
                 .args = {"-b1", "-", "out"},
                 .out = "      2-->      8 -300%  0.25:1  -\n",
                 .after = {{"out", "qOrV\x20\xE0\x00\x21\x60\x00\xC0\x00"s}}});
    c.push_back({.name = "concatenated_containers_on_a_pipe",
                 .input = kAContainer + kTenAContainer + kEmptyContainer,
                 .args = {"-", "-"},
                 .out = "A" + kTenA,
                 .err = "Decompressed -\n"});
    c.push_back(
        {.name = "damaged_container_on_a_pipe_is_reported_as_standard_input",
         .input = "qOrV\x20\xE0"s,
         .args = {"-", "out"},
         .exit_code = 1,
         .err = message("Decompression Unsuccesfull", "-", "damaged or incomplete compressed data"),
         .after = {{"out", "A"}}});
    return c;
}

class StandardStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, ResultsAndLines) {
    const StreamCase &tc = GetParam();
    TempDir dir;
    TempDir side;  // the redirected files, outside the directory that is compared
    for (const auto &[name, contents] : files_of(tc.files)) dir.write(name, contents);
    const Files before = dir.files();

    Launch launch{.directory = dir.path()};
    for (const std::string &arg : tc.args) launch.args.push_back(with_directory(arg, dir.path()));
    const std::string input = bytes_of(tc.input);
    if (tc.pipe) {
        launch.in = Source::pipe;
        launch.input = input;
    } else {
        side.write("stdin", input);
        launch.in = Source::file;
        launch.input = side.path() + "/stdin";
    }
    if (tc.out_to_file) {
        launch.out = Sink::file;
        launch.out_path = side.path() + "/stdout";
    }
    const Outcome result = run(launch);
    EXPECT_TRUE(result.ended) << "killed at the time limit";
    EXPECT_EQ(tc.exit_code, result.exit_code()) << result.err;
    const std::string out = tc.out_to_file ? side.read("stdout") : result.out;
    EXPECT_TRUE(same_bytes(expected_of(tc.out, dir.path()), out));
    EXPECT_EQ(kBanner + text_of(tc.err, dir.path()), result.err);
    Files expected = before;
    for (const auto &[name, contents] : files_of(tc.after)) expected[name] = contents;
    EXPECT_TRUE(same_files(expected, dir.files()));
}

INSTANTIATE_TEST_SUITE_P(Table, StandardStreams, ::testing::ValuesIn(stream_cases()),
                         [](const ::testing::TestParamInfo<StreamCase> &info) {
                             return info.param.name;
                         });

// -t on a pipe times the first 8,192 bytes: exactly that many are sent and
// the pipe is left open, so a tool that waited for more, or for the end of
// the input, would still be waiting at the time limit.  Ten seconds of
// measurement, like every -t run.
TEST(StandardInputSpeed, TimesTheFirstBufferOfAPipeThatStaysOpen) {
    TempDir dir;
    const Outcome result = run({.args = {"-t", "-"},
                                .directory = dir.path(),
                                .in = Source::open_pipe,
                                .input = random_bytes(8192, 31)},
                               30);
    ASSERT_TRUE(result.ended) << "killed at the time limit: the tool waited for more input";
    EXPECT_EQ(0, result.exit_code()) << result.err;
    EXPECT_EQ(kBanner, result.err);
    std::smatch figure;
    ASSERT_TRUE(
        std::regex_match(result.out, figure, std::regex("Compression( *[0-9]+) Kbytes/s   -\n")))
        << result.out;
    const std::string digits = figure[1].str();
    EXPECT_GE(digits.size(), 5u) << result.out;  // a space, then at least four characters
    EXPECT_GT(std::stol(digits), 0) << result.out;
    EXPECT_TRUE(dir.files().empty());
}

// --- No container on a terminal ------------------------------------------

struct TerminalCase {
    std::string name;
    Files files;
    std::string input;              // on a pipe as standard input
    std::vector<std::string> args;  // "@T@" stands for the terminal's name
    bool out_on_terminal = true;    // standard output is the terminal
    int exit_code = 0;
    std::string err;       // after the banner; "@T@" stands for the terminal's name
    std::string terminal;  // what reaches the terminal
};

void PrintTo(const TerminalCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<TerminalCase> terminal_cases() {
    const std::string refused =
        message("Cannot open file2", "-", "will not write compressed data to a terminal");
    std::vector<TerminalCase> c;
    c.push_back({.name = "container_of_a_file_refused",
                 .files = {{"f", kTenA}},
                 .args = {"f", "-"},
                 .exit_code = 1,
                 .err = refused});
    c.push_back({.name = "container_of_standard_input_refused",
                 .input = kTenA,
                 .args = {"-", "-"},
                 .exit_code = 1,
                 .err = refused});
    c.push_back({.name = "container_compressed_again_refused",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"-c", "c.qrv", "-"},
                 .exit_code = 1,
                 .err = refused});
    c.push_back({.name = "terminal_named_as_the_second_file_refused",
                 .files = {{"f", kTenA}},
                 .args = {"f", "@T@"},
                 .out_on_terminal = false,
                 .exit_code = 1,
                 .err = message("Cannot open file2", "@T@",
                                "will not write compressed data to a terminal")});
    // Restored data is what a terminal is for.
    c.push_back({.name = "file_restored_onto_the_terminal",
                 .files = {{"big.qrv", "@BIGQRV@"}},
                 .args = {"big.qrv", "-"},
                 .err = "Decompressed @D@/big.qrv\n",
                 .terminal = "@BIG@"});
    c.push_back({.name = "pipe_restored_onto_the_terminal",
                 .input = kTenAContainer,
                 .args = {"-", "-"},
                 .err = "Decompressed -\n",
                 .terminal = kTenA});
    return c;
}

class TerminalOutput : public ::testing::TestWithParam<TerminalCase> {
  protected:
    void SetUp() override {
        if (!terminals_available()) GTEST_SKIP() << "this host gives no pseudo-terminal";
    }
};

TEST_P(TerminalOutput, RefusedForContainersOnly) {
    const TerminalCase &tc = GetParam();
    TempDir dir;
    for (const auto &[name, contents] : files_of(tc.files)) dir.write(name, contents);
    const Files before = dir.files();

    Launch launch{.directory = dir.path(), .in = Source::pipe, .input = tc.input};
    if (tc.out_on_terminal) launch.out = Sink::terminal;
    // A terminal named as file2 is one the test opens, and reads, itself.
    Terminal named;
    const bool by_name = std::find(tc.args.begin(), tc.args.end(), "@T@") != tc.args.end();
    if (by_name) {
        ASSERT_TRUE(named.open());
    }
    for (const std::string &arg : tc.args)
        launch.args.push_back(arg == "@T@" ? named.slave_name : with_directory(arg, dir.path()));

    Child child(launch);
    Outcome result = child.finish(20);
    if (by_name) {
        named.drain(result.terminal);
        EXPECT_EQ("", result.out);
    }
    EXPECT_TRUE(result.ended) << "killed at the time limit";
    EXPECT_EQ(tc.exit_code, result.exit_code()) << result.err;
    EXPECT_EQ(kBanner + replace_all(text_of(tc.err, dir.path()), "@T@", named.slave_name),
              result.err);
    EXPECT_TRUE(same_bytes(bytes_of(tc.terminal), result.terminal));
    EXPECT_TRUE(same_files(before, dir.files()));
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalOutput, ::testing::ValuesIn(terminal_cases()),
                         [](const ::testing::TestParamInfo<TerminalCase> &info) {
                             return info.param.name;
                         });

// --- A standard output that cannot be written ----------------------------

struct FullOutputCase {
    std::string name;
    Files files;
    std::string input;  // on a pipe as standard input
    std::vector<std::string> args;
    int exit_code = 1;
    std::string err;  // what follows the banner
    Files after;
    bool banner = true;
};

void PrintTo(const FullOutputCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<FullOutputCase> full_output_cases() {
    const std::string lost = "qrvdemo: standard output: No space left on device\n";
    const std::string not_written =
        message("Cannot write to file2", "-", "No space left on device");
    std::vector<FullOutputCase> c;
    c.push_back({.name = "statistics_line", .files = {{"f", kTenA}}, .args = {"f"}, .err = lost});
    c.push_back({.name = "statistics_line_of_standard_input",
                 .input = kTenA,
                 .args = {"-", "out"},
                 .err = lost,
                 .after = {{"out", kTenAContainer}}});
    c.push_back({.name = "decompressed_line",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "out"},
                 .err = lost,
                 .after = {{"out", kTenA}}});
    c.push_back({.name = "lines_of_a_wildcard_run",
                 .files = {{"a.txt", "A"}, {"b.txt", kTenA}},
                 .args = {"*.txt"},
                 .err = lost});
    c.push_back({.name = "container_on_standard_output",
                 .files = {{"f", kTenA}},
                 .args = {"f", "-"},
                 .err = not_written});
    c.push_back({.name = "restored_data_on_standard_output",
                 .files = {{"c.qrv", kTenAContainer}},
                 .args = {"c.qrv", "-"},
                 .err = not_written});
    c.push_back({.name = "version_line", .args = {"--version"}, .err = lost});
    c.push_back({.name = "help_text", .args = {"-h"}, .err = lost});
    // Nothing to write, nothing lost.
    c.push_back({.name = "quiet_run_writes_nothing_there",
                 .files = {{"f", kTenA}},
                 .args = {"-q", "f"},
                 .exit_code = 0,
                 .banner = false});
    return c;
}

class FullStandardOutput : public ::testing::TestWithParam<FullOutputCase> {};

TEST_P(FullStandardOutput, IsAnError) {
    const FullOutputCase &tc = GetParam();
    TempDir dir;
    for (const auto &[name, contents] : tc.files) dir.write(name, contents);
    const Files before = dir.files();
    Launch launch{.directory = dir.path(),
                  .in = Source::pipe,
                  .input = tc.input,
                  .out = Sink::file,
                  .out_path = "/dev/full"};
    for (const std::string &arg : tc.args) launch.args.push_back(with_directory(arg, dir.path()));
    const Outcome result = run(launch);
    EXPECT_EQ(tc.exit_code, result.exit_code()) << result.err;
    EXPECT_EQ((tc.banner ? kBanner : "") + with_directory(tc.err, dir.path()), result.err);
    Files expected = before;
    for (const auto &[name, contents] : tc.after) expected[name] = contents;
    EXPECT_TRUE(same_files(expected, dir.files()));
}

INSTANTIATE_TEST_SUITE_P(Table, FullStandardOutput, ::testing::ValuesIn(full_output_cases()),
                         [](const ::testing::TestParamInfo<FullOutputCase> &info) {
                             return info.param.name;
                         });

// --- Interrupted in the middle of a file ---------------------------------

// Waits until the child writes its result: a temporary file with bytes in
// it beside file2.  Stops early when file2 itself changes (a tool writing it
// in place) or the child ends; false then.
bool wait_for_temporary(Child &child, const std::string &directory, const std::string &file2,
                        const std::string &file2_before) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < limit) {
        for (const std::string &name : temporaries(directory)) {
            struct stat info;
            if (stat((directory + "/" + name).c_str(), &info) == 0 && info.st_size > 0) return true;
        }
        struct stat info;
        const bool exists = stat(file2.c_str(), &info) == 0;
        if (exists != !file2_before.empty() || (exists && read_file(file2) != file2_before)) {
            ADD_FAILURE() << "file2 changed while the result was written";
            return false;
        }
        if (!child.running()) {
            ADD_FAILURE() << "the child ended before a temporary file appeared";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no temporary file appeared in " << directory;
    return false;
}

struct InterruptCase {
    int signal_number;
    bool replaces;                  // file2 exists and -f is given
    const char *threads = nullptr;  // a -j switch; none: one thread per processor
};

std::string interrupt_name(const ::testing::TestParamInfo<InterruptCase> &info) {
    const int s = info.param.signal_number;
    const char *name = s == SIGINT    ? "SIGINT"
                       : s == SIGTERM ? "SIGTERM"
                       : s == SIGHUP  ? "SIGHUP"
                       : s == SIGQUIT ? "SIGQUIT"
                       : s == SIGPIPE ? "SIGPIPE"
                       : s == SIGXCPU ? "SIGXCPU"
                       : s == SIGALRM ? "SIGALRM"
                                      : "SIGUSR1";
    return std::string(name) +
           (info.param.replaces ? "_with_an_existing_file2" : "_with_a_new_file2") +
           (info.param.threads == nullptr ? "" : std::string("_") + (info.param.threads + 1));
}

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

// The child dies by the signal, as it would without a handler, and leaves
// file2 as it was: the old contents, or no file at all; and no temporary file.
TEST_P(Interrupt, LeavesFile2AsItWas) {
    const InterruptCase &tc = GetParam();
    const std::string &input = large_inputs().slow();
    // SIGQUIT and SIGXCPU dump core by default: no core file in the directory.
    const rlimit no_core = {0, 0};
    ASSERT_EQ(0, setrlimit(RLIMIT_CORE, &no_core));
    TempDir dir;
    const std::string old_contents = "old contents of file2\n";
    if (tc.replaces) dir.write("out.qrv", old_contents);
    const std::string file2 = dir.path() + "/out.qrv";

    Launch launch{.args = {"-p255", input, "out.qrv"}, .directory = dir.path()};
    if (tc.replaces) launch.args.insert(launch.args.begin(), "-f");
    if (tc.threads != nullptr) launch.args.insert(launch.args.begin(), tc.threads);
    Child child(launch);
    ASSERT_TRUE(child.started());
    const bool mid_file =
        wait_for_temporary(child, dir.path(), file2, tc.replaces ? old_contents : "");
    if (child.running()) kill(child.pid(), tc.signal_number);
    const Outcome result = child.finish(10);
    EXPECT_TRUE(mid_file);
    EXPECT_EQ(tc.signal_number, result.signal()) << "exit code " << result.exit_code() << "\n"
                                                 << result.err;
    EXPECT_EQ(kBanner, result.err);
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir.path()));
    Files expected;
    if (tc.replaces) expected["out.qrv"] = old_contents;
    EXPECT_TRUE(same_files(expected, dir.files()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupt,
    ::testing::Values(InterruptCase{SIGINT, true}, InterruptCase{SIGTERM, true},
                      InterruptCase{SIGHUP, true}, InterruptCase{SIGINT, false},
                      InterruptCase{SIGTERM, false}, InterruptCase{SIGHUP, false},
                      // The sequential loop and the parallel compressor alike.
                      InterruptCase{SIGINT, true, "-j1"}, InterruptCase{SIGINT, false, "-j1"},
                      InterruptCase{SIGINT, true, "-j4"}, InterruptCase{SIGINT, false, "-j4"},
                      // Signals whose default ends the program as well.
                      InterruptCase{SIGQUIT, true}, InterruptCase{SIGPIPE, false},
                      InterruptCase{SIGXCPU, true}, InterruptCase{SIGALRM, false},
                      InterruptCase{SIGUSR1, true}, InterruptCase{SIGUSR1, false, "-j1"}),
    interrupt_name);

// A hang-up that the caller ignores (as nohup does) stays ignored: the run
// goes on, its temporary file with it, until a signal it does not ignore.
// One thread, so that the run outlasts the wait after the hang-up: on all
// the cores of an idle machine the slow input takes about as long as that.
TEST(InterruptIgnored, HangUpIgnoredByTheCallerStaysIgnored) {
    const std::string &input = large_inputs().slow();
    TempDir dir;
    Launch launch{.args = {"-j1", "-p255", input, "out.qrv"},
                  .directory = dir.path(),
                  .ignored_signal = SIGHUP};
    Child child(launch);
    ASSERT_TRUE(child.started());
    const bool mid_file = wait_for_temporary(child, dir.path(), dir.path() + "/out.qrv", "");
    kill(child.pid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(child.running()) << "the ignored hang-up ended the run";
    EXPECT_EQ(1u, temporaries(dir.path()).size());
    kill(child.pid(), SIGTERM);
    const Outcome result = child.finish(10);
    EXPECT_TRUE(mid_file);
    EXPECT_EQ(SIGTERM, result.signal()) << "exit code " << result.exit_code() << "\n" << result.err;
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir.path()));
    EXPECT_TRUE(same_files({}, dir.files()));
}

// --- The result's mode and times -----------------------------------------

// A time long past, with nanoseconds, that no run could give by itself.
constexpr timespec kOldTime = {1000000000, 123456789};  // 2001-09-09
constexpr timespec kOldAccess = {999999000, 5};

struct ModeCase {
    std::string name;
    std::string input;  // file1's contents: plain data, or a container
    mode_t mode;        // file1's permission bits
    mode_t umask;
    bool replaces = false;    // file2 exists (mode 0644, modified now) and -f is given
    bool redirected = false;  // file1 reaches the tool as standard input ("-")
    std::string expected;     // file2's contents
};

void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<ModeCase> mode_cases() {
    return {
        {.name = "compressed_0600_umask_000",
         .input = kTenA,
         .mode = 0600,
         .umask = 0,
         .expected = kTenAContainer},
        {.name = "compressed_0640_umask_077",
         .input = kTenA,
         .mode = 0640,
         .umask = 077,
         .expected = kTenAContainer},
        {.name = "compressed_0755_umask_022",
         .input = kTenA,
         .mode = 0755,
         .umask = 022,
         .expected = kTenAContainer},
        {.name = "compressed_0600_replacing_file2",
         .input = kTenA,
         .mode = 0600,
         .umask = 022,
         .replaces = true,
         .expected = kTenAContainer},
        {.name = "restored_0604_umask_027",
         .input = kTenAContainer,
         .mode = 0604,
         .umask = 027,
         .expected = kTenA},
        {.name = "restored_0640_umask_077_replacing_file2",
         .input = kTenAContainer,
         .mode = 0640,
         .umask = 077,
         .replaces = true,
         .expected = kTenA},
        {.name = "redirected_file_compressed_0640_umask_077",
         .input = kTenA,
         .mode = 0640,
         .umask = 077,
         .redirected = true,
         .expected = kTenAContainer},
    };
}

class ResultMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ResultMode, TakenFromFile1WhateverTheUmask) {
    const ModeCase &tc = GetParam();
    TempDir dir;
    dir.write("in", tc.input);
    const std::string in = dir.path() + "/in";
    const std::string out = dir.path() + "/out";
    ASSERT_EQ(0, chmod(in.c_str(), tc.mode));
    const timespec times[2] = {kOldAccess, kOldTime};
    ASSERT_EQ(0, utimensat(AT_FDCWD, in.c_str(), times, 0));
    // The time as this file system keeps it, which may be coarser.
    struct stat in_info;
    ASSERT_EQ(0, stat(in.c_str(), &in_info));
    ASSERT_EQ(kOldTime.tv_sec, in_info.st_mtim.tv_sec);
    if (tc.replaces) {
        dir.write("out", "old contents of file2\n");
        ASSERT_EQ(0, chmod(out.c_str(), 0644));
    }

    Launch launch{.directory = dir.path(), .umask = tc.umask};
    if (tc.replaces) launch.args.push_back("-f");
    if (tc.redirected) {
        launch.in = Source::file;
        launch.input = in;
        launch.args.push_back("-");
    } else {
        launch.args.push_back("in");
    }
    launch.args.push_back("out");
    const Outcome result = run(launch);
    ASSERT_EQ(0, result.exit_code()) << result.err;

    struct stat info;
    ASSERT_EQ(0, stat(out.c_str(), &info));
    EXPECT_EQ(tc.mode, info.st_mode & 07777) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(in_info.st_mtim.tv_sec, info.st_mtim.tv_sec);
    EXPECT_EQ(in_info.st_mtim.tv_nsec, info.st_mtim.tv_nsec);
    EXPECT_TRUE(same_bytes(tc.expected, dir.read("out")));
    EXPECT_EQ(std::vector<std::string>{}, temporaries(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, ResultMode, ::testing::ValuesIn(mode_cases()),
                         [](const ::testing::TestParamInfo<ModeCase> &info) {
                             return info.param.name;
                         });

// Run as root, the result keeps file1's owner and group, as gzip's does.
TEST(ResultOwner, KeptWhenRunAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    dir.write("in", "AAAAAAAAAA");
    const std::string in = dir.path() + "/in";
    ASSERT_EQ(0, chown(in.c_str(), 65534, 65534));
    const Outcome result = run(Launch{.args = {"in", "out"}, .directory = dir.path()});
    ASSERT_EQ(0, result.exit_code()) << result.err;
    struct stat info;
    ASSERT_EQ(0, stat((dir.path() + "/out").c_str(), &info));
    EXPECT_EQ(65534u, info.st_uid);
    EXPECT_EQ(65534u, info.st_gid);
}

// Input from a pipe has no mode of its own: the result gets the one a new
// file gets under the umask, and the time of its writing, even when it
// replaces a file of another mode.
TEST(ResultModeOfAPipe, NewFileModeUnderTheUmask) {
    TempDir dir;
    const std::string out = dir.path() + "/out";
    dir.write("out", "old contents of file2\n");
    ASSERT_EQ(0, chmod(out.c_str(), 0600));
    const timespec times[2] = {kOldAccess, kOldTime};
    ASSERT_EQ(0, utimensat(AT_FDCWD, out.c_str(), times, 0));
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);

    const Outcome result = run({.args = {"-f", "-", "out"},
                                .directory = dir.path(),
                                .in = Source::pipe,
                                .input = kTenA,
                                .umask = 027});
    ASSERT_EQ(0, result.exit_code()) << result.err;
    struct stat info;
    ASSERT_EQ(0, stat(out.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777) << std::oct << (info.st_mode & 07777);
    EXPECT_GE(info.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
    EXPECT_TRUE(same_bytes(kTenAContainer, dir.read("out")));
}

// --- The progress line ---------------------------------------------------

// Bytes the child has read so far, from /proc; -1 when that cannot be read.
std::int64_t bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// Runs the tool on a long file, held still for 300 ms once it is well into
// the file: its clock runs on while it is stopped, so the next chunk is due
// for a redraw however fast this machine compresses.  Where /proc does not
// tell how far it has read, it is held 50 ms after it starts, long after it
// has opened its input.  `held` tells whether it was still running then.
Outcome run_held(const Launch &launch, bool &held) {
    Child child(launch);
    held = false;
    const auto start = Clock::now();
    while (child.running() && Clock::now() < start + std::chrono::seconds(5)) {
        const std::int64_t done = bytes_read(child.pid());
        if (done >= (std::int64_t{256} << 10) ||
            (done < 0 && Clock::now() > start + std::chrono::milliseconds(50))) {
            kill(child.pid(), SIGSTOP);
            held = child.running();  // stopped, not ended
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(child.pid(), SIGCONT);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return child.finish(20);
}

std::string regex_quoted(const std::string &text) {
    std::string quoted;
    for (const char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// The statistics line of `size` input bytes, whatever they compressed to.
bool is_statistics_line(const std::string &line, std::int64_t size, const std::string &name) {
    return std::regex_match(line, std::regex(" *" + std::to_string(size) +
                                             "--> *[0-9]+ +-?[0-9]+% +[0-9]+\\.[0-9][0-9]:1  " +
                                             regex_quoted(name) + "\n"));
}

// What follows the banner on the terminal: one or more progress lines, each
// drawn over the last from the start of the line, at most four a second;
// then the last erased with spaces; then the statistics line.
::testing::AssertionResult drawn_then_erased(const std::string &shown, std::int64_t size,
                                             const std::string &name, double seconds) {
    if (shown.empty() || shown[0] != '\r')
        return ::testing::AssertionFailure() << "no progress line: " << shown;
    std::vector<std::string> pieces;
    std::stringstream rest(shown.substr(1));
    for (std::string part; std::getline(rest, part, '\r');) pieces.push_back(part);
    if (pieces.size() < 3)
        return ::testing::AssertionFailure() << "no line after the progress line: " << shown;
    const std::string &spaces = pieces[pieces.size() - 2];
    const std::string &last = pieces.back();
    const std::size_t drawn = pieces.size() - 2;
    const std::regex progress("([0-9]+) MiB  ([ 0-9]{2}[0-9])%  [0-9]+\\.[0-9] MiB/s ");
    long previous = 0;
    for (std::size_t i = 0; i < drawn; ++i) {
        std::smatch m;
        if (!std::regex_match(pieces[i], m, progress))
            return ::testing::AssertionFailure() << "not a progress line: \"" << pieces[i] << "\"";
        const long megabytes = std::stol(m[1].str());
        if (megabytes < previous || megabytes > (size >> 20) || std::stol(m[2].str()) > 100)
            return ::testing::AssertionFailure()
                   << "progress out of order or range: \"" << pieces[i] << "\"";
        previous = megabytes;
    }
    if (spaces.size() < pieces[drawn - 1].size() ||
        spaces.find_first_not_of(' ') != std::string::npos)
        return ::testing::AssertionFailure()
               << "the last progress line is not erased: \"" << spaces << "\"";
    if (!is_statistics_line(last, size, name))
        return ::testing::AssertionFailure() << "not the statistics line: \"" << last << "\"";
    if (static_cast<double>(drawn) > 4 * seconds + 1)
        return ::testing::AssertionFailure() << drawn << " progress lines in " << seconds << " s";
    return ::testing::AssertionSuccess();
}

class ProgressLine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!terminals_available()) GTEST_SKIP() << "this host gives no pseudo-terminal";
    }
};

// Standard output and standard error on the same terminal, as in a shell:
// the erasing comes before the statistics line.
TEST_F(ProgressLine, DrawnAndErasedForANamedFile) {
    const std::string &input = large_inputs().over_64_mib();
    TempDir dir;
    bool held = false;
    const Outcome result = run_held({.args = {"-p255", input},
                                     .directory = dir.path(),
                                     .out = Sink::terminal,
                                     .err = Sink::terminal},
                                    held);
    ASSERT_TRUE(held) << "the run ended before it could be held";
    EXPECT_EQ(0, result.exit_code());
    ASSERT_TRUE(result.terminal.starts_with(kBanner)) << result.terminal;
    EXPECT_TRUE(drawn_then_erased(result.terminal.substr(std::strlen(kBanner)),
                                  (std::int64_t{64} << 20) + 1, input, result.seconds));
}

TEST_F(ProgressLine, DrawnAndErasedForARedirectedFile) {
    TempDir dir;
    bool held = false;
    const Outcome result = run_held({.args = {"-p255", "-"},
                                     .directory = dir.path(),
                                     .in = Source::file,
                                     .input = large_inputs().over_64_mib(),
                                     .out = Sink::terminal,
                                     .err = Sink::terminal},
                                    held);
    ASSERT_TRUE(held) << "the run ended before it could be held";
    EXPECT_EQ(0, result.exit_code());
    ASSERT_TRUE(result.terminal.starts_with(kBanner)) << result.terminal;
    EXPECT_TRUE(drawn_then_erased(result.terminal.substr(std::strlen(kBanner)),
                                  (std::int64_t{64} << 20) + 1, "-", result.seconds));
}

TEST_F(ProgressLine, NotDrawnWhenQuiet) {
    TempDir dir;
    bool held = false;
    const Outcome result = run_held({.args = {"-q", "-p255", large_inputs().over_64_mib()},
                                     .directory = dir.path(),
                                     .out = Sink::terminal,
                                     .err = Sink::terminal},
                                    held);
    ASSERT_TRUE(held) << "the run ended before it could be held";
    EXPECT_EQ(0, result.exit_code());
    EXPECT_EQ("", result.terminal);
}

TEST_F(ProgressLine, NotDrawnWhenStandardErrorIsNoTerminal) {
    TempDir dir;
    bool held = false;
    const Outcome result = run_held({.args = {"-p255", "-"},
                                     .directory = dir.path(),
                                     .in = Source::file,
                                     .input = large_inputs().over_64_mib()},
                                    held);
    ASSERT_TRUE(held) << "the run ended before it could be held";
    EXPECT_EQ(0, result.exit_code());
    EXPECT_EQ(kBanner, result.err);
    EXPECT_TRUE(is_statistics_line(result.out, (std::int64_t{64} << 20) + 1, "-")) << result.out;
}

TEST_F(ProgressLine, NotDrawnForAFileOfExactly64MiB) {
    TempDir dir;
    bool held = false;
    const Outcome result = run_held({.args = {"-p255", "-"},
                                     .directory = dir.path(),
                                     .in = Source::file,
                                     .input = large_inputs().exactly_64_mib(),
                                     .out = Sink::terminal,
                                     .err = Sink::terminal},
                                    held);
    ASSERT_TRUE(held) << "the run ended before it could be held";
    EXPECT_EQ(0, result.exit_code());
    ASSERT_TRUE(result.terminal.starts_with(kBanner)) << result.terminal;
    EXPECT_TRUE(is_statistics_line(result.terminal.substr(std::strlen(kBanner)),
                                   std::int64_t{64} << 20, "-"))
        << result.terminal;
}

}  // namespace
}  // namespace qrv_test
