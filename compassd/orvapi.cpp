// Entry points; the real bodies land with the library modules.
#include "compassd/orvapi.h"

const char* OrvGetVersion(void) { return "Rev 2.0.5I"; }
int32_t OrvInit(int32_t, void*, OrvEventCallback, OrvSampleCallback,
                OrvSampleCallback) { return ORV_ERR_NOT_INIT; }
int32_t OrvSelectPreset(int32_t) { return ORV_ERR_NOT_INIT; }
int32_t OrvSetAccData(int32_t, int32_t, int32_t) { return ORV_ERR_NOT_INIT; }
int32_t OrvSetMagData(int32_t, int32_t, int32_t) { return ORV_ERR_NOT_INIT; }
int32_t OrvControlDir3(int32_t) { return ORV_ERR_NOT_INIT; }
int32_t OrvControlCl3(int32_t) { return ORV_ERR_NOT_INIT; }
int32_t OrvSetCalibInfo(const OrvCalibInfo*) { return ORV_ERR_NOT_INIT; }
int32_t OrvGetCalibInfo(OrvCalibInfo*) { return ORV_ERR_NOT_INIT; }
int32_t OrvSetGravity(int32_t) { return ORV_ERR_NOT_INIT; }
int32_t OrvSetParam(const OrvParam*) { return ORV_ERR_NOT_INIT; }
int32_t OrvGetParam(OrvParam*) { return ORV_ERR_NOT_INIT; }
int32_t OrvGetStatus(int32_t*) { return ORV_ERR_NOT_INIT; }
