// Codec components: the record every image decoder and encoder shares, its
// seven-slot operation table, the component ids and file types, the search
// of the component manager by codec type and subtype, and the creation loop
// that keeps the first component whose Init accepts the input.
#pragma once

#include "platform/komg.h"
#include "platform/mmgr.h"
#include "platform/mtypes.h"

// Component ids, as registered in the component manager.
constexpr uint32_t MCODEC_ID_JPEG_DECODER = 0x81001202;
constexpr uint32_t MCODEC_ID_JPEG_ENCODER = 0x81002202;
constexpr uint32_t MCODEC_ID_MBITMAP_DECODER = 0x81001008;
// Scales by itself and takes a longer table; none is registered here.
constexpr uint32_t MCODEC_ID_EXT_DECODER = 0x81001fff;

constexpr uint32_t MCODEC_TYPE_DECODER = 0x01000000;
constexpr uint32_t MCODEC_TYPE_ENCODER = 0x02000000;
constexpr uint32_t MCODEC_TYPE_MASK = 0xFF000000;
constexpr uint32_t MCODEC_SUBTYPE_MASK = 0x0000FFFF;
constexpr uint32_t MCODEC_SUBTYPE_ANY = 0xFFFF;  // registration matching every subtype
constexpr uint32_t MCODEC_SUBTYPE_JPEG = 2;
constexpr uint32_t MCODEC_SUBTYPE_MBITMAP = 10;
constexpr uint32_t MCODEC_PRIORITY_DEFAULT = 3;

// No registered component of the searched type and subtype.
constexpr MRC MRC_NO_COMPONENT = 0x80000;

// File types (single bits).
constexpr uint32_t MFILEFORMAT_BMP = 1;
constexpr uint32_t MFILEFORMAT_JPEG = 2;
constexpr uint32_t MFILEFORMAT_GIF = 4;
constexpr uint32_t MFILEFORMAT_PNG = 8;
constexpr uint32_t MFILEFORMAT_WBMP = 32;
constexpr uint32_t MFILEFORMAT_SWF = 128;
constexpr uint32_t MFILEFORMAT_SVG = 256;
constexpr uint32_t MFILEFORMAT_TIFF = 1024;
constexpr uint32_t MFILEFORMAT_ICO = 2048;
constexpr uint32_t MFILEFORMAT_MBITMAP = 4096;
constexpr uint32_t MFILEFORMAT_UNKNOWN = 0xFFFFFFFF;

// Property ids shared by the components and the objects above them.
enum : uint32_t {
  MCODEC_PROP_CAPABILITY = 1,  // 4 bytes; 4 = can decode a sub-rectangle
  MCODEC_PROP_IMAGE_SIZE = 2,  // 8 bytes: width, height
  MCODEC_PROP_PROGRESS = 4098,  // callback and user value
  MCODEC_PROP_BITS_PER_PIXEL = 4101,
  MCODEC_PROP_SOURCE_REGION = 4102,  // __tag_rect
  MCODEC_PROP_OUTPUT_SIZE = 4103,    // 8 bytes: decode width, height
  MCODEC_PROP_NATIVE_COLOR = 4104,   // MCOLORID_OLD or new-form id
  MCODEC_PROP_PLANE_SIZES = 5380,    // 3 x int32 bytes
  MCODEC_PROP_PLANE_PITCHES = 5381,  // 3 x int32 bytes
  MCODEC_PROP_PROGRESSIVE = 5382,
  MCODEC_PROP_RGB_JPEG = 5383,
  MCODEC_PROP_SMALL_MCU = 5394,
  MCODEC_PROP_STREAM = 5635,
  MCODEC_PROP_MCU_INDEX = 5636,
  MCODEC_PROP_MCU_INDEX_SIZE = 5637,
  MCODEC_PROP_INDEX_MEMORY = 5639,
  MCODEC_PROP_REWIND = 5640,
  // 4 bytes, get only: 1 when part of what was decoded so far lay behind
  // the end of the image data (a cut file): those pixels are fill, not
  // picture, though the decode returned 0. 0 for a complete picture.
  // A multi-scan (progressive) image answers for all of its data, reading
  // every scan on to its end when the decode stopped short of it, as a
  // whole decode would; a single scan for what was read.
  MCODEC_PROP_DATA_END = 5642,
  // 4 bytes, get only: MCODEC_PROP_DATA_END for what was read so far,
  // without reading on (strip-by-strip checks for the end of the data).
  MCODEC_PROP_DATA_END_SO_FAR = 5643,
  MCODEC_PROP_STRIP_LIST = 6401,  // array of __tag_MBITMAP, 36 bytes each
  MCODEC_PROP_MCU_SIZE = 0xFF01,  // 8 bytes, image pixels
};

// Progress callback of the decoders: (percent 0-100, user) -> non-zero stops.
typedef int32_t (*MCODEC_PFNPROGRESS)(int32_t percent, void* user);
// Value of MCODEC_PROP_PROGRESS: its size on this target is 8 bytes.
typedef struct _tagMCODEC_PROGRESS {
  MCODEC_PFNPROGRESS callback;
  void* user;
} MCODEC_PROGRESS;

// Decoders fill the caller's planes; *firstLine and *lineCount report what
// was written. Encoders consume *lineCount lines of the planes.
typedef MRESULT (*MCODEC_PFNDECSCANLINES)(MHandle comp, uint8_t* plane[3], int32_t pitch[3],
                                          int32_t* firstLine, int32_t* lineCount);
typedef MRESULT (*MCODEC_PFNENCSCANLINES)(MHandle comp, uint8_t* plane[3], int32_t pitch[3],
                                          int32_t* lineCount);

// The seven operations, in this order.
typedef struct _tagMCODEC_COMPONENT_OPS {
  // Decoders take an MSTREAM* or an MBITMAP*; encoders their parameters. A
  // decoder that does not recognise its input fails here.
  MRESULT (*Init)(MHandle comp, void* input);
  MRESULT (*Destroy)(MHandle comp);
  MRESULT (*GetTypeID)(MHandle comp, uint32_t* id);
  // Every out pointer optional; always 0.
  MRESULT (*GetVersionInfo)(MHandle comp, int32_t* major, int32_t* minor, int32_t* build,
                            char* text, int32_t length);
  MRESULT (*GetProp)(MHandle comp, uint32_t id, void* buffer, int32_t size);
  MRESULT (*SetProp)(MHandle comp, uint32_t id, void* buffer, int32_t size);
  union {
    MCODEC_PFNDECSCANLINES DecScanlines;
    MCODEC_PFNENCSCANLINES EncScanlines;
  };
} MCODEC_COMPONENT_OPS;

// Table of MCODEC_ID_EXT_DECODER: two more slots, the ninth initialises it
// from (stream, file name, file type).
typedef struct _tagMCODEC_EXT_COMPONENT_OPS {
  MCODEC_COMPONENT_OPS base;
  void* slot8;
  MRESULT (*InitEx)(MHandle comp, void* stream, const char* fileName, uint32_t fileType);
} MCODEC_EXT_COMPONENT_OPS;

// The words every component object starts with. The table lies inside the
// same object (each instance carries its own copy) and the codec state with
// its own MMGR follows.
typedef struct _tagMCODEC_COMPONENT {
  const MCODEC_COMPONENT_OPS* ops;
  uint32_t reserved;
  KOMG_HMGR mgr;
} MCODEC_COMPONENT;

// File type -> codec subtype; 0 for a type without one.
uint32_t GetCodecSubType(uint32_t fileType);

// Ids of the registered components whose type is key & 0xFF000000 and whose
// subtype is key & 0xFFFF or 0xFFFF, highest priority first, at most 10 and
// at most count. MRC_NO_COMPONENT when none; 2 for a null manager or ids.
MRESULT MdUtilsFindCodecComponents(KOMG_HMGR mgr, uint32_t key, uint32_t* ids, int32_t count);
// Ascending by unsigned priority, first..last inclusive.
void DoQuickSort(KOMG_COMPONENT_INFO* records, int32_t first, int32_t last);

// The creation loop of the decoder creators. With id 0 the components of
// key are searched; otherwise only id is tried. Ids in exclude[0..count) are
// skipped. The first component whose initialisation accepts input is stored
// in *comp. A factory failure ends the loop with its result; when no
// component accepted, the last initialisation result (3 when none was tried).
MRESULT MdUtilsCreateDecoderComponent(KOMG_HMGR mgr, uint32_t key, uint32_t id,
                                      const uint32_t* exclude, int32_t excludeCount, void* input,
                                      const char* fileName, uint32_t fileType,
                                      MCODEC_COMPONENT** comp);

// Factories, called through KOMG_CreateComponent.
MRESULT MDecoder_OZQ2Create(KOMG_HMGR mgr, void** object);
MRESULT MDecoder_MBitmapCreate(KOMG_HMGR mgr, void** object);
MRESULT MEncoder_OZQ2Create(KOMG_HMGR mgr, void** object);

// Registers a component of this library by id with its type, subtype,
// priority and factory: 3 for an id this library does not build, else
// KOMG_RegisterEx's result (5 when registered already).
MRESULT MdUtilsRegisterCodecComponent(KOMG_HMGR mgr, uint32_t id);

// Shorthands for the operation slots.
inline MRESULT MCodecInit(MCODEC_COMPONENT* c, void* input) { return c->ops->Init(c, input); }
inline MRESULT MCodecDestroy(MCODEC_COMPONENT* c) { return c->ops->Destroy(c); }
inline MRESULT MCodecGetProp(MCODEC_COMPONENT* c, uint32_t id, void* buf, int32_t size) {
  return c->ops->GetProp(c, id, buf, size);
}
inline MRESULT MCodecSetProp(MCODEC_COMPONENT* c, uint32_t id, void* buf, int32_t size) {
  return c->ops->SetProp(c, id, buf, size);
}
inline MRESULT MCodecDecScanlines(MCODEC_COMPONENT* c, uint8_t* plane[3], int32_t pitch[3],
                                  int32_t* first, int32_t* count) {
  return c->ops->DecScanlines(c, plane, pitch, first, count);
}
