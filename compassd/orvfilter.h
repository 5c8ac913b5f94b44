// Smoothing filters of the azimuth library; angles in 1/100 degree.
#ifndef COMPASSD_ORVFILTER_H
#define COMPASSD_ORVFILTER_H

#include <stdint.h>

// Ring of the last length vectors; only the first count slots are valid, and next is the slot
// written next.
struct AvgRing {
  int16_t enabled, length, full, count, next;
  int16_t v[128][3];
};

// Slots beyond count stay zero, so that the whole length may be summed.
struct CircMean {
  int16_t length, count, next;
  int16_t cs[128][2];  // {cosine, sine}, Q14
};

// Passes an angle on once the window holds times entries gathered without a jump beyond width from
// reference.
struct Stabiliser {
  int32_t width;  // 1/100 degree
  int32_t times;  // window length 0..32
  int32_t count;
  int32_t reference;
  int32_t current;
  int32_t lastOutput;  // -1: none
  // Zero empties the window on a jump; nonzero keeps its newest matching entries.
  int32_t cover;
  int32_t next;
  int32_t window[32];
};

struct RateLimiter {
  int32_t period, step, divisor, counter;
};

void AvgRingInit(AvgRing* r, int32_t enabled, int32_t length);
int32_t AvgRingPush(AvgRing* r, int32_t* x, int32_t* y, int32_t* z);
void CircMeanReset(CircMean* b, int32_t length);
int32_t CircMeanPush(CircMean* b, int32_t* angle);
int32_t AngleSpan(const CircMean* b);
int32_t AngleDistanceCd(int32_t a, int32_t b);
void StabiliserInit(Stabiliser* s, int32_t start, int32_t width, int32_t times, int32_t cover);
void StabiliserPush(Stabiliser* s, int32_t angle);
int32_t StabiliserOutput(Stabiliser* s);
void RateLimitInit(RateLimiter* l, int32_t period, int32_t step, int32_t divisor);
void RateLimitStep(RateLimiter* l, int32_t in, int32_t* out);

#endif
