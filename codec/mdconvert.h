// Row converters between simple packed layouts (palette, grey, 15/16/24/32-bit
// RGB), keyed by (source old ID << 16) | destination old ID.
#pragma once

#include "platform/mcolor.h"
#include "platform/mtypes.h"

struct _tagMD_CONVERTER;
typedef struct _tagMD_CONVERTER MD_CONVERTER;

typedef void (*MD_LINE_FN)(const uint8_t* src, uint8_t* dst, int32_t count, MD_CONVERTER* ctx);
typedef void (*MD_ICON_FN)(const uint8_t* src, const uint8_t* andMask, uint8_t* dst, int32_t count,
                           MD_CONVERTER* ctx);

struct _tagMD_CONVERTER {
  uint32_t key;
  uint32_t srcDepth;  // bits
  uint32_t dstDepth;
  uint8_t* palette;     // 2^srcDepth entries B, G, R, A; owned
  uint8_t* dstPalette;  // owned copy
  uint32_t reserved;    // never set
  MD_LINE_FN convert;
  MD_ICON_FN convertIcon;
  uint32_t swap;          // first and third colour bytes exchanged
  uint8_t transValue;     // 255: the alpha byte of 32-bit sources is an opacity
  uint32_t trans;         // set by the GIF and PNG setters
  uint32_t transPng;
  uint32_t supportTrans;
  uint32_t transIndexGif;
  uint32_t background;  // three low bytes in memory order
  uint32_t backgroundSet;
  uint32_t transGif;
  uint32_t transIco;
  uint32_t alphaMode;
  uint32_t alpha;
};

MRESULT MdInitConvert(uint32_t key, MD_CONVERTER** ppCtx);
MRESULT _MdInitFunc(MD_CONVERTER* ctx);
void MdConvertLine(const uint8_t* src, uint8_t* dst, int32_t count, MD_CONVERTER* ctx);
void MdConvertLine_ICO(const uint8_t* src, const uint8_t* andMask, uint8_t* dst, int32_t count,
                       MD_CONVERTER* ctx);
void MdUninitConvert(MD_CONVERTER* ctx);
MRESULT MdSetFillMode(MD_CONVERTER* ctx, int32_t mode);
MRESULT MdSetPallette(MD_CONVERTER* ctx, const uint8_t* palette, const uint8_t* dstPalette);
MRESULT MdGetPalette(MD_CONVERTER* ctx, uint8_t** pDstPalette, uint32_t* pWord);
void MdSetTransColor(MD_CONVERTER* ctx, uint8_t value);
void MdSetBackGroundColor(MD_CONVERTER* ctx, uint32_t colour);
void MdSetbTransColorGif(MD_CONVERTER* ctx, uint32_t flag);
void MdSetbTransColorPng(MD_CONVERTER* ctx, uint32_t flag);
void MdSetbSupportTransparency(MD_CONVERTER* ctx, uint32_t flag);
void MdSetAlpha(MD_CONVERTER* ctx, uint32_t mode, uint32_t alpha);
void MdSetdwTransColorGif(MD_CONVERTER* ctx, uint32_t index);
void MdSetbICOTransColor(MD_CONVERTER* ctx, uint32_t flag);
MRESULT MdConvertRGB(const uint8_t* src, uint8_t* dst, MCOLORID_OLD srcId, MCOLORID_OLD dstId,
                     int32_t count);
uint8_t _MdGetAlphaValue(const MD_CONVERTER* ctx, uint8_t alpha);

// Looks up the members of a key: 0 and the three functions (any may be
// null), or 3 for a key without a converter.
MRESULT MdConvertLookup(uint32_t key, MD_LINE_FN* plain, MD_LINE_FN* masked, MD_ICON_FN* icon,
                        uint32_t* swap);
