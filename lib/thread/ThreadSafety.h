// The attributes of clang's thread-safety analysis (-Wthread-safety), so
// that the compiler checks the lock rules that comments used to state: a
// lock type is a CAPABILITY, a guard a SCOPED_CAPABILITY, a function says
// what it ACQUIREs, RELEASEs or REQUIRES, a member which lock it is
// GUARDED_BY. Other compilers see the macros as empty.
//
// NO_THREAD_SAFETY_ANALYSIS marks a function whose locking the analysis
// cannot follow (a lock handed from one function to another, a lock reached
// through a table); each use says why on the line above it.
#pragma once

#if defined(__clang__)
#define CVR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CVR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CVR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CVR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CVR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CVR_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) CVR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CVR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) CVR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) CVR_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) CVR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) CVR_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) CVR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) CVR_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Releases a hold of either mode.
#define RELEASE_GENERIC(...) CVR_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CVR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) CVR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) CVR_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) CVR_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) CVR_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CVR_THREAD_ANNOTATION(no_thread_safety_analysis)
