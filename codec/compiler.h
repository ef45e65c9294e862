// compiler.h - the codec's compiler helpers: forced inlining, its checks,
// kept symbols and selections the optimiser may not turn into branches.
//
// Every GNU spelling the engines use lives here, with a plain fallback for
// compilers without it.  The fallbacks give the same results; only speed may
// differ.  (Bit counts come from <bit>: std::countl_zero, std::countr_zero.)
#ifndef QRV_CODEC_COMPILER_H
#define QRV_CODEC_COMPILER_H

#include <cstdint>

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

namespace qrv {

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

// if_zero when the low 6 bits of x are all 0, else otherwise.
inline uint32_t pick_if_low6_zero(uint32_t x, uint32_t if_zero, uint32_t otherwise) {
#if QRV_X86_64_SELECT
    __asm__("test $63, %1\n\tcmovz %2, %0" : "+r"(otherwise) : "r"(x), "r"(if_zero) : "cc");
    return otherwise;
#else
    return (x & 63) == 0 ? if_zero : otherwise;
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

#endif  // QRV_CODEC_COMPILER_H
