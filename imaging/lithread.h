// Worker threads of the parallel stages: a thin layer over POSIX threads, an
// auto-reset event, the four-worker stage runner every stage goes through,
// and a crew of four workers that a run of many small stages can reuse.
#pragma once

#include "platform/mtypes.h"

// Platform thread identifier; NULL stands for no thread.
typedef void* ZELK_MTHREAD;
typedef void* (*ZELK_MTHREAD_ROUTINE)(void* argument);

// Default attributes (joinable, default stack). NULL when the routine is NULL
// or the thread cannot be created.
ZELK_MTHREAD ZELK_MThreadCreate(ZELK_MTHREAD_ROUTINE routine, void* argument);
// Joins a non-NULL thread; returns at once for NULL. The timeout is not used.
MRESULT ZELK_MWaitForSingleThread(ZELK_MTHREAD thread, int32_t timeout);
// No effect: the join has released the thread.
MRESULT ZELK_MThreadDestory(ZELK_MTHREAD thread);
// Joins like ZELK_MWaitForSingleThread.
MRESULT ZELK_MThreadExit(ZELK_MTHREAD thread);

// Auto-reset event on the process heap: 0, -1 when a pthread call failed,
// -2 for a NULL event.
typedef struct ZELK_MEVENT_ ZELK_MEVENT;
ZELK_MEVENT* ZELK_MEventCreate(void);
int32_t ZELK_MEventSignal(ZELK_MEVENT* event);
// Timeout -1 waits until signalled; any other timeout only takes a pending
// signal.
int32_t ZELK_MEventWait(ZELK_MEVENT* event, int32_t timeout);
int32_t ZELK_MEventDestroy(void* unused, ZELK_MEVENT* event);

// Every parallel stage runs exactly four workers on contiguous ranges.
constexpr int32_t ZELK_WORKER_COUNT = 4;

// Items [*begin, *end) of worker k (0..3) when n items are cut into four
// contiguous ranges, the first n mod 4 of them one item longer.
void ZELKWorkerRange(int32_t n, int32_t k, int32_t* begin, int32_t* end);

// Starts routine(arguments[k]) for k = 0..3 in order, then waits for every
// worker that started; the caller reads results and frees per-worker
// resources only after the return. 0, or 4 when a worker could not be
// started: no further worker is started, so the ranges of worker k and later
// are left unprocessed and the stage must fail.
MRESULT ZELKRunWorkers(ZELK_MTHREAD_ROUTINE routine,
                       void* const arguments[ZELK_WORKER_COUNT]);

// The same over an array of four parameter records of `recordSize` bytes.
MRESULT ZELKRunWorkerRecords(ZELK_MTHREAD_ROUTINE routine, void* records,
                             uint32_t recordSize);

// For stages that write their result in place, where a range left out would
// leave it half done: a worker that cannot be started runs on the calling
// thread instead, and so do the ones after it, while the started ones run
// (the ranges are disjoint). Every range is processed; 0, or 2 for NULL
// arguments.
MRESULT ZELKRunEveryWorkerRecord(ZELK_MTHREAD_ROUTINE routine, void* records,
                                 uint32_t recordSize);

// While a crew scope lives, the stages the constructing thread runs (through
// the three runners above) go to its four workers instead of four threads
// started per stage: same ranges, same records, joined before the runner
// returns. A painted request of many small regions then starts four threads,
// not eight per region. When the four cannot all be started the scope stays
// idle and the stages start their own workers as without it. Scopes nest
// (the inner one is idle); they are not copied.
class ZELKWorkerCrewScope {
 public:
  ZELKWorkerCrewScope();
  ~ZELKWorkerCrewScope();
  ZELKWorkerCrewScope(const ZELKWorkerCrewScope&) = delete;
  ZELKWorkerCrewScope& operator=(const ZELKWorkerCrewScope&) = delete;
  // True when the stages of this thread go to this scope's workers.
  bool running() const { return crew_ != nullptr; }
  struct Crew;

 private:
  Crew* crew_ = nullptr;
};
