// compiler.h - the codec's compiler helpers: forced inlining and its checks.
//
// Every GNU spelling the engines use lives here, with a plain fallback for
// compilers without it.
#ifndef QRV_CODEC_COMPILER_H
#define QRV_CODEC_COMPILER_H

#if defined(__GNUC__) || defined(__clang__)
#define QRV_INLINE inline __attribute__((always_inline))
#define QRV_INLINE_LAMBDA __attribute__((always_inline))
#define QRV_NOINLINE __attribute__((noinline))
#define QRV_TRAP() __builtin_trap()
#else
#define QRV_INLINE inline
#define QRV_INLINE_LAMBDA
#define QRV_NOINLINE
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
#define QRV_ASSERT(cond)          \
    do {                          \
        if (!(cond)) QRV_TRAP();  \
    } while (0)
#else
#define QRV_ASSERTS_ON 0
#define QRV_ASSERT(cond) \
    do {                 \
    } while (0)
#endif

#endif  // QRV_CODEC_COMPILER_H
