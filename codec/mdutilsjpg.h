// Translation of the JPEG library's result codes into platform codes at the
// codec boundary, and the joining of JPEG band streams.
#pragma once

#include "platform/mtypes.h"

// decoding: 1 when the code comes from a decode (bad data is then a read
// failure), 0 from an encode (a write failure). Codes without a translation
// (0, platform codes, the library's missing-index code) pass unchanged.
MRESULT MdUtilsConvertResult(int32_t code, int32_t decoding);
MRESULT MdUtilsDecodeConvertResult(int32_t code);
MRESULT MdUtilsEncodeConvertResult(int32_t code);

// Appends the second band stream (EOI and strip trailer at its end) to the
// first, in the first buffer, and updates *firstLength; translated as an
// encode result.
MRESULT MdUtilsJpgEncoderAttachStream(uint8_t* first, int32_t* firstLength, int32_t attachValue,
                                      const uint8_t* second, int32_t secondLength);
inline MRESULT MdUtilsJpgAttachStream(uint8_t* first, int32_t* firstLength, int32_t attachValue,
                                      const uint8_t* second, int32_t secondLength) {
  return MdUtilsJpgEncoderAttachStream(first, firstLength, attachValue, second, secondLength);
}
