// Header sniffer: signature, then the size fields of each format. Offsets
// and counts from the file are bounded by the stream size before they are
// used; every short read and failed seek ends with a code.
#include "codec/mdimginfo.h"

#include <string.h>

#include "codec/mcodec.h"
#include "codec/mcodecold.h"
#include "codec/mdimginfo_int.h"
#include "postprocess/mdedit.h"

namespace {

// Upper bound on the bytes read for the signature test. It must not exceed the 12-byte head
// buffer, and classify looks at nothing past index 5.
constexpr int32_t kSignatureBytes = 10;
constexpr int32_t kSvgWindow = 256;

// Signature test on the first bytes (zero-padded): the type, or 0 with 3.
uint32_t classify(const uint8_t* b, SniffStream& in) {
  // The buffer is zero-padded, so these tests index past the end of a short stream without a
  // length check: a stream holding just FF D8 is already classed as JPEG.
  switch (b[0]) {
    case 0xFF: return b[1] == 0xD8 ? MFILEFORMAT_JPEG : 0;
    case 'G': return b[1] == 'I' && b[2] == 'F' ? MFILEFORMAT_GIF : 0;
    case 'B': return b[1] == 'M' ? MFILEFORMAT_BMP : 0;
    case 0x89: return b[1] == 'P' && b[2] == 'N' && b[3] == 'G' ? MFILEFORMAT_PNG : 0;
    case 'I': return b[1] == 'I' ? MFILEFORMAT_TIFF : 0;
    case 'M': return b[1] == 'M' ? MFILEFORMAT_TIFF : 0;
    case 0x00:
      if (b[1] != 0) return 0;
      // 00 00 01 00 opens an icon and 00 00 02 00 a cursor, and both report ICO. This has to
      // precede the WBMP return below, which takes whatever else starts with two zero bytes.
      if ((b[2] == 1 || b[2] == 2) && b[3] == 0) return MFILEFORMAT_ICO;
      // Such a file starts with a big-endian box size followed by "ftyp": 00 00 00 18 66 74 stops
      // here instead of passing for a WBMP.
      if (b[2] == 0 && b[4] == 'f' && b[5] == 't') return 0;  // ISO media
      return MFILEFORMAT_WBMP;
    case 'F': return b[1] == 'W' && b[2] == 'S' ? MFILEFORMAT_SWF : 0;
    case '<':
      // The stream is searched for the tag only once the XML declaration has matched, since other
      // XML files open the same way.
      return memcmp(b, "<?xml", 5) == 0 && SniffFindSvgTag(in) ? MFILEFORMAT_SVG : 0;
    // These are the gzip magic and the deflate method, as in an svgz file. The compressed content
    // is not looked at, so other gzip data gets the same answer.
    case 0x1F: return b[1] == 0x8B && b[2] == 0x08 ? MFILEFORMAT_SVG : 0;
    default: return 0;
  }
}

struct Out {
  int32_t* size;
  int32_t* encoding;
  int32_t* bits;
  void put(int32_t w, int32_t h, int32_t b) const {
    if (size) {
      size[0] = w;
      size[1] = h;
    }
    if (bits) *bits = b;
  }
};

// SWF has a signature but no case here, so asking for its size fails although its type is known.
// Only the JPEG parser receives the encoding pointer.
MRESULT sizeOf(uint32_t type, SniffStream& in, const Out& out) {
  switch (type) {
    case MFILEFORMAT_JPEG: return SniffJpeg(in, out.size, out.encoding, out.bits);
    case MFILEFORMAT_BMP: return SniffBmp(in, out.size, out.bits);
    case MFILEFORMAT_GIF: return SniffGif(in, out.size, out.bits);
    case MFILEFORMAT_PNG: return SniffPng(in, out.size, out.bits);
    case MFILEFORMAT_WBMP: return SniffWbmp(in, out.size, out.bits);
    case MFILEFORMAT_TIFF: return SniffTiff(in, out.size, out.bits);
    case MFILEFORMAT_ICO: return SniffIco(in, out.size, out.bits);
    // Succeeds without writing size or bits, so callers see the values they put there beforehand.
    case MFILEFORMAT_SVG: return MRC_OK;
    default: return MRC_UNSUPPORTED;
  }
}

MRESULT s_UtilsGetImgInfo(MSTREAM* stream, bool thumbnail, int32_t* type, int32_t* size,
                          int32_t* encoding, int32_t* bits) {
  if (!stream) return MRC_INVALID_PARAM;
  // Cleared before the first read, so a failed read or an unknown signature leaves 0 here. Size
  // and bits get no such reset.
  if (type) *type = 0;
  if (encoding) *encoding = 0;
  SniffStream in(stream);
  uint8_t head[12] = {};
  int32_t want = in.size < kSignatureBytes ? in.size : kSignatureBytes;
  if (!in.seek(0) || (want > 0 && !in.read(head, want))) return MRC_READ_FAILED;
  uint32_t t = classify(head, in);
  if (!t) return MRC_UNSUPPORTED;
  // Stored before the size fields are parsed, so a caller still learns the type when that later
  // step fails.
  if (type) *type = (int32_t)t;
  // A query for the type alone ends here and cannot fail on damaged size fields.
  if (!size && !encoding && !bits) return MRC_OK;
  // The type found from the file's own first bytes also selects the parser for the thumbnail.
  if (thumbnail) {
    MRESULT rc = SniffSeekThumbnail(in);
    if (rc) return rc;
  } else if (!in.seek(0)) {
    return MRC_SEEK_FAILED;
  }
  return sizeOf(t, in, Out{size, encoding, bits});
}

// Compares without regard to ASCII case, independent of locale. The loop stops at the shorter
// text's end, and the last test then rejects a mere prefix: "tif" against "tiff" compares 0 with
// 'f'.
bool sameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Text after the last dot, or null when there is no dot or the only one leads the name: "a.b.PNG"
// gives "PNG", ".bmp" gives null. A trailing dot gives an empty string, not null.
const char* extension(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot && dot != name ? dot + 1 : nullptr;
}

// Both tables are passed with a literal entry count (4 and 5), so a change in length must be made
// at the call too.
constexpr MRESULT g_dwFileFrmtReturn[] = {2, 4, 0x1005, 0x1006};
constexpr MRESULT g_dwFileInfoReturn[] = {2, 4, 3, 0x1005, 0x1006};

MRESULT s_MImgeGetFileInfo(MSTREAM* stream, const char* fileName, int32_t* type, int32_t* size,
                           int32_t* kind, int32_t* bits) {
  int32_t t = 0;
  MRESULT rc = s_UtilsGetImgInfo(stream, false, &t, size, kind, bits);
  // The WBMP signature is weak, so a name with a different extension overrules it. A name without
  // an extension does not. Size and bits may already have been written by then.
  if (fileName && t == (int32_t)MFILEFORMAT_WBMP) {
    const char* ext = extension(fileName);
    if (ext && !sameText(ext, "wbmp")) {
      if (type) *type = 0;
      return MRC_UNSUPPORTED;
    }
  }
  // The GIF parser is not given the kind pointer, so kind is still 0 here. Counting frames sets it
  // to 3 for several frames and 2 otherwise; if counting fails, the type is not stored.
  if (!rc && t == (int32_t)MFILEFORMAT_GIF && kind) {
    SniffStream in(stream);
    int32_t frames = 0;
    rc = SniffGifFrames(in, &frames);
    if (rc) return rc;
    *kind = frames > 1 ? 3 : 2;
  }
  // Reached with a failing rc as well, so the type can be reported next to an error.
  if (type) *type = t;
  return rc;
}

}  // namespace

MRESULT MdUtilsGetImgInfoEx(MSTREAM* stream, int32_t* type, int32_t* size, int32_t* encoding,
                            int32_t* bits) {
  return s_UtilsGetImgInfo(stream, false, type, size, encoding, bits);
}

MRESULT MdUtilsGetImgInfo(MSTREAM* stream, int32_t* type, int32_t* size, int32_t* bits) {
  return s_UtilsGetImgInfo(stream, false, type, size, nullptr, bits);
}

MRESULT MdUtilsGetThumbImgInfoEx(MSTREAM* stream, int32_t* type, int32_t* size, int32_t* encoding,
                                 int32_t* bits) {
  return s_UtilsGetImgInfo(stream, true, type, size, encoding, bits);
}

MRESULT MdGetImgFileFormat(KOMG_HMGR, MSTREAM* stream, int32_t* type) {
  if (!type) return MRC_INVALID_PARAM;
  // Null outputs make the sniff stop after the signature.
  return MdUtilConvertErrorCode(s_UtilsGetImgInfo(stream, false, type, nullptr, nullptr, nullptr),
                    g_dwFileFrmtReturn, 4);
}

MRESULT MImgGetFileInfo(KOMG_HMGR, MSTREAM* stream, int32_t* type, int32_t* size, int32_t* kind,
                        int32_t* bits) {
  return s_MImgeGetFileInfo(stream, nullptr, type, size, kind, bits);
}

MRESULT MImgGetFileInfoWithFileName(KOMG_HMGR, MSTREAM* stream, const char* fileName,
                                    int32_t* type, int32_t* size, int32_t* kind, int32_t* bits) {
  return s_MImgeGetFileInfo(stream, fileName, type, size, kind, bits);
}

MRESULT MdUtilsImgGetFileInfo(KOMG_HMGR mgr, MSTREAM* stream, int32_t* type, int32_t* size,
                              int32_t* kind, int32_t* bits) {
  return MImgGetFileInfo(mgr, stream, type, size, kind, bits);
}

MRESULT MdGetImgFileInfo(KOMG_HMGR mgr, MSTREAM* stream, MDIMG_FILE_INFO* info) {
  if (!info) return MRC_INVALID_PARAM;
  memset(info, 0, sizeof(*info));
  // Results go to zeroed locals first: a failure leaves info all zero, and an SVG, whose size is
  // never written, reports 0 x 0.
  int32_t type = 0, size[2] = {0, 0}, kind = 0, bits = 0;
  MRESULT rc = MImgGetFileInfo(mgr, stream, &type, size, &kind, &bits);
  if (rc) return MdUtilConvertErrorCode(rc, g_dwFileInfoReturn, 5);
  *info = {type, kind, size[0], size[1], bits};
  return 0;
}

MRESULT MdUtilsImgIsTransparent(KOMG_HMGR mgr, MSTREAM* stream, int32_t* result) {
  if (!mgr || !stream || !result) return MRC_INVALID_PARAM;
  *result = 0;
  int32_t type = 0, bits = 0;
  // Asking for bits forces the header parse, so a type without a size parser ends in an error
  // here. The null kind skips the GIF frame count.
  MRESULT rc = MdUtilsImgGetFileInfo(mgr, stream, &type, nullptr, nullptr, &bits);
  if (rc) return rc;
  // Settled from the header alone, without creating a decoder; an icon counts as transparent at
  // any depth.
  if (bits == 32 || type == (int32_t)MFILEFORMAT_ICO) {
    *result = 1;
    return MRC_OK;
  }
  if (type != (int32_t)MFILEFORMAT_PNG && type != (int32_t)MFILEFORMAT_GIF) return MRC_OK;
  // Only a decoder knows: a PNG's transparency chunk, a GIF frame's flag.
  const int32_t at = MStreamTell(stream);
  MCODEC* codec = nullptr;
  rc = MCodec_DecodeCreate(mgr, stream, 0, &codec);
  if (!rc && type == (int32_t)MFILEFORMAT_PNG) {
    int32_t v = 0;
    rc = MCodec_GetProp(codec, MCODEC_PROP_TRANSPARENT, &v, 4);
    if (!rc) *result = v != 0;
  } else if (!rc) {
    // Starts zeroed, and only its transparent flag is used.
    MCODEC_GIF_FRAME frame;
    memset(&frame, 0, sizeof frame);
    rc = MCodec_GetProp(codec, MCODEC_PROP_GIF_FRAME, &frame, (int32_t)sizeof frame);
    if (!rc) *result = frame.transparent != 0;
  }
  // The decoder works on this stream, so it is destroyed before the position is put back. That
  // position was taken after the header sniff, not on entry.
  if (codec) MCodec_Destroy(codec);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, at);
  return rc;
}

// Goes by the name alone and opens nothing: "photo.JPG" gives JPEG, and an unlisted or absent
// extension gives 0.
uint32_t MdUtilsGetFileType(const char* fileName) {
  if (!fileName) return 0;
  const char* ext = extension(fileName);
  if (!ext) return 0;
  static const struct {
    const char* ext;
    uint32_t type;
  } kTypes[] = {{"bmp", MFILEFORMAT_BMP},   {"gif", MFILEFORMAT_GIF},   {"ico", MFILEFORMAT_ICO},
                {"icon", MFILEFORMAT_ICO},  {"jpg", MFILEFORMAT_JPEG},  {"jpeg", MFILEFORMAT_JPEG},
                {"png", MFILEFORMAT_PNG},   {"swf", MFILEFORMAT_SWF},   {"svg", MFILEFORMAT_SVG},
                {"svgz", MFILEFORMAT_SVG},  {"tif", MFILEFORMAT_TIFF},  {"tiff", MFILEFORMAT_TIFF},
                {"wbmp", MFILEFORMAT_WBMP}};
  for (const auto& t : kTypes)
    if (sameText(ext, t.ext)) return t.type;
  return 0;
}
