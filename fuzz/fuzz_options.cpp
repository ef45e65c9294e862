// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// fuzz_options - the tool's command-line parser on any argument vector.
//
// The input is cut at its 0 bytes into at most kMaxArguments arguments, each
// placed in its own buffer whose terminator is the last byte before a guard
// page: any read or write past an argument's terminator faults at once.
//
// Checked: the parser returns one of its outcomes and never ends the
// program; it leaves the arguments as they were; a refused switch token is
// kept, terminated and not empty; with settings ready there are one or two names, both paths are
// terminated inside their buffers, the block size is at least 1, a first name
// with wildcards comes alone and sets compress-only; and parsing the same
// arguments again gives the same outcome and settings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "platform.h"
#include "tool.h"

namespace {

using qrv::fuzz::GuardedBuffer;
using qrvdemo::ParseOutcome;
using qrvdemo::ToolSettings;

constexpr size_t kMaxArguments = 12;

struct Arguments {
    std::vector<std::unique_ptr<GuardedBuffer>> storage;
    std::vector<char *> argv;

    explicit Arguments(const std::vector<std::vector<uint8_t>> &args) {
        for (const std::vector<uint8_t> &a : args) {
            storage.push_back(std::make_unique<GuardedBuffer>(a.size() + 1));
            GuardedBuffer &b = *storage.back();
            if (!a.empty()) std::memcpy(b.data(), a.data(), a.size());
            b.data()[a.size()] = 0;
            argv.push_back(reinterpret_cast<char *>(b.data()));
        }
        argv.push_back(nullptr);
    }
    int argc() const { return int(argv.size() - 1); }
};

bool terminated(const char *text, size_t limit) {
    return std::memchr(text, 0, limit) != nullptr;
}

bool same_settings(const ToolSettings &a, const ToolSettings &b) {
    return a.name_count == b.name_count && std::strcmp(a.file1_path, b.file1_path) == 0 &&
           std::strcmp(a.file2_path, b.file2_path) == 0 && a.compress_only == b.compress_only &&
           a.measure_speed == b.measure_speed && a.block_size == b.block_size &&
           a.codec_flags == b.codec_flags && a.perf_level == b.perf_level && a.force == b.force &&
           a.quiet == b.quiet && a.file1_is_stdin == b.file1_is_stdin &&
           a.file2_is_stdout == b.file2_is_stdout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::vector<uint8_t>> args = {{'q', 'r', 'v', 'd', 'e', 'm', 'o'}};
    args.emplace_back();
    for (size_t i = 0; i < size && args.size() <= kMaxArguments; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(data[i]);
    }

    Arguments first(args), second(args);
    // Set apart from the program's own settings, so nothing but the parser
    // writes them; filled with junk first to show that the parser sets every field.
    static ToolSettings a, b;
    std::memset(static_cast<void *>(&a), 0x5A, sizeof a);
    std::memset(static_cast<void *>(&b), 0xA5, sizeof b);
    const ParseOutcome outcome = qrvdemo::parse_arguments(first.argc(), first.argv.data(), a);
    const ParseOutcome again = qrvdemo::parse_arguments(second.argc(), second.argv.data(), b);

    FUZZ_CHECK(outcome == ParseOutcome::settings_ready || outcome == ParseOutcome::usage ||
               outcome == ParseOutcome::unknown_switch || outcome == ParseOutcome::bad_switch ||
               outcome == ParseOutcome::name_unresolvable || outcome == ParseOutcome::no_memory ||
               outcome == ParseOutcome::help || outcome == ParseOutcome::version);
    FUZZ_CHECK(outcome == again);
    for (size_t i = 0; i < args.size(); ++i) {
        FUZZ_CHECK(
            std::strlen(first.argv[i]) == args[i].size() &&
            (args[i].empty() || std::memcmp(first.argv[i], args[i].data(), args[i].size()) == 0));
    }
    if (outcome == ParseOutcome::unknown_switch || outcome == ParseOutcome::bad_switch) {
        FUZZ_CHECK(terminated(a.bad_switch, sizeof a.bad_switch) && a.bad_switch[0] != 0);
        FUZZ_CHECK(std::strcmp(a.bad_switch, b.bad_switch) == 0);
    }
    if (outcome != ParseOutcome::settings_ready) return 0;

    FUZZ_CHECK(a.name_count == 1 || a.name_count == 2);
    FUZZ_CHECK(terminated(a.file1_path, sizeof a.file1_path) && a.file1_path[0] != 0);
    if (a.name_count == 2)
        FUZZ_CHECK(terminated(a.file2_path, sizeof a.file2_path) && a.file2_path[0] != 0);
    FUZZ_CHECK(a.block_size >= 1);
    // A standard stream is named "-" and is never a pattern.
    FUZZ_CHECK(!a.file1_is_stdin || std::strcmp(a.file1_path, "-") == 0);
    FUZZ_CHECK(!a.file2_is_stdout || (a.name_count == 2 && std::strcmp(a.file2_path, "-") == 0));
    if (qrvdemo::has_wildcards(a.file1_path)) FUZZ_CHECK(a.name_count == 1 && a.compress_only);
    FUZZ_CHECK(same_settings(a, b));
    return 0;
}
