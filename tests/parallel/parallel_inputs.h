// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_inputs.h - the synthetic inputs of the parallel compressor's tests.
#ifndef QRV_TESTS_PARALLEL_INPUTS_H
#define QRV_TESTS_PARALLEL_INPUTS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qrv::test {

struct NamedInput {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Text-like data: words from a small vocabulary, with numbers, so that copies
// of every length and distance occur and parses drift apart and meet again.
inline std::vector<std::uint8_t> wordy(std::size_t n, std::uint32_t seed) {
    static const char *const kWords[] = {"the ",     "stream ", "block ", "copy ",   "of ",
                                         "literal ", "window ", "hash ",  "chain ",  "and ",
                                         "segment ", "parse ",  "bits, ", "offset ", "length\n"};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const unsigned r = rng() % 20;
        if (r < 15) {
            for (const char *w = kWords[r]; *w != 0; ++w)
                out.push_back(static_cast<std::uint8_t>(*w));
        } else {
            const std::string num = std::to_string(rng() % 100000) + ' ';
            out.insert(out.end(), num.begin(), num.end());
        }
    }
    out.resize(n);
    return out;
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A pattern of `period` random bytes repeated, with a changed byte now and then.
inline std::vector<std::uint8_t> periodic(std::size_t n, std::size_t period, std::uint32_t seed,
                                          std::size_t flip_every) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> pattern(period);
    for (auto &b : pattern) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = pattern[i % period];
        if (flip_every != 0 && rng() % flip_every == 0) out[i] = static_cast<std::uint8_t>(rng());
    }
    return out;
}

// Runs of one byte of random lengths up to `longest`.
inline std::vector<std::uint8_t> long_runs(std::size_t n, std::size_t longest, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(n);
    while (out.size() < n)
        out.insert(out.end(), 1 + rng() % longest, static_cast<std::uint8_t>(rng() % 4));
    out.resize(n);
    return out;
}

// Stretches of the kinds above, one after the other.
inline std::vector<std::uint8_t> mixed(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out;
    std::uint32_t s = seed;
    while (out.size() < n) {
        const std::size_t len = 20000 + (s * 7919u) % 90000;
        std::vector<std::uint8_t> part;
        switch (s % 5) {
            case 0:
                part = wordy(len, s);
                break;
            case 1:
                part = random_bytes(len, s);
                break;
            case 2:
                part.assign(len, 0);
                break;
            case 3:
                part = periodic(len, 1 + s % 300, s, 997);
                break;
            default:
                part = long_runs(len, 5000, s);
                break;
        }
        out.insert(out.end(), part.begin(), part.end());
        ++s;
    }
    out.resize(n);
    return out;
}

}  // namespace qrv::test

#endif  // QRV_TESTS_PARALLEL_INPUTS_H
