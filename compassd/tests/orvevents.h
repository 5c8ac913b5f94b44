// Event recorder for the library's tests: every event the context raises,
// with the words of its record for the events that carry one.
#ifndef COMPASSD_TESTS_ORVEVENTS_H
#define COMPASSD_TESTS_ORVEVENTS_H

#include <cstdint>
#include <vector>

#include "compassd/orvapi.h"

struct Event {
  int32_t ev, arg;
  std::vector<int32_t> data;
};

inline std::vector<Event>* gEvents = nullptr;

inline void Record(int32_t ev, int32_t arg, const void* data, void*) {
  if (!gEvents) return;
  Event e{ev, arg, {}};
  int n = (ev == EORVEVT_CLB) ? 11 : (ev == EORVEVT_PARAM) ? 89 : (ev == EORVEVT_D3_ATTITUDE || ev == EORVEVT_INC_RESULT || ev == EORVEVT_MAG_NT || ev == EORVEVT_MAG_UT) ? 3 : 0;
  const int32_t* d = static_cast<const int32_t*>(data);
  for (int i = 0; i < n; ++i) e.data.push_back(d[i]);
  gEvents->push_back(e);
}

#endif
