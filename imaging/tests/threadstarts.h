// Thread starts of a test program go through this definition of
// pthread_create, which can refuse starts from the n-th on the way an
// exhausted process would (EAGAIN). Include it in one source of a program.
#ifndef IMAGING_TESTS_THREADSTARTS_H
#define IMAGING_TESTS_THREADSTARTS_H

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace threadstarts {
inline std::atomic<int> startsBeforeFailure{-1};  // -1: never refuse
inline std::atomic<int> starts{0};                // every attempt, counted

// Refuses every start after the next n while it lives.
struct FailAfter {
  explicit FailAfter(int n) {
    starts = 0;
    startsBeforeFailure = n;
  }
  ~FailAfter() { startsBeforeFailure = -1; }
  FailAfter(const FailAfter&) = delete;
  FailAfter& operator=(const FailAfter&) = delete;
};
}  // namespace threadstarts

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* argument) noexcept {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  ++threadstarts::starts;
  const int left = threadstarts::startsBeforeFailure.load();
  if (left == 0) return EAGAIN;
  if (left > 0) threadstarts::startsBeforeFailure = left - 1;
  return real(thread, attr, routine, argument);
}

#endif
