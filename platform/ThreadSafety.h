// Lock annotations for Clang's -Wthread-safety; nothing under other
// compilers. They let the compiler check that what needs EngineLock runs
// with it held.
#pragma once

#if defined(__clang__)
#define ORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVANE_THREAD_ATTRIBUTE(x)
#endif

#define ORVANE_CAPABILITY(name) ORVANE_THREAD_ATTRIBUTE(capability(name))
#define ORVANE_REQUIRES(...) ORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ORVANE_EXCLUDES(...) ORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ORVANE_ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ORVANE_TRY_ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ORVANE_RELEASE(...) ORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ORVANE_NO_THREAD_ANALYSIS ORVANE_THREAD_ATTRIBUTE(no_thread_safety_analysis)
