// Moving averages, circular means, the azimuth stabiliser and the rate
// limiter. Lengths are clamped to the buffers (1..128, 0..32).
#include "compassd/orvfilter.h"

#include <string.h>

#include "compassd/orvmath.h"

namespace {

// The lower bound of 1 keeps the index steps modulo length from dividing by zero.
int16_t ClampLen(int32_t length, int32_t maxLen) {
  if (length < 1) return 1;
  if (length > maxLen) return static_cast<int16_t>(maxLen);
  return static_cast<int16_t>(length);
}

}  // namespace

void AvgRingInit(AvgRing* r, int32_t enabled, int32_t length) {
  memset(r, 0, sizeof(*r));
  r->enabled = enabled != 0;
  r->length = ClampLen(length, 128);
}

// Replaces x, y and z by the mean of the samples held so far, truncated toward zero; a disabled
// ring leaves them as they came. Samples are stored clipped to 16 bits, so 128 of them cannot
// overflow the 32-bit sums.
int32_t AvgRingPush(AvgRing* r, int32_t* x, int32_t* y, int32_t* z) {
  if (!r->enabled) return 1;
  r->v[r->next][0] = SatInt16(*x);
  r->v[r->next][1] = SatInt16(*y);
  r->v[r->next][2] = SatInt16(*z);
  r->next = static_cast<int16_t>((r->next + 1) % r->length);
  if (r->count < r->length) r->count++;
  if (r->count >= r->length) r->full = 1;
  int32_t s[3] = {0, 0, 0};
  for (int i = 0; i < r->count; ++i)
    for (int c = 0; c < 3; ++c) s[c] += r->v[i][c];
  *x = s[0] / r->count;
  *y = s[1] / r->count;
  *z = s[2] / r->count;
  return 1;
}

void CircMeanReset(CircMean* b, int32_t length) {
  memset(b, 0, sizeof(*b));
  b->length = ClampLen(length, 128);
}

// Averages directions by summing unit vectors, so 35900 and 100 give about 0 rather than 18000.
// Slots not yet filled are zero from the reset and add nothing, which is why the sum can run over
// the whole length.
int32_t CircMeanPush(CircMean* b, int32_t* angle) {
  int32_t s, c;
  SinCosCd(*angle, &s, &c);
  b->cs[b->next][0] = static_cast<int16_t>(c);
  b->cs[b->next][1] = static_cast<int16_t>(s);
  b->next = static_cast<int16_t>((b->next + 1) % b->length);
  if (b->count < b->length) b->count++;
  int32_t sc = 0, ss = 0;
  for (int i = 0; i < b->length; ++i) {
    sc += b->cs[i][0];
    ss += b->cs[i][1];
  }
  int32_t a = Atan2Cd(ss, sc);
  *angle = a < 0 ? a + 36000 : a;
  return 1;
}

int32_t AngleSpan(const CircMean* b) {
  if (b->count <= 1) return 0;
  // In a full ring next is the slot to be overwritten, hence the oldest; before that the oldest is
  // still slot 0.
  int oldest = b->count < b->length ? 0 : b->next;
  int newest = b->next == 0 ? b->length - 1 : b->next - 1;
  Vec3 o = {b->cs[oldest][0], b->cs[oldest][1], 0};
  Vec3 n = {b->cs[newest][0], b->cs[newest][1], 0};
  return AcosDeg(VecCosAngle(&o, &n), 16384);
}

int32_t AngleDistanceCd(int32_t a, int32_t b) {
  int64_t A = a, B = b;
  // Lifts a negative angle by whole turns: -100 becomes 35900.
  if (A < 0) A += (-A / 36000) * 36000 + 36000;
  if (B < 0) B += (-B / 36000) * 36000 + 36000;
  int64_t d = A % 36000 - B % 36000;
  if (d < 0) d = -d;
  return static_cast<int32_t>(d <= 18000 ? d : 36000 - d);
}

void StabiliserInit(Stabiliser* s, int32_t start, int32_t width, int32_t times, int32_t cover) {
  memset(s, 0, sizeof(*s));
  s->width = width;
  // The unsigned comparison sends a negative times to 32 as well.
  s->times = static_cast<uint32_t>(times) < 32u ? times : 32;
  s->reference = start;
  s->current = start;
  s->lastOutput = -1;
  s->cover = cover;
}

void StabiliserPush(Stabiliser* s, int32_t a) {
  if (AngleDistanceCd(s->reference, a) > s->width) {
    if (s->cover == 0) {
      s->count = 0;
      s->next = 0;
      memset(s->window, 0, sizeof(s->window));
      s->reference = a;
    } else if (s->times != 0) {
      int32_t kept = 0;
      int32_t idx = s->next;
      // Walks back from the newest entry and keeps only the unbroken run within width of the new
      // angle, so those entries still count toward times after the jump.
      while (kept < s->count) {
        idx = idx == 0 ? s->times - 1 : idx - 1;
        if (AngleDistanceCd(s->window[idx], a) > s->width) break;
        ++kept;
      }
      s->count = kept;
      s->reference = a;
    }
  }
  s->current = a;
}

int32_t StabiliserOutput(Stabiliser* s) {
  if (s->times == 0) {
    if (s->current == s->lastOutput) return -1;
    s->lastOutput = s->current;
    return s->current;
  }
  int32_t result = -1;
  // The count is tested before the current angle enters the window: with times 4 and a steady
  // input, four calls fill it and the fifth reports.
  if (s->count >= s->times && s->current != s->lastOutput) {
    s->lastOutput = s->current;
    result = s->current;
  }
  s->window[s->next] = s->current;
  s->next = (s->next + 1) % s->times;
  if (s->count < s->times) s->count++;
  return result;
}

void RateLimitInit(RateLimiter* l, int32_t period, int32_t step, int32_t divisor) {
  memset(l, 0, sizeof(*l));
  l->period = period;
  l->step = step;
  l->divisor = divisor <= 0 ? 1 : divisor;
}

void RateLimitStep(RateLimiter* l, int32_t in, int32_t* out) {
  if (l->period == 0 || *out == in) return;
  if (++l->counter < l->period) return;
  l->counter = 0;
  int64_t d = static_cast<int64_t>(*out) - in;
  if (d < 0) d = -d;
  if (d > 18000) d = 36000 - d;
  if (d > l->step) {
    int32_t so, co, si, ci;
    SinCosCd(*out, &so, &co);
    SinCosCd(in, &si, &ci);
    // This cross product has the sign of the sine of in - out and so picks the shorter way round.
    // From 35000 to 1000, d is 2000; with step 500 and divisor 4 the output moves to 35500.
    if (static_cast<int64_t>(co) * si - static_cast<int64_t>(so) * ci < 0) d = -d;
    *out = ModPos(static_cast<int64_t>(*out) + 36000 + d / l->divisor, 36000);
  } else {
    *out = in;
  }
}
