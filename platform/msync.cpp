/*
 * Builds time stamps, mutexes and events on POSIX calls; each mutex or event handle points to a
 * heap record that its destroy function frees. For events, MEventWait counts itself in,
 * MEventSignal grants a wake-up to a thread so counted, and the waiter takes the grant before it
 * leaves. Both counters change only under the event's mutex after creation, which keeps pending
 * between 0 and waiters.
 */
#include "platform/msync.h"

#include <errno.h>
#include <pthread.h>
#include <sys/time.h>

#include "platform/mmem.h"
#include "platform/msync_internal.h"

namespace {

struct Mutex {
  pthread_mutex_t mutex;
};

// The counters make a signal reach a thread that is inside MEventWait even
// when it is not blocked yet, and let a spurious wake-up go back to sleep.
struct Event {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t waiters;  // threads inside MEventWait
  int32_t pending;  // signals given to them and not yet taken
};

}  // namespace

timespec MSyncDeadline(const timespec& now, uint32_t timeoutMs) {
  timespec t;
  t.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
  int64_t ns = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(timeoutMs % 1000) * 1000000;
  // One carry is enough, as both parts are below a second: 10 s 900000000 ns plus 1250 ms gives 11
  // s 1150000000 ns, then 12 s 150000000 ns.
  if (ns >= 1000000000) {
    ns -= 1000000000;
    t.tv_sec += 1;
  }
  t.tv_nsec = static_cast<long>(ns);
  return t;
}

uint32_t MGetCurTimeStamp(void) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Rounding happens before the sum, so 999500 microseconds become 1000 ms and carry into the next
  // second.
  const int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + (static_cast<int64_t>(tv.tv_usec) + 500) / 1000;
  return static_cast<uint32_t>(ms);
}

MHandle MMutexCreate(void) {
  Mutex* m = static_cast<Mutex*>(MMemAlloc(nullptr, sizeof(Mutex)));
  if (!m) return nullptr;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    MMemFree(nullptr, m);
    return nullptr;
  }
  return m;
}

MRESULT MMutexLock(MHandle mutex) {
  if (!mutex) return MRC_INVALID_PARAM;
  pthread_mutex_lock(&static_cast<Mutex*>(mutex)->mutex);
  return MRC_OK;
}

MRESULT MMutexUnlock(MHandle mutex) {
  if (!mutex) return MRC_INVALID_PARAM;
  pthread_mutex_unlock(&static_cast<Mutex*>(mutex)->mutex);
  return MRC_OK;
}

MRESULT MMutexDestroy(MHandle mutex) {
  if (!mutex) return MRC_OK;
  pthread_mutex_destroy(&static_cast<Mutex*>(mutex)->mutex);
  MMemFree(nullptr, mutex);
  return MRC_OK;
}

MHandle MEventCreate(int32_t /*flag*/) {
  Event* e = static_cast<Event*>(MMemAlloc(nullptr, sizeof(Event)));
  if (!e) return nullptr;
  e->waiters = e->pending = 0;
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
    MMemFree(nullptr, e);
    return nullptr;
  }
  // Deadlines on the monotonic clock: setting the time of day does not
  // stretch or cut a wait.
  pthread_condattr_t attr;
  bool ok = pthread_condattr_init(&attr) == 0;
  if (ok) {
    // This clock must stay the one MEventWait reads for its deadline; the two change together.
    ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&e->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!ok) {
    pthread_mutex_destroy(&e->mutex);
    MMemFree(nullptr, e);
    return nullptr;
  }
  return e;
}

MRESULT MEventSignal(MHandle event) {
  if (!event) return MRC_INVALID_PARAM;
  Event* e = static_cast<Event*>(event);
  if (pthread_mutex_lock(&e->mutex) != 0) return MRC_FAILED;
  int rc = 0;
  // With two waiters a third signal before either wakes is dropped, and the call still returns
  // MRC_OK.
  if (e->waiters > e->pending) {
    ++e->pending;
    rc = pthread_cond_signal(&e->cond);
  }
  pthread_mutex_unlock(&e->mutex);
  return rc == 0 ? MRC_OK : MRC_FAILED;
}

MRESULT MEventWait(MHandle event, uint32_t timeoutMs) {
  if (!event) return MRC_INVALID_PARAM;
  Event* e = static_cast<Event*>(event);
  timespec deadline{};
  if (timeoutMs != MEVENT_INFINITE) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed once, so spurious wake-ups and time spent getting the lock do not lengthen the
    // wait.
    deadline = MSyncDeadline(now, timeoutMs);
  }
  if (pthread_mutex_lock(&e->mutex) != 0) return MRC_FAILED;
  ++e->waiters;
  while (e->pending == 0) {
    const int rc = timeoutMs == MEVENT_INFINITE ? pthread_cond_wait(&e->cond, &e->mutex)
                                                : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    if (rc != 0) break;  // ETIMEDOUT or a failure
  }
  MRESULT result = MRC_FAILED;
  // Checked after a time-out too: a signal that arrived just before the lock was regained is taken
  // here, not left behind for a later waiter.
  if (e->pending > 0) {
    --e->pending;
    result = MRC_OK;
  }
  --e->waiters;
  if (pthread_mutex_unlock(&e->mutex) != 0) result = MRC_FAILED;
  return result;
}

MRESULT MEventReset(MHandle /*event*/) { return MRC_OK; }

MRESULT MEventDestroy(MHandle event) {
  if (!event) return MRC_INVALID_PARAM;
  Event* e = static_cast<Event*>(event);
  // No thread may still be inside MEventWait, since the record is freed below.
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  MMemFree(nullptr, e);
  return MRC_OK;
}

int32_t MEventWaiters(MHandle event) {
  if (!event) return 0;
  Event* e = static_cast<Event*>(event);
  pthread_mutex_lock(&e->mutex);
  // A waiter holds the lock from counting itself until it sleeps, so a signal can already reach
  // the threads counted here.
  const int32_t n = e->waiters;
  pthread_mutex_unlock(&e->mutex);
  return n;
}
