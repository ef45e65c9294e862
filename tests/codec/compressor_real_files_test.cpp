// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// The engine against the reference model on real files of this machine, with
// the level and the mode changing from call to call.  A fixed pick of regular
// files under /usr/lib and /usr/share (see pick_files) is compressed, each
// file under two seeded schedules:
//   - cuts: source pieces of 0 to 400 bytes, most of them short (a piece of 0
//     is a call with no source), rooms of 17 bytes and up, calls again after
//     every CODEC_DEST_FULL, level and mode drawn anew for many calls, now and
//     then several blocks, kept or not, closed by the last piece or by a call
//     of its own;
//   - steady: one block in pieces of one size drawn from 100 to 400, one large
//     room, one high level and one mode, so that every call returns with the
//     source used up at the same place in the chunk cycle and the next call
//     starts on a long chunk (the searches left open across a return meet the
//     widest reads of the ring there).
// Besides, a few small files go through the steady schedule with every piece
// size from 1 to 400 in every mode at level 255.  The model is told which call
// took which bytes (ModelBlock::calls); its tokens must equal the engine's,
// and the stream must decode to the file.  Label `slow`: about 40 MB of files
// by default, split over kShards tests, two to two and a half minutes on two
// cores in release.
//
//   QRV_REAL_FILES_MB    input to take, in MB (default 40; raise it for a long run)
//   QRV_REAL_FILES_SEED  base seed of the schedules (default 1)
//   QRV_REAL_FILES_ONLY  path of one file to run alone (to repeat a reported stream;
//                        its schedules depend only on the path and the base seed)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "compressor_driver.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;

constexpr int kShards = 4;
constexpr size_t kMinFile = 1024;             // smaller files are skipped
constexpr size_t kMaxFile = 2 * 1024 * 1024;  // and larger ones
constexpr size_t kDefaultMegabytes = 40;
constexpr size_t kMinFilesFound = 40;  // fewer than this and the test says so and skips
constexpr size_t kMaxReports = 20;     // failing streams reported in full per test
// Schedules of each kind per file.  One schedule over 40 MB takes about 4.5 s
// of one core in release (engine, model, parse and decode; a steady one about
// a third more than one of cuts).
constexpr size_t kCutsPerFile = 30;
constexpr size_t kSteadyPerFile = 30;
// The sweep over every piece size: the known file and the first files of the
// pick of 8 to 32 KiB, kSweepFiles in all.
constexpr size_t kSweepFiles = 3;
constexpr size_t kSweepFileMin = 8 * 1024, kSweepFileMax = 32 * 1024;

// A file on which the engine once coded wrong copies: a short match still open
// when a call returned for want of source was searched on after the next call
// had written its first bytes into the ring, over slots the search still read
// (pieces of 112, 199, 323, 391 or 398 bytes, a large room, level 255, modes
// 0 and 1).  Taken first in every pick where it exists.
const char *const kKnownFile =
    "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.scudo_cxx-i386.a";

const char *const kRoots[] = {"/usr/lib", "/usr/share"};

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t hash_text(const std::string &s) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
    return mix(h);
}

size_t env_size(const char *name, size_t fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == '\0' ? size_t(n) : fallback;
}

struct Candidate {
    std::string path;
    size_t size = 0;
    double key = 0;  // the pick takes the lowest keys first
};

// A weighted draw without replacement, fixed by the path: -ln(u) / sqrt(size)
// with u uniform from the path's hash.  Larger files come earlier than their
// share of the count (some hundreds of files make 40 MB, not thousands of
// small ones) but not by their full size.
double pick_key(const std::string &path, size_t size) {
    const double u = (double(hash_text(path) >> 11) + 0.5) / 9007199254740992.0;  // 2^53
    return -std::log(u) / std::sqrt(double(size));
}

// Regular files of kMinFile to kMaxFile bytes under `dir`, in sorted order,
// without following symbolic links; unreadable directories are passed over.
void walk(const fs::path &dir, int depth, std::vector<Candidate> &out) {
    if (depth > 40) return;
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        names.push_back(it->path());
    std::sort(names.begin(), names.end());
    for (const fs::path &p : names) {
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            walk(p, depth + 1, out);
        } else if (fs::is_regular_file(st)) {
            const uintmax_t size = fs::file_size(p, ec);
            if (!ec && size >= kMinFile && size <= kMaxFile)
                out.push_back({p.string(), size_t(size), pick_key(p.string(), size_t(size))});
        }
    }
}

struct Pick {
    std::vector<Candidate> files;  // in order of the pick
    size_t found = 0;              // candidates seen by the walk
    size_t bytes = 0;
};

// The candidates in the order of pick_key (spread over the whole tree, the
// same on every run, and a larger total takes a superset), the known file
// first, until `budget` bytes are taken.
Pick pick_files(size_t budget) {
    std::vector<Candidate> all;
    for (const char *root : kRoots) walk(root, 0, all);
    Pick pick;
    pick.found = all.size();
    std::stable_sort(all.begin(), all.end(), [](const Candidate &a, const Candidate &b) {
        const bool ka = a.path == kKnownFile, kb = b.path == kKnownFile;
        if (ka != kb) return ka;
        return a.key < b.key;
    });
    for (Candidate &c : all) {
        if (pick.bytes >= budget) break;
        pick.bytes += c.size;
        pick.files.push_back(std::move(c));
    }
    return pick;
}

const Pick &the_pick() {
    static const Pick pick = [] {
        if (const char *only = std::getenv("QRV_REAL_FILES_ONLY"); only && *only) {
            Pick p;
            std::error_code ec;
            const uintmax_t size = fs::file_size(only, ec);
            if (!ec) {
                p.files.push_back({only, size_t(size), 0});
                p.found = 1;
                p.bytes = size_t(size);
            }
            return p;
        }
        return pick_files(env_size("QRV_REAL_FILES_MB", kDefaultMegabytes) * 1000 * 1000);
    }();
    return pick;
}

bool read_file(const std::string &path, Bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// ---- schedules ----

constexpr uint16_t kModes[] = {0x00, CODEC_MODE_1, CODEC_MODE_2, CODEC_MODE_MASK};

enum class Kind { Cuts, Steady };

const char *kind_name(Kind k) {
    return k == Kind::Cuts ? "cuts" : "steady";
}

// One codec_compress call as made, for the report.
struct Call {
    size_t first = 0;  // file offset of the first byte offered
    size_t offered = 0, consumed = 0, room = 0, written = 0;
    uint16_t level = 0, flags = 0, status = 0;
};

struct Stream {
    Bytes bytes;
    std::vector<ModelBlock> blocks;  // with the calls that took each block's bytes
    std::vector<Call> calls;
    std::string failure;  // a broken calling contract or an unexpected status
};

// The level of a call: 0, 1, 2, 7, 30, 254, 255, or any 16-bit value (of which
// only the low byte counts).  A search at a high level tests up to 256
// candidates, in the engine and in the model alike, and costs the run about a
// third more than one at level 7 on these files.
uint16_t draw_level(Rng &rng) {
    const size_t r = rng.below(20);
    if (r < 3) return 0;
    if (r < 5) return 1;
    if (r < 7) return 2;
    if (r < 10) return 7;
    if (r < 12) return 30;
    if (r < 14) return 254;
    if (r < 17) return 255;
    if (r < 19) return uint16_t(rng.below(65536));
    return uint16_t(rng.below(64));
}

size_t draw_cut(Rng &rng) {
    const size_t r = rng.below(16);
    if (r == 0) return 0;                // a call with no source
    if (r < 3) return 1 + rng.below(8);  // a byte or a few
    if (r < 9) return rng.below(120);    // about one chunk
    return rng.below(401);               // up to 400
}

// Rooms of 17 bytes and up: small ones cut the chunks down to 8 to 24 bytes
// (one head aged per refill), middle ones to less than 96; from 216 on the
// engine may take the next chunk's first bytes ahead.  `large` of 20 draws
// are 241 or more.
size_t draw_room(Rng &rng, size_t large) {
    const size_t r = rng.below(20);
    if (r >= large) return r % 2 ? 17 + rng.below(24) : 41 + rng.below(200);
    if (r + 2 < large) return 241 + rng.below(2000);
    return r % 2 ? size_t(9832) : 65535 - rng.below(2);
}

struct BlockPlan {
    size_t size = 0;
    bool keep = false;  // ended with CODEC_KEEP_HISTORY
};

// Blocks that add up to n bytes: one block mostly, now and then several,
// empty ones among them; each kept or not.
std::vector<BlockPlan> draw_blocks(Rng &rng, size_t n) {
    std::vector<size_t> sizes;
    if (rng.below(4) != 0) {
        sizes.push_back(n);
    } else {
        const size_t count = 2 + rng.below(5);
        std::vector<size_t> cuts;
        for (size_t i = 1; i < count; ++i)
            cuts.push_back(rng.below(8) == 0 ? (cuts.empty() ? 0 : cuts.back()) : rng.below(n + 1));
        std::sort(cuts.begin(), cuts.end());
        size_t at = 0;
        for (size_t c : cuts) {
            sizes.push_back(c - at);
            at = c;
        }
        sizes.push_back(n - at);
    }
    std::vector<BlockPlan> blocks;
    for (size_t size : sizes) blocks.push_back({size, rng.below(2) != 0});
    return blocks;
}
std::string flags_text(uint16_t f) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", unsigned(f));
    return b;
}

// What a schedule fixes for the whole stream.
struct Plan {
    Kind kind = Kind::Cuts;
    std::vector<BlockPlan> blocks;  // adding up to the file
    size_t piece = 0, room = 0;     // steady: every piece and every room
    uint16_t level = 0, mode = 0;   // steady: every call's; cuts: the first call's
    size_t large_rooms = 0;         // cuts: rooms of 241 or more, of 20 drawn
};

Plan draw_plan(Kind kind, Rng &rng, size_t n) {
    Plan p;
    p.kind = kind;
    if (kind == Kind::Steady) {
        p.blocks = {{n, false}};
        p.piece = 100 + rng.below(301);
        const size_t r = rng.below(4);
        p.level = r < 2 ? 255 : r == 2 ? 254 : uint16_t(192 + rng.below(64));
        p.mode = kModes[rng.below(4)];
        const size_t q = rng.below(4);
        p.room = q == 0 ? 9832 : q == 1 ? 65535 : 2000 + rng.below(8000);
    } else {
        p.blocks = draw_blocks(rng, n);
        p.level = draw_level(rng);
        p.mode = kModes[rng.below(4)];
        p.large_rooms = rng.below(2) ? 5 : 15;
    }
    return p;
}

std::string plan_text(const Plan &p) {
    std::ostringstream o;
    if (p.kind == Kind::Steady) {
        o << "pieces of " << p.piece << ", room " << p.room << ", level " << p.level
          << ", mode flags " << flags_text(p.mode);
    } else {
        o << p.large_rooms << " of 20 rooms large, starting at level " << p.level << ", mode flags "
          << flags_text(p.mode) << ", blocks";
        for (const BlockPlan &b : p.blocks) o << ' ' << b.size << (b.keep ? " kept" : "");
    }
    return o.str();
}

// Runs `file` through the engine as `plan` and `rng` draw it, recording every
// call and, per block, the first byte each call took.
Stream run_engine(const Bytes &file, const Plan &p, Rng &rng) {
    Stream s;
    WorkArea wa;
    CompressCaller caller(wa.get());
    const Kind kind = p.kind;
    uint16_t level = p.level, mode = p.mode;
    size_t base = 0;
    for (const BlockPlan &bp : p.blocks) {
        const size_t n = bp.size;
        ModelBlock blk{
            Bytes(file.begin() + std::ptrdiff_t(base), file.begin() + std::ptrdiff_t(base + n)),
            bp.keep};
        const uint16_t keep_flag = bp.keep ? uint16_t(CODEC_KEEP_HISTORY) : uint16_t(0);
        size_t at = 0;  // block bytes consumed
        bool started = false, ended = false;
        while (!ended) {
            size_t piece = kind == Kind::Steady ? p.piece : draw_cut(rng);
            piece = std::min(piece, n - at);
            // The last piece closes the block, or leaves that to a call with no source.
            const bool close =
                at + piece == n && (piece == 0 || kind == Kind::Steady || rng.below(4) != 0);
            size_t done = 0;
            for (;;) {
                if (kind == Kind::Cuts) {
                    if (rng.below(3) == 0) level = draw_level(rng);
                    if (rng.below(3) == 0) mode = kModes[rng.below(4)];
                }
                const uint16_t flags = uint16_t(mode | keep_flag | (close ? CODEC_END_BLOCK : 0));
                const size_t room = kind == Kind::Steady ? p.room : draw_room(rng, p.large_rooms);
                const size_t offered = piece - done;
                const CallRecord r =
                    caller.call(blk.bytes.data() + at + done, offered, room, flags, level, s.bytes);
                s.calls.push_back({base + at + done, offered, r.consumed, room, r.written, level,
                                   flags, r.status});
                if (!r.ok) {
                    s.failure = "the call broke the calling contract";
                    return s;
                }
                if (r.consumed) blk.calls.push_back({at + done, level, flags});
                done += r.consumed;
                const bool full = r.status & CODEC_DEST_FULL;
                std::string bad;
                if (r.status & CODEC_BLOCK_END) {
                    if (!close)
                        bad = "block ended by a call without CODEC_END_BLOCK";
                    else if (done != piece)
                        bad = "block ended with source left";
                    else if (r.status != 5 && r.status != 7)
                        bad = "status of a block end";
                } else if (close && (!full || done == piece)) {
                    // With CODEC_END_BLOCK only source left may keep the block open.
                    bad = "no block end after the last source of the block";
                } else if (full && r.status != (done == piece ? 3 : 2)) {
                    bad = "status of a full destination";
                } else if (offered && !r.consumed) {
                    bad = "no progress on a call with source";
                } else if (!offered) {
                    // Bytes are stored only as bytes are taken or a block ends.
                    if (r.written)
                        bad = "bytes stored by a call with no source";
                    else if (r.status != (started ? 0 : CODEC_SOURCE_EMPTY))
                        bad = "status of a call with no source";
                } else if (!full && done != piece) {
                    bad = "source left without CODEC_DEST_FULL";
                } else if (!full && r.status != 0) {
                    bad = "status of a call that used up its source inside a block";
                }
                if (!bad.empty()) {
                    s.failure = bad + ": status " + std::to_string(r.status) + " at call " +
                                std::to_string(s.calls.size() - 1);
                    return s;
                }
                if (r.consumed) started = true;
                if (r.status & CODEC_BLOCK_END) {
                    ended = true;
                    break;
                }
                if (full && done < piece) continue;
                break;
            }
            at += piece;
        }
        s.blocks.push_back(std::move(blk));
        base += n;
    }
    return s;
}

size_t input_length(const Token &t) {
    return t.kind == Token::Literal ? 1 : t.kind == Token::Copy ? size_t(t.length) : 0;
}

// The bytes (file offsets, the last one excluded) that the first differing
// token of `expected` codes: where it begins, and one byte on for an End or a
// missing token.
std::pair<size_t, size_t> first_difference_span(const std::vector<Token> &expected,
                                                const std::vector<Token> &actual) {
    size_t pos = 0, i = 0;
    for (; i < expected.size() && i < actual.size() && expected[i] == actual[i]; ++i)
        pos += input_length(expected[i]);
    const size_t len = i < expected.size() ? input_length(expected[i]) : 0;
    return {pos, pos + std::max<size_t>(len, 1)};
}

// Index of the call that took the byte at file offset `pos`, or the number of calls.
size_t call_index(const Stream &s, size_t pos) {
    for (size_t i = s.calls.size(); i-- > 0;) {
        const Call &c = s.calls[i];
        if (c.consumed && c.first <= pos && pos < c.first + c.consumed) return i;
    }
    return s.calls.size();
}

// The call that took the byte at file offset `pos`, and the one before it.
std::string call_at(const Stream &s, size_t pos) {
    const size_t i = call_index(s, pos);
    if (i == s.calls.size()) return "byte " + std::to_string(pos) + " taken by no call";
    const Call &c = s.calls[i];
    std::ostringstream o;
    o << "byte " << pos << " taken by call " << i << " of " << s.calls.size() << " (offered "
      << c.offered << " from " << c.first << ", consumed " << c.consumed << ", room " << c.room
      << ", level " << c.level << ", flags " << flags_text(c.flags) << "); the call before: ";
    if (i == 0) {
        o << "none";
    } else {
        const Call &p = s.calls[i - 1];
        o << "offered " << p.offered << ", consumed " << p.consumed << ", room " << p.room
          << ", level " << p.level << ", flags " << flags_text(p.flags) << ", status " << p.status;
    }
    return o.str();
}

struct Tally {
    size_t files = 0, bytes = 0, streams = 0, calls = 0, differences = 0, unreadable = 0;
};

// Compresses one file as `plan` and `rng` say and checks the stream; counts
// and reports a difference (false).  `again` tells how to repeat the stream.
bool check_stream(const std::string &path, const Bytes &file, const Plan &plan, Rng &rng,
                  const std::string &again, Tally &tally) {
    const Stream s = run_engine(file, plan, rng);
    ++tally.streams;
    tally.calls += s.calls.size();
    std::ostringstream where;
    where << path << " (" << file.size() << " bytes), schedule " << kind_name(plan.kind) << ", "
          << plan_text(plan) << " (" << again << ")";
    std::string problem;
    if (!s.failure.empty()) {
        problem = s.failure;
    } else {
        const ParsedStream parsed = parse_tokens(s.bytes);
        const std::vector<Token> expected = model_compress(s.blocks, 0, 0);
        const std::string diff = first_token_difference(expected, parsed.tokens);
        if (!diff.empty()) {
            const auto [from, to] = first_difference_span(expected, parsed.tokens);
            problem = "tokens differ from the model: " + diff + "; " + call_at(s, from);
            // A token across a return: the call that took its last byte too.
            if (call_index(s, to - 1) != call_index(s, from)) problem += "; " + call_at(s, to - 1);
        } else if (!parsed.complete) {
            problem = "the stream does not end at the end of its last block";
        } else {
            WorkArea d;
            size_t blocks_seen = 0;
            const Bytes back = decompress_all(d.get(), s.bytes, 9832, 8192, &blocks_seen);
            if (back != file) {
                const auto m = std::mismatch(back.begin(), back.end(), file.begin(), file.end());
                const size_t pos = size_t(m.first - back.begin());
                problem = "decoded " + std::to_string(back.size()) +
                          " bytes that differ from the file from byte " + std::to_string(pos) +
                          "; " + call_at(s, pos);
            } else if (blocks_seen != s.blocks.size()) {
                problem = "decoded " + std::to_string(blocks_seen) + " blocks, expected " +
                          std::to_string(s.blocks.size());
            }
        }
    }
    if (problem.empty()) return true;
    if (++tally.differences <= kMaxReports) ADD_FAILURE() << where.str() << ": " << problem;
    return false;
}

class RealFiles : public ::testing::TestWithParam<int> {};

// Files go to the shards in the order of the pick, each to the one with the
// fewest bytes so far.
std::vector<size_t> files_of_shard(const Pick &pick, int shard) {
    std::vector<size_t> load(kShards, 0), mine;
    for (size_t i = 0; i < pick.files.size(); ++i) {
        const size_t to = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[to] += pick.files[i].size;
        if (int(to) == shard) mine.push_back(i);
    }
    return mine;
}

TEST_P(RealFiles, EngineMatchesModelWithSettingsPerCall) {
    const Pick &pick = the_pick();
    const bool only = std::getenv("QRV_REAL_FILES_ONLY") && *std::getenv("QRV_REAL_FILES_ONLY");
    if (only && pick.files.empty()) FAIL() << "QRV_REAL_FILES_ONLY names no readable file";
    if (!only && pick.found < kMinFilesFound)
        GTEST_SKIP() << "only " << pick.found << " regular files of " << kMinFile << " to "
                     << kMaxFile << " bytes under /usr/lib and /usr/share; " << kMinFilesFound
                     << " or more are needed";
    const uint64_t base_seed = env_size("QRV_REAL_FILES_SEED", 1);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<size_t> mine = files_of_shard(pick, GetParam());
    if (mine.empty()) GTEST_SKIP() << "no file for this shard (" << pick.files.size() << " picked)";
    Tally tally;
    Bytes file;
    for (size_t i : mine) {
        const std::string &path = pick.files[i].path;
        if (!read_file(path, file) || file.empty()) {
            ++tally.unreadable;
            continue;
        }
        ++tally.files;
        tally.bytes += file.size();
        for (size_t k = 0; k < kCutsPerFile + kSteadyPerFile; ++k) {
            const Kind kind = k < kCutsPerFile ? Kind::Cuts : Kind::Steady;
            const uint64_t seed = mix(mix(base_seed ^ hash_text(path)) + k);
            Rng rng(seed);
            const Plan plan = draw_plan(kind, rng, file.size());
            check_stream(path, file, plan, rng,
                         "seed " + std::to_string(seed) + "; again: QRV_REAL_FILES_ONLY=" + path +
                             " QRV_REAL_FILES_SEED=" + std::to_string(base_seed),
                         tally);
        }
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "[ real files ] shard %d of %d: %zu files, %zu bytes, %zu streams, %zu calls, "
        "%zu differences, %zu unreadable, %.1f s (pick: %zu of %zu candidates, %zu bytes, "
        "seed %llu)\n",
        GetParam(), kShards, tally.files, tally.bytes, tally.streams, tally.calls,
        tally.differences, tally.unreadable, secs, pick.files.size(), pick.found, pick.bytes,
        static_cast<unsigned long long>(base_seed));
    std::fflush(stdout);
    EXPECT_EQ(tally.differences, 0u)
        << "streams that differ (the first " << kMaxReports << " are reported above)";
    EXPECT_GT(tally.files, 0u) << "no file of this shard could be read";
}

INSTANTIATE_TEST_SUITE_P(Shards, RealFiles, ::testing::Range(0, kShards));

// Every piece size from 1 to 400, in every mode at level 255, a room of 2,048,
// on the known file (where present) and the first files of the pick of 8 to 32 KiB:
// each size puts the returns at another place in the chunk cycle.
TEST(RealFilesEveryPieceSize, EngineMatchesModelAtLevel255) {
    const Pick &pick = the_pick();
    std::vector<const Candidate *> files;
    for (const Candidate &c : pick.files)
        if (files.size() < kSweepFiles &&
            (c.path == kKnownFile || (c.size >= kSweepFileMin && c.size <= kSweepFileMax)))
            files.push_back(&c);
    if (files.empty())
        GTEST_SKIP() << "no file of " << kSweepFileMin << " to " << kSweepFileMax
                     << " bytes in the pick from /usr/lib and /usr/share, nor the known file";
    Tally tally;
    Bytes file;
    for (const Candidate *c : files) {
        if (!read_file(c->path, file) || file.empty()) continue;
        ++tally.files;
        tally.bytes += file.size();
        for (size_t piece = 1; piece <= 400; ++piece)
            for (uint16_t mode : kModes) {
                Plan plan;
                plan.kind = Kind::Steady;
                plan.blocks = {{file.size(), false}};
                plan.piece = piece;
                plan.room = 2048;
                plan.level = 255;
                plan.mode = mode;
                Rng unused(0);
                check_stream(c->path, file, plan, unused, "every piece size", tally);
            }
    }
    std::printf(
        "[ real files ] every piece size: %zu files, %zu bytes, %zu streams, %zu calls, "
        "%zu differences\n",
        tally.files, tally.bytes, tally.streams, tally.calls, tally.differences);
    std::fflush(stdout);
    EXPECT_EQ(tally.differences, 0u)
        << "streams that differ (the first " << kMaxReports << " are reported above)";
    EXPECT_GT(tally.files, 0u) << "no file could be read";
}

}  // namespace
}  // namespace qrv::test
