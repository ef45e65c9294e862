// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// parallel_compress.cpp - compresses a file on several threads with
// qrv_parallel.hpp (C++20), from a reader to a writer, and checks the
// promise: the stream is the one qrv::compress writes on one thread.
//
//   qrv_example_parallel_cpp THREADS INPUT OUTPUT
//
// The file is read and OUTPUT written through compress_with() on a pool of
// THREADS threads (level 7, mode 2, one block: the stream qrvdemo writes
// after its 4-byte magic); then the file is compressed in one call on the
// pool and on one thread.  Exit status 0 when all three are equal and the
// stream restored on the pool (qrv::parallel::decompress) is the file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "qrv_parallel.hpp"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: qrv_example_parallel_cpp THREADS INPUT OUTPUT\n";
        return 1;
    }
    const auto threads = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    auto pool = qrv::parallel::Pool::create(threads);
    if (!pool) {
        std::cerr << "qrv_example_parallel_cpp: " << qrv::parallel::error_text(pool.error())
                  << '\n';
        return 1;
    }
    auto compressor = qrv::parallel::StreamCompressor::create(*pool);
    if (!compressor) return 1;
    std::ifstream input(argv[2], std::ios::binary);
    std::ofstream output(argv[3], std::ios::binary);
    if (!input || !output) {
        std::cerr << "qrv_example_parallel_cpp: cannot open the files\n";
        return 1;
    }
    std::vector<std::uint8_t> streamed;
    const qrv::parallel::Error e = compressor->compress_with(
        [&](std::span<std::uint8_t> buffer) -> std::size_t {
            input.read(reinterpret_cast<char *>(buffer.data()),
                       static_cast<std::streamsize>(buffer.size()));
            if (input.bad()) throw std::ios_base::failure("read");
            return static_cast<std::size_t>(input.gcount());
        },
        [&](std::span<const std::uint8_t> data) {
            streamed.insert(streamed.end(), data.begin(), data.end());
            output.write(reinterpret_cast<const char *>(data.data()),
                         static_cast<std::streamsize>(data.size()));
            return static_cast<bool>(output);
        });
    output.close();
    if (e != qrv::parallel::Error::ok || !output) {
        std::cerr << "qrv_example_parallel_cpp: " << qrv::parallel::error_text(e) << '\n';
        return 1;
    }
    std::ifstream again(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(again)),
                                         std::istreambuf_iterator<char>());
    const auto one_thread = qrv::compress(data);
    const auto on_pool = qrv::parallel::compress(*pool, data);
    if (!one_thread || !on_pool || *on_pool != *one_thread || streamed != *one_thread) {
        std::cerr << "qrv_example_parallel_cpp: the streams are not the one-thread stream\n";
        return 1;
    }
    const auto restored = qrv::parallel::decompress(*pool, streamed);
    if (!restored || *restored != data) {
        std::cerr << "qrv_example_parallel_cpp: restoring on the pool did not give the input\n";
        return 1;
    }
    std::cout << pool->threads() << " threads: " << streamed.size()
              << " bytes, the one-thread stream\n";
    return 0;
}
