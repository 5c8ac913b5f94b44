// Colour IDs to pixel codes, plane layouts and sampling; the colour
// coefficient tables and the lookup tables that fold brightness, contrast
// and saturation into them.
#include <cstring>

#include "platform/mmem.h"
#include "postprocess/mppint.h"

namespace {

// Turns a colour ID into a pixel code with component masks or sampling factors, and then into the
// byte steps, offsets and plane pointers of an image. MMapPixel comes first and fills the pixel
// info; MFormatColorID_GetBPP and MInitConvertParam read that info and look up other codes than
// RGB in one shared layout table. MInitConvertData comes last, because it relies on the plane
// count and offsets that MInitConvertParam stored in the layout. The two mask helpers stand apart
// and give the width and position of a bit mask.
uint32_t stdCode(MCOLORID id) {
  switch (id & 0x3000) {
    case 0x1000: return MPP_STD_601_FULL;
    case 0x2000: return MPP_STD_709_VIDEO;
    case 0x3000: return MPP_STD_709_FULL;
    default: return MPP_STD_601_VIDEO;
  }
}

// Both range checks are needed because shifting a 32-bit value by 32 or more is undefined. Width 5
// at shift 11 gives 0x1F << 11 = 0xF800.
uint32_t maskAt(int32_t width, int32_t shift) {
  if (shift >= 32) return 0;
  const uint32_t m = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return m << shift;
}

struct YuvRow {
  MCOLORID id;
  uint32_t code;
};

// Family 5 identifiers with bits 12 and 13 cleared.
constexpr YuvRow kYuvIds[] = {
    {0x50000210, 512}, {0x50000010, 513}, {0x50000410, 514}, {0x50000610, 515},
    {0x50000310, 528}, {0x50000110, 529}, {0x50000510, 530}, {0x50000710, 531},
    {0x50000000, 576}, {0x50000200, 577}, {0x50000400, 578}, {0x50000600, 579},
    {0x50000811, 1025}, {0x50000801, 1026}, {0x50000810, 1027}, {0x50000800, 1028},
    {0x50000A11, 769}, {0x50000A01, 770}, {0x50000A10, 771}, {0x50000A00, 772},
};

// The xs fields are byte steps between samples, the o fields byte offsets of the first Y, U and V,
// and h and v the subsampling per component. Code 513 has Y at 0, U at 1, V at 3, luma step 2 and
// chroma step 4, so its bytes run Y U Y V.
struct LayoutRow {
  uint32_t code;
  int8_t packed, planes, bpp, xsY, xsC, yo, uo, vo;
  int8_t h[3], v[3];
};

// Rows with three planes and a chroma step of 2 describe interleaved chroma: U and V still get a
// pointer each, and each skips the other's bytes.
constexpr LayoutRow kLayouts[] = {
    {512, 1, 1, 16, 2, 4, 0, 3, 1, {1, 2, 2}, {1, 1, 1}},
    {513, 1, 1, 16, 2, 4, 0, 1, 3, {1, 2, 2}, {1, 1, 1}},
    {514, 1, 1, 16, 2, 4, 1, 0, 2, {1, 2, 2}, {1, 1, 1}},
    {515, 1, 1, 16, 2, 4, 1, 2, 0, {1, 2, 2}, {1, 1, 1}},
    {528, 1, 1, 16, 2, 4, 0, 3, 1, {1, 2, 2}, {1, 1, 1}},
    {529, 1, 1, 16, 2, 4, 0, 1, 3, {1, 2, 2}, {1, 1, 1}},
    {530, 1, 1, 16, 2, 4, 1, 0, 2, {1, 2, 2}, {1, 1, 1}},
    {531, 1, 1, 16, 2, 4, 1, 2, 0, {1, 2, 2}, {1, 1, 1}},
    {576, 1, 1, 24, 3, 3, 0, 1, 2, {1, 1, 1}, {1, 1, 1}},
    {577, 1, 1, 24, 3, 3, 0, 2, 1, {1, 1, 1}, {1, 1, 1}},
    {578, 1, 1, 24, 3, 3, 2, 0, 1, {1, 1, 1}, {1, 1, 1}},
    {579, 1, 1, 24, 3, 3, 2, 1, 0, {1, 1, 1}, {1, 1, 1}},
    {640, 0, 1, 8, 1, 1, 0, 0, 0, {1, 1, 1}, {1, 1, 1}},
    {1025, 0, 3, 8, 1, 1, 0, 0, 0, {1, 2, 2}, {1, 2, 2}},
    {1026, 0, 3, 8, 1, 1, 0, 0, 0, {1, 1, 1}, {1, 2, 2}},
    {1027, 0, 3, 8, 1, 1, 0, 0, 0, {1, 2, 2}, {1, 1, 1}},
    {1028, 0, 3, 8, 1, 1, 0, 0, 0, {1, 1, 1}, {1, 1, 1}},
    {769, 0, 3, 8, 1, 1, 0, 0, 0, {1, 2, 2}, {1, 2, 2}},
    {770, 0, 3, 8, 1, 1, 0, 0, 0, {1, 1, 1}, {1, 2, 2}},
    {771, 0, 3, 8, 1, 1, 0, 0, 0, {1, 2, 2}, {1, 1, 1}},
    {772, 0, 3, 8, 1, 1, 0, 0, 0, {1, 1, 1}, {1, 1, 1}},
    {0x70000002, 0, 3, 8, 1, 2, 0, 0, 0, {1, 2, 2}, {1, 2, 2}},
    {0x70000003, 0, 3, 8, 1, 2, 0, 0, 0, {1, 2, 2}, {1, 2, 2}},
    {0x70000004, 0, 3, 8, 1, 2, 0, 0, 0, {1, 2, 2}, {1, 1, 1}},
    {0x70000005, 0, 3, 8, 1, 2, 0, 0, 0, {1, 2, 2}, {1, 1, 1}},
    {0x70000008, 1, 1, 16, 2, 4, 0, 2, 3, {1, 2, 2}, {1, 1, 1}},
    {0x70000009, 1, 1, 8, 4, 4, 0, 1, 2, {1, 1, 1}, {1, 1, 1}},
};

// Returns null for a code without a row; the generic planar codes must be handled before the
// result is used.
const LayoutRow* findLayout(uint32_t code) {
  for (const auto& row : kLayouts)
    if (row.code == code) return &row;
  return nullptr;
}

bool isGenericPlanar(uint32_t code) {
  return code == MPP_CODE_PLANAR || code == MPP_CODE_PLANAR_VFIRST;
}

// Bits 24 to 27 give the pixel size and the three low nibbles the component widths less one. For
// 0x15000454 the size is 16 and the widths are 5, 6 and 5, so red starts at 11, green at 5 and
// blue at 0, giving masks 0xF800, 0x7E0 and 0x1F.
MRESULT mapRgb(MPP_PIXEL_INFO* info, MCOLORID id) {
  const uint32_t family = id >> 28;
  int32_t bits;
  switch ((id >> 24) & 0xF) {
    case 5: bits = 16; break;
    case 6: bits = 24; break;
    case 7: bits = 32; break;
    default: return MRC_UNSUPPORTED;
  }
  const int32_t w1 = static_cast<int32_t>((id >> 8) & 0xF) + 1;  // R
  const int32_t w2 = static_cast<int32_t>((id >> 4) & 0xF) + 1;  // G
  const int32_t w3 = static_cast<int32_t>(id & 0xF) + 1;         // B
  const bool reversed = (id & 0x1000) != 0;
  int32_t rs, gs, bs;
  if (family == 1) {
    if (!reversed) { rs = w2 + w3; gs = w3; bs = 0; }
    else { rs = 0; gs = w1; bs = w1 + w2; }
  } else {
    // This family keeps its components at the top of the pixel and leaves p unused bits below
    // them. With 32 bits and widths of 8, p is 8 and the shifts are 24, 16 and 8; a negative p
    // means the widths do not fit.
    const int32_t p = bits - w1 - w2 - w3;
    if (p < 0) return MRC_UNSUPPORTED;
    if (!reversed) { rs = bits - w1; gs = bits - w1 - w2; bs = p; }
    else { rs = p; gs = p + w1; bs = p + w1 + w2; }
  }
  info->code = MPP_CODE_RGB;
  info->bitsOrStd = static_cast<uint32_t>(bits);
  // The masks are stored blue first, red last, the reverse of the width order in the ID.
  info->f4[0] = maskAt(w3, bs);
  info->f4[1] = maskAt(w2, gs);
  info->f4[2] = maskAt(w1, rs);
  return MRC_OK;
}

// Here f4 holds horizontal factors, while for RGB it holds masks, so a reader must check
// info->code before using it.
void setSampling(MPP_PIXEL_INFO* info, int32_t e, int32_t f) {
  info->f4[0] = 1;
  info->f4[1] = info->f4[2] = static_cast<uint32_t>(e);
  info->vsub0 = 1;
  info->vsub1 = f;
  info->vsub2 = f;
}

}  // namespace

// Size fields are written before the ID is judged, so a failed call can leave info partly filled.
// Fields that a branch does not use, such as palette outside the palette formats, keep their
// earlier values.
MRESULT MMapPixel(MPP_PIXEL_INFO* info, const MPP_FORMAT* fmt) {
  if (!info || !fmt) return MRC_INVALID_PARAM;
  const MCOLORID id = fmt->colorID;
  info->width = fmt->width;
  info->height = fmt->height;
  switch (id >> 28) {
    case 4:
      switch (id) {
        case 0x41000000: info->bitsOrStd = 1; break;
        case 0x43000000: info->bitsOrStd = 4; break;
        case 0x44000000: info->bitsOrStd = 8; break;
        default: return MRC_UNSUPPORTED;
      }
      info->code = MPP_CODE_RGB;
      info->palette = fmt->palette;
      return MRC_OK;
    case 1:
    case 3:
      return mapRgb(info, id);
    case 5: {
      info->bitsOrStd = stdCode(id);
      // Both nibbles hold the factor less one: 0x50000811 gives 2 and 2, chroma halved each way.
      const int32_t e = static_cast<int32_t>((id >> 4) & 0xF) + 1;
      const int32_t f = static_cast<int32_t>(id & 0xF) + 1;
      // Dropping the standard bits lets one table row serve all four colour standards; stdCode has
      // already read them.
      const MCOLORID bare = id & ~0x3000u;
      for (const auto& row : kYuvIds) {
        if (row.id == bare) {
          info->code = row.code;
          setSampling(info, e, f);
          return MRC_OK;
        }
      }
      // Planar layouts without a row of their own land here, for example 0x50000833 with factors 4
      // and 4. The table must be searched first, since 0x50000811 would pass this test too.
      if ((id & 0x800) && !(id & 0x500)) {
        info->code = (id & 0x200) ? MPP_CODE_PLANAR_VFIRST : MPP_CODE_PLANAR;
        setSampling(info, e, f);
        return MRC_OK;
      }
      return MRC_UNSUPPORTED;
    }
    case 6:
      if (((id >> 24) & 0xF) != 4) return MRC_UNSUPPORTED;
      info->code = MPP_CODE_GREY;
      info->bitsOrStd = stdCode(id);
      setSampling(info, 1, 1);
      return MRC_OK;
    case 7: {
      info->bitsOrStd = stdCode(id);
      const uint32_t bare = id & ~0x3000u;
      switch (bare) {
        case 0x70000002: case 0x70000003: setSampling(info, 2, 2); break;
        case 0x70000004: case 0x70000005: setSampling(info, 2, 1); break;
        case 0x70000008: setSampling(info, 2, 1); break;
        case 0x70000009: setSampling(info, 1, 1); break;
        default: return MRC_UNSUPPORTED;
      }
      // The ID without its standard bits is itself the code, and the layout table has rows under
      // these same values.
      info->code = bare;
      return MRC_OK;
    }
    default:
      return MRC_UNSUPPORTED;
  }
}

// Returns 0 on failure, with layout->code possibly already set. For planar codes the result is the
// size of one luma sample, so 1025 gives 8 although its chroma planes add more data.
int32_t MFormatColorID_GetBPP(const MPP_PIXEL_INFO* info, MPP_PLANE_LAYOUT* layout) {
  if (!info || !layout) return 0;
  layout->code = info->code;
  if (info->code == MPP_CODE_RGB) {
    layout->packed = 0;
    layout->planar = 0;
    layout->bpp = static_cast<int32_t>(info->bitsOrStd);
    return layout->bpp;
  }
  // The generic codes have no row, so they borrow 1028, from which just the packed flag and the 8
  // bits are read; its sampling would be wrong for them.
  const LayoutRow* row = isGenericPlanar(info->code) ? findLayout(1028) : findLayout(info->code);
  if (!row) return 0;
  layout->packed = row->packed;
  layout->planar = row->packed ? 0 : 1;
  layout->bpp = row->bpp;
  return layout->bpp;
}

MRESULT MInitConvertParam(const MPP_PIXEL_INFO* info, MPP_PLANE_LAYOUT* layout, MPP_SAMPLING* sampling) {
  if (!info || !layout || !sampling) return MRC_INVALID_PARAM;
  if (info->code == MPP_CODE_RGB) {
    // Rounds up to whole bytes, so 1-bit and 4-bit palette pixels get a step of 1 and several
    // pixels share a byte.
    const int32_t bytes = (static_cast<int32_t>(info->bitsOrStd) + 7) / 8;
    for (int i = 0; i < 3; ++i) {
      layout->xStep[i] = bytes;
      sampling->h[i] = sampling->v[i] = 1;
    }
    layout->planeCount = 1;
    layout->yOffset = layout->uOffset = layout->vOffset = 0;
    return MRC_OK;
  }
  if (isGenericPlanar(info->code)) {
    for (int i = 0; i < 3; ++i) layout->xStep[i] = 1;
    layout->planeCount = 3;
    layout->yOffset = layout->uOffset = layout->vOffset = 0;
    sampling->h[0] = 1;
    // The factors come from the ID through setSampling, as one generic code covers many
    // subsamplings.
    sampling->h[1] = sampling->h[2] = static_cast<int32_t>(info->f4[1]);
    sampling->v[0] = 1;
    sampling->v[1] = sampling->v[2] = info->vsub1;
    return MRC_OK;
  }
  const LayoutRow* row = findLayout(info->code);
  if (!row) return MRC_UNSUPPORTED;
  layout->xStep[0] = row->xsY;
  layout->xStep[1] = layout->xStep[2] = row->xsC;
  layout->planeCount = row->planes;
  layout->yOffset = row->yo;
  layout->uOffset = row->uo;
  layout->vOffset = row->vo;
  for (int i = 0; i < 3; ++i) {
    sampling->h[i] = row->h[i];
    sampling->v[i] = row->v[i];
  }
  return MRC_OK;
}

// Sets the pointers so that index 1 is U and index 2 is V, whatever order the caller's planes
// have. The layout must already have been through MInitConvertParam.
MRESULT MInitConvertData(uint32_t code, MPP_PLANE_LAYOUT* layout, uint8_t* const planes[3],
                         const int32_t pitches[3]) {
  if (layout->planeCount == 3) {
    // In this code range the caller passes V as its second plane, hence the swap below.
    const bool vFirst = code >= 768 && code <= 772;
    for (int i = 0; i < 3; ++i) {
      layout->pitch[i] = pitches[i];
      layout->plane[i] = planes[i];
    }
    if (vFirst) {
      layout->plane[1] = planes[2];
      layout->plane[2] = planes[1];
    }
  } else {
    // With a single plane, all three components share its pitch and differ just in their start:
    // for 513 they begin at bytes 0, 1 and 3. A null base stays null instead of becoming a small
    // bogus offset.
    const int32_t offs[3] = {layout->yOffset, layout->uOffset, layout->vOffset};
    for (int i = 0; i < 3; ++i) {
      layout->pitch[i] = pitches[0];
      layout->plane[i] = planes[0] ? MPlaneAt(planes[0], offs[i]) : nullptr;
    }
  }
  return MRC_OK;
}

int32_t MGetMaskSize(uint32_t mask) {
  int32_t n = 0;
  // Each round clears the lowest set bit, so the count equals the number of rounds: 0x7E0 gives 6,
  // and 0 gives 0.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

int32_t MGetMaskPos(uint32_t mask) {
  // Without this test a zero mask would loop forever below. For 0x7E0 the loop shifts five times
  // and returns 5.
  if (!mask) return 0;
  int32_t n = 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++n;
  }
  return n;
}
