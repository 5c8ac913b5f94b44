// Component search, priority sort, the decoder creation loop and the
// registration records of the components built here.
#include "codec/mcodec.h"

#include "codec/mcodecint.h"
#include "platform/nuvk.h"

namespace {

// Size of both the record array of the search and the id array of the creation loop.
constexpr int32_t kMaxFound = 10;

// Build date of the components, month day year.
constexpr char kBuildDate[] = "12142026";

struct SubTypeRow {
  uint32_t fileType;
  uint32_t subtype;
};
// File types are single bits while subtypes are plain numbers in another order: TIFF is 1024 and
// maps to 6, SWF is 128 and maps to 7.
constexpr SubTypeRow kSubTypes[] = {
    {MFILEFORMAT_BMP, 1},  {MFILEFORMAT_JPEG, 2}, {MFILEFORMAT_GIF, 3},
    {MFILEFORMAT_PNG, 4},  {MFILEFORMAT_WBMP, 5}, {MFILEFORMAT_SWF, 7},
    {MFILEFORMAT_SVG, 8},  {MFILEFORMAT_TIFF, 6}, {MFILEFORMAT_ICO, 9},
    {MFILEFORMAT_MBITMAP, 10},
};

struct RegRow {
  uint32_t id;
  uint32_t type;
  uint32_t subtype;
  uint32_t priority;
  KOMG_PFNCREATE create;
};
// What MdUtilsRegisterCodecComponent can register; an id without a row here gets MRC_UNSUPPORTED.
constexpr RegRow kComponents[] = {
    {MCODEC_ID_JPEG_DECODER, MCODEC_TYPE_DECODER, MCODEC_SUBTYPE_JPEG, MCODEC_PRIORITY_DEFAULT,
     MDecoder_OZQ2Create},
    {MCODEC_ID_MBITMAP_DECODER, MCODEC_TYPE_DECODER, MCODEC_SUBTYPE_MBITMAP,
     MCODEC_PRIORITY_DEFAULT, MDecoder_MBitmapCreate},
    {MCODEC_ID_JPEG_ENCODER, MCODEC_TYPE_ENCODER, MCODEC_SUBTYPE_JPEG, MCODEC_PRIORITY_DEFAULT,
     MEncoder_OZQ2Create},
};

// DoQuickSort also calls this with a and b the same record, which leaves it unchanged.
void swapInfo(KOMG_COMPONENT_INFO* a, KOMG_COMPONENT_INFO* b) {
  KOMG_COMPONENT_INFO t = *a;
  *a = *b;
  *b = t;
}

bool excluded(uint32_t id, const uint32_t* list, int32_t count) {
  if (!list || count <= 0) return false;
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == id) return true;
  return false;
}

// The extended decoder is told its mode before it reads anything.
MRESULT initComponent(MCODEC_COMPONENT* c, uint32_t id, void* input, const char* fileName,
                      uint32_t fileType) {
  if (id != MCODEC_ID_EXT_DECODER) return c->ops->Init(c, input);
  // A failure here or in InitEx goes back to the creation loop, which destroys the component.
  int32_t mode = 1;
  MRESULT rc = c->ops->SetProp(c, MCODEC_PROP_CAPABILITY, &mode, 4);
  if (rc) return rc;
  // The cast relies on base being the first member of the longer table.
  const MCODEC_EXT_COMPONENT_OPS* ext = (const MCODEC_EXT_COMPONENT_OPS*)c->ops;
  return ext->InitEx(c, input, fileName, fileType);
}

}  // namespace

uint32_t MCodecGlobalWord(KOMG_HMGR mgr, uint32_t id) {
  uint32_t v = 0;
  // A failed lookup and a stored 0 look the same to the caller.
  if (KOMG_GetGlobalData(mgr, id, &v, 4) != MRC_OK) return 0;
  return v;
}

MRESULT MCodecVersionInfo(int32_t* major, int32_t* minor, int32_t* build, char* text,
                          int32_t length) {
  if (major) *major = 2;
  if (minor) *minor = 0;
  if (build) *build = 2;
  if (text) NUVK_FormatVersionInfo(2, 0, 2, kBuildDate, text, length);
  return MRC_OK;
}

uint32_t GetCodecSubType(uint32_t fileType) {
  // Compared for equality, so a combination of several type bits finds no row and gives 0.
  for (const SubTypeRow& r : kSubTypes)
    if (r.fileType == fileType) return r.subtype;
  return 0;
}

void DoQuickSort(KOMG_COMPONENT_INFO* r, int32_t first, int32_t last) {
  while (first < last) {
    int32_t i = first, j = last;
    // Copied, because the swaps below move the pivot record around.
    uint32_t pivot = r[i].priority;
    while (i < j) {
      while (i < j && r[j].priority >= pivot) --j;
      // With priorities 3, 1, 2 the pivot is 3: this swap gives 2, 1, 3, then i climbs to 2 and
      // meets j, where the pivot now stands in its final place.
      swapInfo(&r[i], &r[j]);
      while (i < j && r[i].priority <= pivot) ++i;
      swapInfo(&r[i], &r[j]);
    }
    // Recurses into the left part only; the loop goes on with the right part.
    DoQuickSort(r, first, i - 1);
    first = i + 1;
  }
}

MRESULT MdUtilsFindCodecComponents(KOMG_HMGR mgr, uint32_t key, uint32_t* ids, int32_t count) {
  if (!mgr || !ids) return MRC_INVALID_PARAM;
  KOMG_COMPONENT_INFO found[kMaxFound];
  memset(found, 0, sizeof(found));
  MHandle cursor = nullptr;
  MRESULT rc = KOMG_EnumComponentStart(mgr, &cursor);
  if (rc) return rc;
  // A key of 0x01000002 splits into the decoder type 0x01000000 and subtype 2.
  uint32_t type = key & MCODEC_TYPE_MASK, sub = key & MCODEC_SUBTYPE_MASK;
  int32_t n = 0;
  // n moves only on a match, so the next record overwrites one that did not fit. The walk ends at
  // ten matches, before any sorting.
  while (n < kMaxFound && KOMG_EnumComponentNext(mgr, cursor, &found[n]) == MRC_OK) {
    if (found[n].type == type &&
        (found[n].subtype == MCODEC_SUBTYPE_ANY || found[n].subtype == sub))
      ++n;
  }
  // Closed before the empty result returns, so each started enumeration is ended.
  KOMG_EnumComponentEnd(mgr, cursor);
  if (n == 0) return MRC_NO_COMPONENT;
  DoQuickSort(found, 0, n - 1);
  // The sort is ascending, so reading from the end puts the highest priority first. Entries of ids
  // past the last match are left untouched.
  for (int32_t k = 0; k < n && k < count; ++k) ids[k] = found[n - 1 - k].id;
  return MRC_OK;
}

MRESULT MdUtilsCreateDecoderComponent(KOMG_HMGR mgr, uint32_t key, uint32_t id,
                                      const uint32_t* exclude, int32_t excludeCount, void* input,
                                      const char* fileName, uint32_t fileType,
                                      MCODEC_COMPONENT** comp) {
  if (!mgr || !comp) return MRC_INVALID_PARAM;
  *comp = nullptr;
  // The zeroes end the loop below, as the search fills only the entries it found.
  uint32_t ids[kMaxFound] = {};
  if (id) {
    ids[0] = id;
  } else {
    MRESULT rc = MdUtilsFindCodecComponents(mgr, key, ids, kMaxFound);
    if (rc) return rc;
  }
  // Also the result when every candidate is excluded.
  MRESULT last = MRC_UNSUPPORTED;
  for (int32_t k = 0; k < kMaxFound && ids[k]; ++k) {
    if (excluded(ids[k], exclude, excludeCount)) continue;
    void* obj = nullptr;
    MRESULT rc = KOMG_CreateComponent(mgr, ids[k], &obj);
    // A factory failure gives up at once, while a refused Init below moves on to the next
    // candidate.
    if (rc) return rc;
    MCODEC_COMPONENT* c = (MCODEC_COMPONENT*)obj;
    rc = initComponent(c, ids[k], input, fileName, fileType);
    if (rc == MRC_OK) {
      *comp = c;
      return MRC_OK;
    }
    // A component that refused the input is destroyed here, and only the result of its Init is
    // kept.
    c->ops->Destroy(c);
    last = rc;
  }
  return last;
}

MRESULT MdUtilsRegisterCodecComponent(KOMG_HMGR mgr, uint32_t id) {
  for (const RegRow& r : kComponents)
    if (r.id == id) return KOMG_RegisterEx(mgr, r.id, r.type, r.subtype, r.priority, r.create);
  return MRC_UNSUPPORTED;
}
