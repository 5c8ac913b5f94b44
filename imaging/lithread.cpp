/*
 * Wraps POSIX threads and events in handles and spreads one routine over ZELK_WORKER_COUNT
 * argument records. While a ZELKWorkerCrewScope holds a crew on the calling thread, ZELKRunWorkers
 * hands each stage to its waiting workers through the thread-local tCrew; otherwise it starts
 * threads for the one call and joins them. Either way the caller blocks until the started routines
 * have returned, so records may live on its stack. ZELKRunWorkerRecords and
 * ZELKRunEveryWorkerRecord derive the arguments from an array, and the second also copes with
 * threads that cannot be started.
 */
#include "imaging/lithread.h"

#include <pthread.h>

#include <new>

#include "platform/mmem.h"

static_assert(sizeof(pthread_t) <= sizeof(void*),
              "a thread identifier must fit in the handle");

// Event that resets itself: the flag remembers a signal sent before anyone waits, and a wait
// consumes it. Signals do not add up, so two in a row release one wait.
struct ZELK_MEVENT_ {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t signalled;  // 0 or 1
};

namespace {

pthread_t toThread(ZELK_MTHREAD handle) {
  return static_cast<pthread_t>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

ZELK_MTHREAD ZELK_MThreadCreate(ZELK_MTHREAD_ROUTINE routine, void* argument) {
  if (!routine) return nullptr;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, routine, argument) != 0) return nullptr;
  return reinterpret_cast<ZELK_MTHREAD>(static_cast<uintptr_t>(thread));
}

// Ignores the timeout and blocks until the thread has ended. The join also releases the thread, so
// a handle may be waited for only once; null is skipped.
MRESULT ZELK_MWaitForSingleThread(ZELK_MTHREAD thread, int32_t /*timeout*/) {
  if (thread) pthread_join(toThread(thread), nullptr);
  return MRC_OK;
}

MRESULT ZELK_MThreadDestory(ZELK_MTHREAD /*thread*/) { return MRC_OK; }

MRESULT ZELK_MThreadExit(ZELK_MTHREAD thread) {
  return ZELK_MWaitForSingleThread(thread, -1);
}

ZELK_MEVENT* ZELK_MEventCreate(void) {
  ZELK_MEVENT* e = static_cast<ZELK_MEVENT*>(MMemAlloc(nullptr, sizeof(ZELK_MEVENT)));
  if (!e) return nullptr;
  e->signalled = 0;
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
    MMemFree(nullptr, e);
    return nullptr;
  }
  if (pthread_cond_init(&e->cond, nullptr) != 0) {
    pthread_mutex_destroy(&e->mutex);
    MMemFree(nullptr, e);
    return nullptr;
  }
  return e;
}

int32_t ZELK_MEventSignal(ZELK_MEVENT* event) {
  if (!event) return -2;
  if (pthread_mutex_lock(&event->mutex) != 0) return -1;
  event->signalled = 1;
  const int rc = pthread_cond_signal(&event->cond);
  pthread_mutex_unlock(&event->mutex);
  return rc == 0 ? 0 : -1;
}

int32_t ZELK_MEventWait(ZELK_MEVENT* event, int32_t timeout) {
  if (!event) return -2;
  if (pthread_mutex_lock(&event->mutex) != 0) return -1;
  int rc = 0;
  // A spurious wake-up goes back to waiting: the call returns only for a
  // signal.
  if (timeout == -1) {
    while (!event->signalled && rc == 0) rc = pthread_cond_wait(&event->cond, &event->mutex);
  }
  event->signalled = 0;
  if (pthread_mutex_unlock(&event->mutex) != 0) rc = -1;
  return rc == 0 ? 0 : -1;
}

int32_t ZELK_MEventDestroy(void* /*unused*/, ZELK_MEVENT* event) {
  if (!event) return -2;
  pthread_mutex_destroy(&event->mutex);
  pthread_cond_destroy(&event->cond);
  MMemFree(nullptr, event);
  return 0;
}

// The first n % ZELK_WORKER_COUNT workers take one item more. With four workers, n = 10 gives base
// 2 and extra 2: 0..3, 3..6, 6..8 and 8..10, ends excluded. For n = 3 the last range is empty.
void ZELKWorkerRange(int32_t n, int32_t k, int32_t* begin, int32_t* end) {
  if (n < 0) n = 0;
  const int32_t base = n / ZELK_WORKER_COUNT;
  const int32_t extra = n % ZELK_WORKER_COUNT;
  const int32_t b = k * base + (k < extra ? k : extra);
  *begin = b;
  *end = b + base + (k < extra ? 1 : 0);
}

// Four workers waiting for the stages of one thread: each stage bumps the
// generation, every worker runs its record once for it and the last one to
// finish wakes the caller. The mutex orders everything a worker wrote before
// the caller's return.
struct ZELKWorkerCrewScope::Crew {
  struct Seat {
    Crew* crew;
    int32_t k;
  };
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER, done = PTHREAD_COND_INITIALIZER;
  Seat seats[ZELK_WORKER_COUNT] = {};
  ZELK_MTHREAD handles[ZELK_WORKER_COUNT] = {};
  ZELK_MTHREAD_ROUTINE routine = nullptr;
  void* arguments[ZELK_WORKER_COUNT] = {};
  uint32_t generation = 0;
  int32_t pending = 0;
  bool quit = false;

  static void* serve(void* param) {
    Seat* seat = static_cast<Seat*>(param);
    Crew* c = seat->crew;
    // Matches the initial generation, so a worker that first gets the mutex after run() has bumped
    // it still sees a new stage and misses nothing.
    uint32_t seen = 0;
    pthread_mutex_lock(&c->mutex);
    for (;;) {
      while (!c->quit && c->generation == seen) pthread_cond_wait(&c->work, &c->mutex);
      if (c->quit) break;
      seen = c->generation;
      // Copied under the mutex, which is then released so that the routines run in parallel.
      ZELK_MTHREAD_ROUTINE routine = c->routine;
      void* argument = c->arguments[seat->k];
      pthread_mutex_unlock(&c->mutex);
      routine(argument);
      pthread_mutex_lock(&c->mutex);
      if (--c->pending == 0) pthread_cond_signal(&c->done);
    }
    pthread_mutex_unlock(&c->mutex);
    return nullptr;
  }
  void run(ZELK_MTHREAD_ROUTINE r, void* const a[ZELK_WORKER_COUNT]) {
    pthread_mutex_lock(&mutex);
    routine = r;
    for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) arguments[k] = a[k];
    pending = ZELK_WORKER_COUNT;
    ++generation;
    pthread_cond_broadcast(&work);
    while (pending > 0) pthread_cond_wait(&done, &mutex);
    pthread_mutex_unlock(&mutex);
  }
  // Ends the workers started so far and waits for them.
  void stop() {
    pthread_mutex_lock(&mutex);
    quit = true;
    pthread_cond_broadcast(&work);
    pthread_mutex_unlock(&mutex);
    for (ZELK_MTHREAD& h : handles) {
      ZELK_MWaitForSingleThread(h, -1);
      ZELK_MThreadDestory(h);
      h = nullptr;
    }
  }
};

namespace {

// One crew per thread. It starts null inside a worker, so a routine that calls ZELKRunWorkers
// itself gets separate threads instead of re-entering the crew that is waiting for it.
thread_local ZELKWorkerCrewScope::Crew* tCrew = nullptr;

}  // namespace

ZELKWorkerCrewScope::ZELKWorkerCrewScope() {
  // An outer scope on this thread already serves its stages, so no second crew is started.
  if (tCrew) return;
  void* block = MMemAlloc(nullptr, sizeof(Crew));
  if (!block) return;
  Crew* c = new (block) Crew;
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    // The seat must be filled before its thread reads it, and the Crew must not move while workers
    // hold its address.
    c->seats[k] = Crew::Seat{c, k};
    c->handles[k] = ZELK_MThreadCreate(&Crew::serve, &c->seats[k]);
    if (!c->handles[k]) {
      c->stop();
      c->~Crew();
      MMemFree(nullptr, c);
      return;
    }
  }
  // Published only when complete, since run() waits for ZELK_WORKER_COUNT workers to count down.
  // After a failed start tCrew stays null and ZELKRunWorkers falls back to threads per call.
  crew_ = tCrew = c;
}

// Must run on the thread that constructed the scope, because it clears that thread's tCrew.
ZELKWorkerCrewScope::~ZELKWorkerCrewScope() {
  if (!crew_) return;
  tCrew = nullptr;
  crew_->stop();
  crew_->~Crew();
  MMemFree(nullptr, crew_);
}

MRESULT ZELKRunWorkers(ZELK_MTHREAD_ROUTINE routine,
                       void* const arguments[ZELK_WORKER_COUNT]) {
  if (!routine || !arguments) return MRC_INVALID_PARAM;
  if (tCrew) {
    tCrew->run(routine, arguments);
    return MRC_OK;
  }
  ZELK_MTHREAD handles[ZELK_WORKER_COUNT] = {};
  MRESULT rc = MRC_OK;
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    handles[k] = ZELK_MThreadCreate(routine, arguments[k]);
    if (!handles[k]) {
      // Workers already started still run and are joined below, so on failure some records have
      // been processed and the rest have not.
      rc = MRC_NO_MEMORY;
      break;
    }
  }
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    ZELK_MWaitForSingleThread(handles[k], -1);
    ZELK_MThreadDestory(handles[k]);
  }
  return rc;
}

MRESULT ZELKRunWorkerRecords(ZELK_MTHREAD_ROUTINE routine, void* records,
                             uint32_t recordSize) {
  if (!records || recordSize == 0) return MRC_INVALID_PARAM;
  void* arguments[ZELK_WORKER_COUNT];
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k)
    arguments[k] = static_cast<uint8_t*>(records) + static_cast<uint32_t>(k) * recordSize;
  return ZELKRunWorkers(routine, arguments);
}

MRESULT ZELKRunEveryWorkerRecord(ZELK_MTHREAD_ROUTINE routine, void* records,
                                 uint32_t recordSize) {
  if (!routine || !records || recordSize == 0) return MRC_INVALID_PARAM;
  if (tCrew) return ZELKRunWorkerRecords(routine, records, recordSize);
  ZELK_MTHREAD handles[ZELK_WORKER_COUNT] = {};
  int32_t started = 0;
  while (started < ZELK_WORKER_COUNT) {
    void* argument = static_cast<uint8_t*>(records) + static_cast<uint32_t>(started) * recordSize;
    handles[started] = ZELK_MThreadCreate(routine, argument);
    if (!handles[started]) break;
    ++started;
  }
  // Records without a thread run on the calling thread, alongside the started workers; with three
  // of four started, only record 3 is left for it.
  for (int32_t k = started; k < ZELK_WORKER_COUNT; ++k)
    routine(static_cast<uint8_t*>(records) + static_cast<uint32_t>(k) * recordSize);
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    ZELK_MWaitForSingleThread(handles[k], -1);
    ZELK_MThreadDestory(handles[k]);
  }
  return MRC_OK;
}
