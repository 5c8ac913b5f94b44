// Test generators: while a FakeGenerators guard lives, every generator of
// the table installs a recording routine (one per mode, so calls show which
// of the three routines of a split handle ran) and counts its builds.
#pragma once

#include <vector>

#include "postprocess/mppgen.h"

struct RecordedCall {
  int routine;  // mode the routine was built with: 1, 2 or 3
  MRECT rect;
  int32_t dstPitch[3];
  uint8_t* dst[3];
};

inline std::vector<RecordedCall>& recordedCalls() {
  static std::vector<RecordedCall> calls;
  return calls;
}

inline int& fakeBuilds() {
  static int builds = 0;
  return builds;
}

template <int N>
void recordingRoutine(const MRECT* rect, const int32_t* dstPitch, const int32_t*, uint8_t* const* dst,
                      uint8_t* const*) {
  recordedCalls().push_back({N, *rect, {dstPitch[0], dstPitch[1], dstPitch[2]}, {dst[0], dst[1], dst[2]}});
}

inline MRESULT fakeGenerator(MPP_CONVERT_CONTEXT* ctx) {
  ++fakeBuilds();
  MPP_ENTRY e = ctx->mode == 2 ? recordingRoutine<2> : ctx->mode == 3 ? recordingRoutine<3> : recordingRoutine<1>;
  ctx->r.entry = reinterpret_cast<void*>(e);
  return MRC_OK;
}

class FakeGenerators {
 public:
  FakeGenerators() {
    for (int i = 0; i < static_cast<int>(MppGen::Count); ++i) {
      saved_[i] = MppGenerators()[i];
      MppGenerators()[i] = fakeGenerator;
    }
    recordedCalls().clear();
    fakeBuilds() = 0;
  }
  ~FakeGenerators() {
    for (int i = 0; i < static_cast<int>(MppGen::Count); ++i) MppGenerators()[i] = saved_[i];
  }

 private:
  MPP_GENERATOR saved_[static_cast<int>(MppGen::Count)];
};
