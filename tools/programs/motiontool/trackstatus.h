// What a tracking call's code and status say of its offset, in words, for
// motiontool's commands: the offset is used as the object-removal engine
// uses it (all points agreeing, or the mean of the few that did), and
// every other answer is named.
#pragma once

#include <string>

#include "imaging/cmtracker.h"

// Whether the offset of a call that answered (rc, status) is a measurement.
inline bool trackUsable(int32_t rc, int32_t status) {
  return rc == 0 && (status == KOMG_TRACK_OK || status == KOMG_TRACK_FEW_ACCEPTED);
}

// Why there is no offset: empty when trackUsable.
inline std::string trackFailure(int32_t rc, int32_t status) {
  if (trackUsable(rc, status)) return std::string();
  const std::string code = " (" + std::to_string(rc) + ", status " + std::to_string(status) + ")";
  if (rc != 0 && rc != KOMG_STS_TOO_FEW_POINTS) return "tracking failed" + code;
  switch (status) {
    case KOMG_TRACK_NONE_CONSIDERED:
      return "offset unknown: no point tracked both ways inside the frame" + code;
    case KOMG_TRACK_NONE_ACCEPTED:
      return "offset unknown: no tracked point accepted" + code;
    default:
      return "offset unknown: too few points agreed" + code;
  }
}

// A note on an offset that only a few points agreed on; empty otherwise.
inline std::string trackNote(int32_t rc, int32_t status, int32_t accepted) {
  if (rc != 0 || status != KOMG_TRACK_FEW_ACCEPTED) return std::string();
  return "few points agreed (status 3): the mean of " + std::to_string(accepted) + " accepted points";
}
