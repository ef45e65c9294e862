// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// compiler.h - the codec's compiler helpers: forced inlining, its checks,
// kept symbols and selections the optimiser may not turn into branches.
//
// Every GNU spelling the engines use lives here, with a plain fallback for
// compilers without it.  The fallbacks give the same results; only speed may
// differ.  The header needs C++17 only: the bit counts and bit_cast below
// stand in for <bit>, and QRV_LITTLE_ENDIAN for std::endian.
#ifndef QRV_CODEC_COMPILER_H
#define QRV_CODEC_COMPILER_H

#include <cstdint>
#include <cstring>
#include <type_traits>
#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<bit>)
#include <bit>
#endif
#endif

// QRV_GNU: the compiler takes GNU attributes, builtins and inline assembly.
// Defining it as 0 (-DQRV_GNU=0) builds the plain fallbacks with any compiler.
#if !defined(QRV_GNU)
#if defined(__GNUC__) || defined(__clang__)
#define QRV_GNU 1
#else
#define QRV_GNU 0
#endif
#endif

// QRV_INLINE, QRV_INLINE_LAMBDA: forced inlining of a function, of a lambda
// (after its parameter list).  QRV_NOINLINE: kept out of line.  QRV_USED: a
// definition kept in the object although nothing refers to it (the fallback
// only silences the warning).  QRV_TRAP(): stops the program at once.
#if QRV_GNU
#define QRV_INLINE inline __attribute__((always_inline))
#define QRV_INLINE_LAMBDA __attribute__((always_inline))
#define QRV_NOINLINE __attribute__((noinline))
#define QRV_USED __attribute__((used))
#define QRV_TRAP() __builtin_trap()
#else
#define QRV_INLINE inline
#define QRV_INLINE_LAMBDA
#define QRV_NOINLINE
#define QRV_USED [[maybe_unused]]
#define QRV_TRAP() (*static_cast<volatile int *>(nullptr) = 0)
#endif

// QRV_ASSERT(cond) checks a bound or an invariant that a fast path rests on.
// It is compiled in when QRV_ENABLE_ASSERTS is defined (the asan and fuzz
// presets do so, through the QRV_ASSERTS option) and traps on failure: the
// codec calls no library function that could report it, and a trap is what
// the sanitizers and the fuzzer catch.  Without it the condition is not
// evaluated at all.
#if defined(QRV_ENABLE_ASSERTS)
#define QRV_ASSERTS_ON 1
#define QRV_ASSERT(cond)         \
    do {                         \
        if (!(cond)) QRV_TRAP(); \
    } while (0)
#else
#define QRV_ASSERTS_ON 0
#define QRV_ASSERT(cond) \
    do {                 \
    } while (0)
#endif

// QRV_LITTLE_ENDIAN: 1 on a little-endian host, 0 on a big-endian one.  The
// codec's results never depend on it (memory_access.h reads and writes byte
// by byte where it is 0 or unknown); it only tells where a native word move
// may stand in for the bytes.
#if !defined(QRV_LITTLE_ENDIAN)
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QRV_LITTLE_ENDIAN 1
#elif defined(_M_X64) || defined(_M_IX86) || defined(_M_ARM64)
#define QRV_LITTLE_ENDIAN 1
#else
#define QRV_LITTLE_ENDIAN 0
#endif
#endif

// QRV_UNALIGNED_WORDS: the target loads and stores 16-, 32- and 64-bit words
// at any address with ordinary instructions (x86, and ARM cores that report
// unaligned access, such as Cortex-M3/M4/M7 and AArch64; not Cortex-M0).
// There a memcpy of a word is one move; elsewhere it may be a library call.
#if !defined(QRV_UNALIGNED_WORDS)
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86) || \
    defined(__ARM_FEATURE_UNALIGNED)
#define QRV_UNALIGNED_WORDS 1
#else
#define QRV_UNALIGNED_WORDS 0
#endif
#endif

// QRV_WORD_BITS: the width of the target's general registers, 64 or 32 (or
// less).  On 32-bit cores 64-bit bit counts are done in halves, so that they
// need no libgcc helper (__ctzdi2, __clzdi2).
#if UINTPTR_MAX > 0xFFFFFFFFu
#define QRV_WORD_BITS 64
#else
#define QRV_WORD_BITS 32
#endif

namespace qrv {

// Bit counts, as std::countr_zero and std::countl_zero (an int, as they
// return) but for C++17 and with a precondition: x is not 0 (QRV_ASSERT
// checks it).  Callers make that hold by or-ing in a stop bit, which also
// bounds the result.
namespace plain_bits {
// The plain fallbacks: de Bruijn multiplications, exact for every x != 0.
inline int ctz32(uint32_t x) {
    static constexpr uint8_t kIndex[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                           15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                           16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
    const uint32_t product = (x & (0u - x)) * 0x077CB531u;  // lowest set bit times the sequence
    return kIndex[product >> 27];
}
inline int clz32(uint32_t x) {
    static constexpr uint8_t kIndex[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16,
                                           18, 22, 25, 3,  30, 8,  12, 20, 28, 15, 17,
                                           24, 7,  19, 27, 23, 6,  26, 5,  4,  31};
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;  // every bit below the highest set one is now set
    const uint32_t product = x * 0x07C4ACDDu;
    return 31 - kIndex[product >> 27];
}
}  // namespace plain_bits

// C++20's <bit> where the library has it (the engines then compile as they
// did with std::countr_zero and std::countl_zero), else the GNU builtins,
// else the plain code.  64-bit counts on 32-bit cores are done in halves.
#if defined(__cpp_lib_bitops)
#define QRV_BITS_FROM_STD 1
#else
#define QRV_BITS_FROM_STD 0
#endif

inline int ctz32(uint32_t x) {
    QRV_ASSERT(x != 0);
#if QRV_BITS_FROM_STD
    return std::countr_zero(x);
#elif QRV_GNU
    return __builtin_ctz(x);
#else
    return plain_bits::ctz32(x);
#endif
}
inline int clz32(uint32_t x) {
    QRV_ASSERT(x != 0);
#if QRV_BITS_FROM_STD
    return std::countl_zero(x);
#elif QRV_GNU
    return __builtin_clz(x);
#else
    return plain_bits::clz32(x);
#endif
}
inline int ctz64(uint64_t x) {
    QRV_ASSERT(x != 0);
#if QRV_WORD_BITS == 64 && QRV_BITS_FROM_STD
    return std::countr_zero(x);
#elif QRV_WORD_BITS == 64 && QRV_GNU
    return __builtin_ctzll(x);
#else
    const auto low = uint32_t(x);
    return low != 0 ? ctz32(low) : 32 + ctz32(uint32_t(x >> 32));
#endif
}
inline int clz64(uint64_t x) {
    QRV_ASSERT(x != 0);
#if QRV_WORD_BITS == 64 && QRV_BITS_FROM_STD
    return std::countl_zero(x);
#elif QRV_WORD_BITS == 64 && QRV_GNU
    return __builtin_clzll(x);
#else
    const auto high = uint32_t(x >> 32);
    return high != 0 ? clz32(high) : 32 + clz32(uint32_t(x));
#endif
}

// std::bit_cast for C++17: the bytes of `from` read as a To.
template <typename To, typename From>
inline To bit_cast(const From &from) {
    static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>,
                  "bit_cast copies bytes");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// `v` unchanged, but hidden from the optimiser, so that a select made on it
// stays a select and is not merged into a branch on the same condition.
QRV_INLINE unsigned opaque(unsigned v) {
#if QRV_GNU
    __asm__("" : "+r"(v));
#endif
    return v;
}

// Branch-free selections: a plain condition may become a branch, and where
// these are used the outcome follows no pattern a predictor could learn.  On
// x86-64 each is one test and one conditional move; elsewhere the plain
// condition, which the compiler may or may not turn into a select.
#if QRV_GNU && defined(__x86_64__)
#define QRV_X86_64_SELECT 1
#else
#define QRV_X86_64_SELECT 0
#endif

// if_negative when x, read as a signed number, is below 0, else otherwise.
template <typename T>
inline T pick_if_negative(uint64_t x, T if_negative, T otherwise) {
#if QRV_X86_64_SELECT
    __asm__("test %1, %1\n\tcmovs %2, %0" : "+r"(otherwise) : "r"(x), "r"(if_negative) : "cc");
    return otherwise;
#else
    return int64_t(x) < 0 ? if_negative : otherwise;
#endif
}

// if_nonzero when x is not 0, else otherwise.
template <typename T>
inline T pick_if_nonzero(uint32_t x, T if_nonzero, T otherwise) {
#if QRV_X86_64_SELECT
    __asm__("test %1, %1\n\tcmovnz %2, %0" : "+r"(otherwise) : "r"(x), "r"(if_nonzero) : "cc");
    return otherwise;
#else
    return x != 0 ? if_nonzero : otherwise;
#endif
}

}  // namespace qrv

// The codec's casts from size_t are written for hosts whose size_t is wider
// than unsigned; where it is not (32-bit ARM), a few of them are casts to the
// same type, which a consumer's global -Wuseless-cast -Werror would stop.  A
// source whose casts are such says QRV_ALLOW_SAME_TYPE_CASTS once, after its
// includes (a diagnostic setting only: the code is the same).
#if defined(__GNUC__) && !defined(__clang__)
#define QRV_ALLOW_SAME_TYPE_CASTS _Pragma("GCC diagnostic ignored \"-Wuseless-cast\"")
#else
#define QRV_ALLOW_SAME_TYPE_CASTS
#endif

#endif  // QRV_CODEC_COMPILER_H
