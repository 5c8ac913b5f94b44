// The Java side of libtarvex_fotrel: eight natives of
// "com/tarvex/fotrel/TarvexFotrel", bound in JNI_OnLoad. The library keeps
// one engine wrapper, the five decoded burst frames and the component
// manager with the JPEG decoder and encoder.
#include <android/bitmap.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "bestshot/bridge/cfotrel.h"
#include "bestshot/bridge/fotrelgeom.h"
#include "bestshot/bridge/fotrelutil.h"
#include "codec/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/mdbitmapsave.h"
#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

namespace {

// Results of the bridge besides the engine's.
constexpr jint kBadArgument = MRC_INVALID_PARAM;
// No processed burst to read (before any process, after a cancel or a
// refused call), or the engine is not initialised.
constexpr jint kNoResult = MRC_ALREADY_EXISTS;
constexpr int32_t kThumbSide = 200;

CFotrel gFotrel;
PIXB_OFFSCREEN SrcFotrelImgs[FOTREL_FRAMES];
KOMG_HMGR m_hKOMG = nullptr;
jclass g_clazz_arraylist = nullptr;
jclass g_clazz_bitmap = nullptr;
jclass g_clazz_mrect = nullptr;
int bProcessOK = 1;
int lErrorCode = 0;
bool gHasResult = false;  // the engine ran on the frames held in the slots

// Takes a pending cancel for the call that reports it. The request is one
// flag (the wrapper's), so a cancel can never be half cleared.
bool takeCancel() { return CFotrel::takeInterupt(); }

void freeSlot(PIXB_OFFSCREEN* s) {
  MMemFree(nullptr, s->plane[0]);  // the decoder's block
  *s = PIXB_OFFSCREEN{};
}

// A locked RGB_565 Java bitmap described for the conversions.
struct LockedBitmap {
  JNIEnv* env = nullptr;
  jobject obj = nullptr;
  MBITMAP bmp{};
  ~LockedBitmap() {
    if (obj) AndroidBitmap_unlockPixels(env, obj);
  }
  // 0, 2, or getInfo's negative result when keepInfoError is set.
  jint lock(JNIEnv* e, jobject o, bool keepInfoError) {
    AndroidBitmapInfo info{};
    const int r = AndroidBitmap_getInfo(e, o, &info);
    if (r < 0) return keepInfoError ? r : kBadArgument;
    if (info.format != ANDROID_BITMAP_FORMAT_RGB_565 || info.width == 0 || info.height == 0 ||
        info.width > 0x7FFF || info.height > 0x7FFF || info.stride < info.width * 2)
      return kBadArgument;
    void* pixels = nullptr;
    if (AndroidBitmap_lockPixels(e, o, &pixels) < 0 || !pixels) return kBadArgument;
    env = e;
    obj = o;
    bmp.colorID = MCOLORID_RGB565;
    bmp.width = int32_t(info.width);
    bmp.height = int32_t(info.height);
    bmp.pitch[0] = int32_t(info.stride);
    bmp.plane[0] = static_cast<uint8_t*>(pixels);
    return 0;
  }
};

struct JavaList {
  JNIEnv* env;
  jobject list;
  jmethodID add, get, size;
  static bool bind(JNIEnv* env, jobject list, JavaList* out) {
    if (!g_clazz_arraylist) return false;
    *out = {env, list, env->GetMethodID(g_clazz_arraylist, "add", "(Ljava/lang/Object;)Z"),
            env->GetMethodID(g_clazz_arraylist, "get", "(I)Ljava/lang/Object;"),
            env->GetMethodID(g_clazz_arraylist, "size", "()I")};
    if (env->ExceptionCheck() || !out->add || !out->get || !out->size) {
      env->ExceptionClear();
      return false;
    }
    return true;
  }
  bool append(jobject o) const {
    env->CallBooleanMethod(list, add, o);
    if (!env->ExceptionCheck()) return true;
    env->ExceptionClear();
    return false;
  }
};

MBITMAP describeSlot(const PIXB_OFFSCREEN& s) {
  MBITMAP b{};
  b.colorID = FOTREL_FRAME_COLOUR;
  b.width = s.width;
  b.height = s.height;
  b.pitch[0] = s.pitch[0];
  b.plane[0] = s.plane[0];
  return b;
}

// JPEG bytes of an image (RGBA copy, quality 90) as a new byte[]; null when
// no stream or copy can be had; empty when the encoding failed.
jbyteArray GetDstBytes(JNIEnv* env, const MBITMAP* image) {
  MSTREAM* stream = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!stream) return nullptr;
  MBITMAP tmp{};
  tmp.colorID = MCOLORID_RGBA8888;
  tmp.width = image->width;
  tmp.height = image->height;
  if (MdBitmapAlloc(&tmp) != MRC_OK) {
    MStreamClose(stream);
    return nullptr;
  }
  if (ConvertCS(&tmp, image, 0, 2, 1) == MRC_OK) MdBitmapSave(m_hKOMG, stream, MFILEFORMAT_JPEG, &tmp);
  MdBitmapFree(&tmp);
  MStreamSeek(stream, 0, 0);
  const int32_t size = MStreamGetSize(stream);
  jbyteArray out = nullptr;
  void* block = size > 0 ? malloc(size_t(size)) : nullptr;
  if (size <= 0 || (block && MStreamRead(stream, block, size) == size)) {
    out = env->NewByteArray(size > 0 ? size : 0);
    if (out && size > 0) env->SetByteArrayRegion(out, 0, size, static_cast<jbyte*>(block));
  }
  free(block);
  MStreamClose(stream);
  return out;
}

// The frame header's size, checked before any pixel is allocated: 2 for a
// frame of another size than the first (first is null for the first), 3 or
// 4 for a frame beyond the largest the bridge takes.
jint checkHeader(MSTREAM* stream, const PIXB_OFFSCREEN* first) {
  MBRIDGE_SIZE size{};
  const MRESULT r = GetJPEGSize(m_hKOMG, stream, &size);
  if (r != MRC_OK) return r;
  if (first && (size.width != first->width || size.height != first->height)) return kBadArgument;
  if (size.width > FOTREL_MAX_FRAME_SIDE || size.height > FOTREL_MAX_FRAME_SIDE)
    return MRC_UNSUPPORTED;
  if (int64_t(size.width) * size.height > FOTREL_MAX_FRAME_PIXELS) return MRC_NO_MEMORY;
  return MRC_OK;
}

// Decodes element i of the list (a byte[]) into an empty YUYV slot.
jint decodeFrame(JNIEnv* env, const JavaList& jpegs, jint i, jclass byteArrayClass,
                 const PIXB_OFFSCREEN* first, PIXB_OFFSCREEN* slot) {
  jobject item = env->CallObjectMethod(jpegs.list, jpegs.get, i);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return kBadArgument;
  }
  if (!item || !env->IsInstanceOf(item, byteArrayClass)) {
    if (item) env->DeleteLocalRef(item);
    return kBadArgument;
  }
  jbyteArray array = static_cast<jbyteArray>(item);
  const jsize length = env->GetArrayLength(array);
  jbyte* bytes = length > 0 ? env->GetByteArrayElements(array, nullptr) : nullptr;
  jint r = kBadArgument;
  if (bytes) {
    MSTREAM* stream = MStreamOpenFromMemoryBlock(bytes, length);
    MBITMAP* bmp = UTIL_MBitmapCreate(0, 0, MCOLORID_YUYV);
    if (!stream || !bmp) {
      r = MRC_NO_MEMORY;
    } else {
      MBRIDGE_SIZE size{};
      r = checkHeader(stream, first);
      int32_t ended = 0;
      if (r == MRC_OK) r = DecodeJPEGEx(m_hKOMG, stream, bmp, &size, &ended);
      // Scan data that stops before the last block leaves fill in the
      // picture: refused like a frame that cannot be read (the block is
      // released with the bitmap below).
      if (r == MRC_OK && ended) r = MRC_READ_FAILED;
      if (r == MRC_OK && (!bmp->plane[0] || bmp->width < 2 || bmp->height < 2)) r = kBadArgument;
      if (r == MRC_OK) {
        *slot = PIXB_OFFSCREEN{};
        slot->format = PIXB_FORMAT_YCBYCR;
        slot->width = bmp->width;
        slot->height = bmp->height;
        slot->plane[0] = bmp->plane[0];
        slot->pitch[0] = bmp->pitch[0];
        bmp->plane[0] = nullptr;  // the slot owns the pixels now
      }
    }
    UTIL_MBitmapRelease(bmp);
    if (stream) MStreamClose(stream);
    env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
  }
  env->DeleteLocalRef(item);
  return r;
}

// Adds the face rectangles (in bitmap coordinates) and candidate indices.
// iw x ih: frame 0 as decoded.
void reportFaces(JNIEnv* env, const FOTREL_LETTERBOX& box, int32_t iw, int32_t ih,
                 jobject rectsOut, jobject indicesOut) {
  JavaList rects, indices;
  jclass integerClass = env->FindClass("java/lang/Integer");
  if (!integerClass || !JavaList::bind(env, rectsOut, &rects) ||
      !JavaList::bind(env, indicesOut, &indices) || !g_clazz_mrect) {
    env->ExceptionClear();
    if (integerClass) env->DeleteLocalRef(integerClass);
    return;
  }
  const jmethodID rectInit = env->GetMethodID(g_clazz_mrect, "<init>", "(IIII)V");
  const jmethodID intInit = env->GetMethodID(integerClass, "<init>", "(I)V");
  MRECT faces[FOTREL_MAX_FACES];
  int32_t best[FOTREL_MAX_FACES];
  const int32_t n = rectInit && intInit ? gFotrel.getBestFaceInfo(faces, best) : 0;
  for (int32_t k = 0; k < n; k++) {
    const MRECT m = FotrelMapRect(box, iw, ih, faces[k]);
    jobject rect = env->NewObject(g_clazz_mrect, rectInit, m.left, m.top, m.right, m.bottom);
    jobject index = rect ? env->NewObject(integerClass, intInit, best[k]) : nullptr;
    const bool ok = rect && index && rects.append(rect) && indices.append(index);
    if (rect) env->DeleteLocalRef(rect);
    if (index) env->DeleteLocalRef(index);
    if (!ok) break;
  }
  env->ExceptionClear();
  env->DeleteLocalRef(integerClass);
}

void releaseClassRefs(JNIEnv* env) {
  for (jclass* c : {&g_clazz_mrect, &g_clazz_bitmap, &g_clazz_arraylist}) {
    if (*c) env->DeleteGlobalRef(*c);
    *c = nullptr;
  }
}

jint fotrel_EngineUninit(JNIEnv* env, jobject);

jint fotrel_EngineInit(JNIEnv* env, jobject thiz) {
  if (m_hKOMG) fotrel_EngineUninit(env, thiz);  // a second init starts afresh
  CFotrel::setInteruptFlag(0);
  m_hKOMG = nullptr;
  const MRESULT created = KOMG_Create(nullptr, &m_hKOMG);
  if (created != MRC_OK || !m_hKOMG) {
    m_hKOMG = nullptr;
    return created != MRC_OK ? created : MRC_NO_MEMORY;
  }
  MdUtilsRegisterCodecComponent(m_hKOMG, MCODEC_ID_JPEG_DECODER);
  MdUtilsRegisterCodecComponent(m_hKOMG, MCODEC_ID_JPEG_ENCODER);
  const char* names[3] = {"java/util/ArrayList", "android/graphics/Bitmap", "android/graphics/Rect"};
  jclass* refs[3] = {&g_clazz_arraylist, &g_clazz_bitmap, &g_clazz_mrect};
  for (int i = 0; i < 3; i++) {
    jclass local = env->FindClass(names[i]);
    if (!local) {
      env->ExceptionClear();
      break;
    }
    *refs[i] = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
  }
  return gFotrel.init();
}

jint fotrel_EngineUninit(JNIEnv* env, jobject) {
  for (auto& s : SrcFotrelImgs) freeSlot(&s);
  gFotrel.uninit();
  if (m_hKOMG) KOMG_Destroy(m_hKOMG);
  m_hKOMG = nullptr;
  releaseClassRefs(env);
  gHasResult = false;
  bProcessOK = 1;
  lErrorCode = 0;
  return 0;
}

jint fotrel_Process(JNIEnv* env, jobject, jobject jpegs, jobject bitmap, jobject rectsOut,
                    jobject indicesOut) {
  if (!jpegs || !bitmap || !rectsOut || !indicesOut) return kBadArgument;
  if (!m_hKOMG) return kNoResult;
  if (takeCancel()) return FOTREL_CANCELLED;
  JavaList list;
  if (!JavaList::bind(env, jpegs, &list)) return kNoResult;
  const jint n = env->CallIntMethod(jpegs, list.size);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return kBadArgument;
  }
  // The engine works on exactly five frames.
  if (n != FOTREL_FRAMES) return kBadArgument;
  if (!env->IsInstanceOf(bitmap, g_clazz_bitmap)) return kBadArgument;
  LockedBitmap view;
  if (view.lock(env, bitmap, false) != 0) return kBadArgument;

  // Decode all five before any slot changes: a refused burst leaves the
  // frames and results of the last one as they were.
  jclass byteArrayClass = env->FindClass("[B");
  if (!byteArrayClass) {
    env->ExceptionClear();
    return MRC_NO_MEMORY;
  }
  PIXB_OFFSCREEN fresh[FOTREL_FRAMES] = {};
  jint r = MRC_OK;
  for (jint i = 0; i < FOTREL_FRAMES && r == MRC_OK; i++)
    r = takeCancel() ? FOTREL_CANCELLED : decodeFrame(env, list, i, byteArrayClass, i ? &fresh[0] : nullptr, &fresh[i]);
  env->DeleteLocalRef(byteArrayClass);
  if (r != MRC_OK) {
    for (auto& s : fresh) freeSlot(&s);
    return r;
  }
  for (int i = 0; i < FOTREL_FRAMES; i++) {
    freeSlot(&SrcFotrelImgs[i]);
    SrcFotrelImgs[i] = fresh[i];
  }

  bProcessOK = 1;
  lErrorCode = 0;
  gHasResult = false;
  const int32_t iw = SrcFotrelImgs[0].width, ih = SrcFotrelImgs[0].height;
  const FOTREL_LETTERBOX box = FotrelLetterBox(iw, ih, view.bmp.width, view.bmp.height);
  r = gFotrel.process(SrcFotrelImgs);
  if (r == FOTREL_CANCELLED) return r;  // the run took the request
  MBITMAP result{};
  if (r == MRC_OK) r = gFotrel.getResultImg(&result);
  gHasResult = true;
  if (r != MRC_OK) {
    // No composed picture: show the reference frame, keep the code.
    bProcessOK = 0;
    lErrorCode = r;
    const MBITMAP frame0 = describeSlot(SrcFotrelImgs[0]);
    ConvertCS(&view.bmp, &frame0, 0, 1, 1);
    return r;
  }
  ConvertCS(&view.bmp, &result, 0, 1, 1);
  reportFaces(env, box, iw, ih, rectsOut, indicesOut);
  return MRC_OK;
}

void fotrel_CancelProcessAnsyc(JNIEnv*, jobject) { CFotrel::setInteruptFlag(1); }

// 0 when the result natives may read the last burst, else their code.
jint resultState() {
  if (!gHasResult) return kNoResult;
  return bProcessOK ? 0 : lErrorCode;
}

jint fotrel_GetResultBitmap(JNIEnv* env, jobject, jint face, jint candidate, jobject bitmap) {
  if (const jint s = resultState()) return s;
  if (face < 0 || candidate < 0 || !bitmap) return kBadArgument;
  const FOTREL_REPLACEFACEINFO rec = gFotrel.getCurReplaceFaceInfo(face);
  if (face >= gFotrel.faceCount() || candidate >= rec.candidateCount) return kBadArgument;
  LockedBitmap view;
  if (const jint r = view.lock(env, bitmap, true)) return r;
  MBITMAP result{};
  const MRESULT r = gFotrel.getResultImg(face, candidate, &result);
  if (r == MRC_OK) ConvertCS(&view.bmp, &result, 0, 1, 1);
  return r;
}

jint fotrel_GetFaceDatas(JNIEnv* env, jobject, jint face, jobject list) {
  if (const jint s = resultState()) return s;
  if (face < 0 || !list || face >= gFotrel.faceCount()) return kBadArgument;
  JavaList out;
  if (!JavaList::bind(env, list, &out)) return kNoResult;
  const FOTREL_REPLACEFACEINFO rec = gFotrel.getCurReplaceFaceInfo(face);
  MBITMAP* thumb = UTIL_MBitmapCreate(kThumbSide, kThumbSide, MCOLORID_YUYV);
  if (!thumb || !thumb->plane[0]) {
    UTIL_MBitmapRelease(thumb);
    return MRC_NO_MEMORY;
  }
  thumb->colorID = FOTREL_FRAME_COLOUR;
  jint r = MRC_OK;
  for (int32_t k = 0; k < rec.candidateCount; k++) {
    const PIXB_OFFSCREEN& slot = SrcFotrelImgs[rec.candidateFrames[k]];
    const FOTREL_FACEINFO& f = rec.candidates[k];
    const MRECT crop = FotrelThumbCrop(MRECT{f.left, f.top, f.right, f.bottom}, slot.width,
                                       slot.height);
    // Black where no part of the face lies inside its frame.
    for (int32_t i = 0; i < thumb->pitch[0] * kThumbSide; i += 2) thumb->plane[0][i] = 0;
    for (int32_t i = 1; i < thumb->pitch[0] * kThumbSide; i += 2) thumb->plane[0][i] = 128;
    if (crop.right > crop.left) {
      MBITMAP* part = UTIL_MBitmapCreate(crop.right - crop.left, crop.bottom - crop.top,
                                         MCOLORID_YUYV);
      if (!part || !part->plane[0]) {
        UTIL_MBitmapRelease(part);
        r = MRC_NO_MEMORY;
        break;
      }
      part->colorID = FOTREL_FRAME_COLOUR;
      const MBITMAP frame = describeSlot(slot);
      r = UIUtil_BitmapCrop(&frame, part, crop);
      if (r == MRC_OK) r = ConvertCS(thumb, part, 0, 1, 2);
      UTIL_MBitmapRelease(part);
    }
    jbyteArray jpeg = GetDstBytes(env, thumb);
    if (!jpeg) {
      env->ExceptionClear();
      r = MRC_NO_MEMORY;
      break;
    }
    const bool added = out.append(jpeg);
    env->DeleteLocalRef(jpeg);
    if (!added) {
      r = MRC_NO_MEMORY;
      break;
    }
  }
  UTIL_MBitmapRelease(thumb);
  return r;
}

jbyteArray fotrel_GetResultJPGData(JNIEnv* env, jobject) {
  if (!gHasResult) return nullptr;
  MBITMAP image{};
  if (gFotrel.getDstBmp(&image, bProcessOK) != MRC_OK) return nullptr;
  return GetDstBytes(env, &image);
}

jstring fotrel_GetVersion(JNIEnv* env, jobject) { return env->NewStringUTF(CFotrel::GetVersion()); }

template <typename F>
JNINativeMethod entry(const char* name, const char* signature, F fn) {
  return {const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(fn)};
}

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK || !env) return -1;
  const JNINativeMethod gMethods[] = {
      entry("native_EngineInit", "()I", fotrel_EngineInit),
      entry("native_EngineUninit", "()I", fotrel_EngineUninit),
      entry("native_Process",
            "(Ljava/util/ArrayList;Ljava/lang/Object;Ljava/util/ArrayList;Ljava/util/ArrayList;)I",
            fotrel_Process),
      entry("native_CancelProcessAnsyc", "()V", fotrel_CancelProcessAnsyc),
      entry("native_GetResultBitmap", "(IILjava/lang/Object;)I", fotrel_GetResultBitmap),
      entry("native_GetFaceDatas", "(ILjava/util/ArrayList;)I", fotrel_GetFaceDatas),
      entry("native_GetResultJPGData", "()[B", fotrel_GetResultJPGData),
      entry("native_GetVersion", "()Ljava/lang/String;", fotrel_GetVersion),
  };
  jclass cls = env->FindClass("com/tarvex/fotrel/TarvexFotrel");
  if (!cls) {
    env->ExceptionClear();
    return -1;
  }
  const jint r = env->RegisterNatives(cls, gMethods, sizeof gMethods / sizeof gMethods[0]);
  env->DeleteLocalRef(cls);
  if (r < 0) {
    env->ExceptionClear();
    return -1;
  }
  return JNI_VERSION_1_4;
}
