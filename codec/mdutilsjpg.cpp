/*
 * Turns the JPEG library's result codes into platform codes through one switch, which the decode
 * and encode forms call with a flag that only matters for bad data; the band join returns its
 * library result through the encode form.
 */
#include "codec/mdutilsjpg.h"

#include "jpeg/jpgcommon.h"
#include "jpeg/jpgenc.h"

MRESULT MdUtilsConvertResult(int32_t code, int32_t decoding) {
  switch (code) {
    case JPG_ERR_INVALID_PARAM:
    case JPG_ERR_VALUE_RANGE:
      return MRC_INVALID_PARAM;
    case JPG_ERR_NO_MEMORY:
      return MRC_NO_MEMORY;
    case JPG_ERR_UNSUPPORTED:
      return MRC_UNSUPPORTED;
    case JPG_ERR_BAD_DATA:
      return decoding ? MRC_READ_FAILED : MRC_WRITE_FAILED;
    case JPG_ERR_STREAM:
      // Unlike bad data, a stream error is a write failure for decodes too.
      return MRC_WRITE_FAILED;
    case JPG_ERR_UNKNOWN:
      return MRC_FAILED;
    default:
      return code;
  }
}

MRESULT MdUtilsDecodeConvertResult(int32_t code) { return MdUtilsConvertResult(code, 1); }
MRESULT MdUtilsEncodeConvertResult(int32_t code) { return MdUtilsConvertResult(code, 0); }

MRESULT MdUtilsJpgEncoderAttachStream(uint8_t* first, int32_t* firstLength, int32_t attachValue,
                                      const uint8_t* second, int32_t secondLength) {
  return MdUtilsEncodeConvertResult(
      ozqJpgEncoderAttachStream(first, firstLength, attachValue, second, secondLength));
}
