// Direction module DIR3D, the routines its files share: the module and its
// sample paths (orvdir.cpp), the free attitude (orvdirfree.cpp), the fixed
// attitudes (orvdirfixed.cpp) and the stillness hold (orvdirhold.cpp).
#ifndef COMPASSD_ORVDIR_H
#define COMPASSD_ORVDIR_H

#include "compassd/orvctx.h"

// Module (orvdir.cpp).
void Dr3RaiseAttitude(OrvContext* ctx);
void Dr3ResetAttitudeMeans(OrvContext* ctx);
// Azimuth of a levelled direction (north along hy, east along -hx), 0..35999.
int32_t Dr3AzimuthOf(int64_t hx, int64_t hy);
// The attitude that tilt compensation uses now (see Dr3State::usedAtt).
void Dr3CurrentAttitude(const OrvContext* ctx, int32_t out[6]);

// Free attitude (orvdirfree.cpp): the averaged accelerometer sample s, and
// the azimuth of the calibrated field w.
// The mode a restart of the module keeps: face down (9) while the stored
// inclination has not come back to dr3thetaRtoN, else 8.
int32_t Dr3FreeStartMode(const OrvContext* ctx);
void Dr3FreeAccSample(OrvContext* ctx, const Vec3& s);
int32_t Dr3FreeAzimuth(OrvContext* ctx, const Vec3& w);

// Fixed attitudes (orvdirfixed.cpp), alike. Dr3FixedStart sets the limits of
// a start of the module, and with filters also clears the angles.
void Dr3FixedStart(OrvContext* ctx, bool filters);
void Dr3FixedAccSample(OrvContext* ctx, const Vec3& avg);
int32_t Dr3FixedAzimuth(OrvContext* ctx, Vec3 w);

// Stillness hold (orvdirhold.cpp).
// Empties the hold at a start of the module.
void Dr3HoldStart(OrvContext* ctx);
// Takes a magnetic sample as received into the stillness buffer.
void Dr3HoldTakeSample(OrvContext* ctx, const Vec3& p);
// Notes the attitude of a gated sample (att as Dr3CurrentAttitude gives it).
void Dr3HoldNoteAttitude(OrvContext* ctx, const int32_t att[6]);
// Reports the azimuth of a gated sample: held while the device is still.
void Dr3Output(OrvContext* ctx);

#endif
