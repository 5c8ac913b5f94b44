// Internals of the time and sync functions, visible to their tests.
#pragma once

#include <time.h>

#include "platform/mtypes.h"

// Absolute deadline timeoutMs after now (nanoseconds carried into seconds).
timespec MSyncDeadline(const timespec& now, uint32_t timeoutMs);

// Threads currently inside MEventWait on the event (0 for null).
int32_t MEventWaiters(MHandle event);
