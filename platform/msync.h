// Millisecond time stamps, mutexes and events over POSIX threads.
#pragma once

#include "platform/mtypes.h"

// Milliseconds of the time of day (rounded), wrapping in 32 bits.
uint32_t MGetCurTimeStamp(void);

MHandle MMutexCreate(void);
MRESULT MMutexLock(MHandle mutex);    // 0; 2 for null
MRESULT MMutexUnlock(MHandle mutex);  // 0; 2 for null
MRESULT MMutexDestroy(MHandle mutex); // 0; null accepted

constexpr uint32_t MEVENT_INFINITE = 0xFFFFFFFFu;

// The flag is ignored. A signal wakes one thread that is already inside
// MEventWait; a signal while nobody waits is dropped.
MHandle MEventCreate(int32_t flag);
MRESULT MEventSignal(MHandle event);  // 0; 1 on failure; 2 for null
// 0 when signalled, 1 on time-out or failure, 2 for null. The timeout is in
// milliseconds; MEVENT_INFINITE waits without limit.
MRESULT MEventWait(MHandle event, uint32_t timeoutMs);
MRESULT MEventReset(MHandle event);   // 0; nothing to clear
MRESULT MEventDestroy(MHandle event); // 0; 2 for null
