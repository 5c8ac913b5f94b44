#include "imaging/lithread.h"

#include <pthread.h>

#include "platform/mmem.h"

static_assert(sizeof(pthread_t) <= sizeof(void*),
              "a thread identifier must fit in the handle");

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

void ZELKWorkerRange(int32_t n, int32_t k, int32_t* begin, int32_t* end) {
  if (n < 0) n = 0;
  const int32_t base = n / ZELK_WORKER_COUNT;
  const int32_t extra = n % ZELK_WORKER_COUNT;
  const int32_t b = k * base + (k < extra ? k : extra);
  *begin = b;
  *end = b + base + (k < extra ? 1 : 0);
}

MRESULT ZELKRunWorkers(ZELK_MTHREAD_ROUTINE routine,
                       void* const arguments[ZELK_WORKER_COUNT]) {
  if (!routine || !arguments) return MRC_INVALID_PARAM;
  ZELK_MTHREAD handles[ZELK_WORKER_COUNT] = {};
  MRESULT rc = MRC_OK;
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    handles[k] = ZELK_MThreadCreate(routine, arguments[k]);
    if (!handles[k]) {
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
  ZELK_MTHREAD handles[ZELK_WORKER_COUNT] = {};
  int32_t started = 0;
  while (started < ZELK_WORKER_COUNT) {
    void* argument = static_cast<uint8_t*>(records) + static_cast<uint32_t>(started) * recordSize;
    handles[started] = ZELK_MThreadCreate(routine, argument);
    if (!handles[started]) break;
    ++started;
  }
  for (int32_t k = started; k < ZELK_WORKER_COUNT; ++k)
    routine(static_cast<uint8_t*>(records) + static_cast<uint32_t>(k) * recordSize);
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    ZELK_MWaitForSingleThread(handles[k], -1);
    ZELK_MThreadDestory(handles[k]);
  }
  return MRC_OK;
}
