// Java bridge of libtarvex_vanimo: the seven natives of
// com.tarvex.vanimo.TarvexVanimo, registered in JNI_OnLoad. Each process
// native decodes the five JPEGs of a burst, runs the engine on the calling
// thread and reports a result code; the manual mode draws its preview into
// a Java RGB 565 bitmap and maps rectangles and taps through the letterbox
// of the picture the engine shows (the cropped manual image).
#include <android/bitmap.h>
#include <android/log.h>
#include <jni.h>
#include <string.h>

#include <atomic>

#include "codec/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/mdbitmapsave.h"
#include "imaging/offscreen.h"
#include "objremove/vanimo.h"
#include "platform/komg.h"
#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

namespace {

constexpr const char* kTag = "tarvex_vanimo";
constexpr jint kJniVersion = 0x10004;
constexpr jint kNullBitmap = -1;

enum class Run { none, automatic, manual };

CVanimo gVanimo;
PIXB_OFFSCREEN SrcVanimoImgs[VANIMO_FRAMES];
KOMG_HMGR m_hKOMG = nullptr;
// Cancel request of the bridge, seen between frame decodes; cleared by the
// run that reports it (with the engine's own flag) and by native_EngineInit.
std::atomic<int> bInterrupt{0};
jclass g_clazz_arraylist = nullptr;
jclass g_clazz_point = nullptr;
jclass g_clazz_mrect = nullptr;
jclass g_clazz_bytes = nullptr;
// What the slots and the engine hold: natives that need a burst or the
// manual mode check it.
Run gRun = Run::none;

void freeFrame(PIXB_OFFSCREEN* f) {
  MMemFree(nullptr, f->plane[0]);
  *f = PIXB_OFFSCREEN{};
}

void releaseFrames() {
  for (PIXB_OFFSCREEN& f : SrcVanimoImgs) freeFrame(&f);
  gRun = Run::none;
}

// A reported cancel is consumed: neither flag stops a later run.
MRESULT cancelled() {
  bInterrupt.store(0);
  CVanimo::takeInterupt();
  return MOR_CANCELLED;
}

jclass globalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (!local) {
    env->ExceptionClear();
    return nullptr;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

void dropClass(JNIEnv* env, jclass* ref) {
  if (*ref) env->DeleteGlobalRef(*ref);
  *ref = nullptr;
}

// The frame header's size is checked before any pixel is allocated: a frame
// of another size than the first (first is null for the first) gives 2, a
// frame the engine cannot take its own code (3 or 4), so a hostile header
// costs nothing.
MRESULT checkHeader(MSTREAM* stream, const PIXB_OFFSCREEN* first, jint i) {
  MBRIDGE_SIZE size{};
  MRESULT rc = GetJPEGSize(m_hKOMG, stream, &size);
  if (rc) return rc;
  // NV21 shares a chroma pair between two columns and two rows.
  if ((size.width | size.height) & 1) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d: frame sides must be even", int(i),
                        int(size.width), int(size.height));
    return MRC_INVALID_PARAM;
  }
  if (first && (size.width != first->width || size.height != first->height)) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d, JPEG 0 %dx%d", int(i),
                        int(size.width), int(size.height), int(first->width), int(first->height));
    return MRC_INVALID_PARAM;
  }
  rc = gVanimo.takesFrame(size.width, size.height);
  if (rc)
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d: %dx%d is beyond the engine (%d)", int(i),
                        int(size.width), int(size.height), int(rc));
  return rc;
}

// Decodes element i (a byte[]) into an NV21 frame.
MRESULT decodeOne(JNIEnv* env, jobject list, jmethodID get, jint i, const PIXB_OFFSCREEN* first,
                  PIXB_OFFSCREEN* out) {
  jobject item = env->CallObjectMethod(list, get, i);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return MRC_INVALID_PARAM;
  }
  if (!item || !env->IsInstanceOf(item, g_clazz_bytes)) {
    if (item) env->DeleteLocalRef(item);
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d: not a byte[]", int(i));
    return MRC_INVALID_PARAM;
  }
  auto array = static_cast<jbyteArray>(item);
  const jsize length = env->GetArrayLength(array);
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  MRESULT rc = MRC_NO_MEMORY;
  if (bytes) {
    MSTREAM* stream = MStreamOpenFromMemoryBlock(bytes, length);
    MBITMAP bmp{};
    bmp.colorID = MCOLORID_NV21;
    MBRIDGE_SIZE size{};
    rc = stream ? checkHeader(stream, first, i) : MRC_NO_MEMORY;
    int32_t ended = 0;
    if (!rc) rc = DecodeJPEGEx(m_hKOMG, stream, &bmp, &size, &ended);
    // Scan data that stops before the last block: part of the picture
    // would be fill, so the frame is refused like one that cannot be read.
    if (rc == MRC_OK && ended) {
      MMemFree(nullptr, bmp.plane[0]);
      rc = VANIMO_ERR_DATA_ENDED;
    }
    if (stream) MStreamClose(stream);
    env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
    if (rc == MRC_OK) {
      *out = PIXB_OFFSCREEN{};
      out->format = PIXB_FORMAT_YCBCR420_YPVU;
      out->width = bmp.width;
      out->height = bmp.height;
      out->plane[0] = bmp.plane[0];
      out->plane[1] = bmp.plane[2];  // the V U pairs
      out->pitch[0] = out->pitch[1] = bmp.width;
    }
  }
  env->DeleteLocalRef(item);
  if (rc) __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d: decoding failed (%d)", int(i), int(rc));
  return rc;
}

// Decodes the list of exactly five JPEGs of one size into the slots. The
// slots change only when every frame decoded: a refused burst leaves the
// previous one (and what the engine made of it) as it was.
MRESULT GetSrcDatas(JNIEnv* env, jobject list) {
  if (!list || !g_clazz_arraylist || !env->IsInstanceOf(list, g_clazz_arraylist))
    return MRC_INVALID_PARAM;
  jmethodID get = env->GetMethodID(g_clazz_arraylist, "get", "(I)Ljava/lang/Object;");
  jmethodID size = env->GetMethodID(g_clazz_arraylist, "size", "()I");
  if (!get || !size) {
    env->ExceptionClear();
    return MRC_INVALID_PARAM;
  }
  const jint n = env->CallIntMethod(list, size);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return MRC_INVALID_PARAM;
  }
  if (n != VANIMO_FRAMES) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "a burst is %d JPEGs, not %d", int(n),
                        int(VANIMO_FRAMES));
    return MRC_INVALID_PARAM;
  }
  if (bInterrupt.load()) return cancelled();
  PIXB_OFFSCREEN fresh[VANIMO_FRAMES] = {};
  MRESULT rc = MRC_OK;
  for (jint i = 0; i < n && rc == MRC_OK; ++i) {
    rc = decodeOne(env, list, get, i, i ? &fresh[0] : nullptr, &fresh[i]);
    if (rc == MRC_OK && i + 1 < n && bInterrupt.load()) {
      rc = cancelled();
    }
  }
  if (rc) {
    for (PIXB_OFFSCREEN& f : fresh) freeFrame(&f);
    return rc;
  }
  releaseFrames();
  for (int i = 0; i < VANIMO_FRAMES; ++i) SrcVanimoImgs[i] = fresh[i];
  return MRC_OK;
}

// The locked RGB 565 bitmap as a descriptor; unlocks itself.
class LockedBitmap {
 public:
  LockedBitmap(JNIEnv* env, jobject bitmap) : env_(env), bitmap_(bitmap) {}
  ~LockedBitmap() {
    if (locked_) AndroidBitmap_unlockPixels(env_, bitmap_);
  }
  // 0, -1 for a null bitmap, getInfo's negative result, or 2 for another
  // format, an empty bitmap or a failed lock.
  jint lock(MBITMAP* out) {
    if (!bitmap_) return kNullBitmap;
    AndroidBitmapInfo info{};
    const int r = AndroidBitmap_getInfo(env_, bitmap_, &info);
    if (r < 0) return r;
    if (info.format != ANDROID_BITMAP_FORMAT_RGB_565 || info.width == 0 || info.height == 0 ||
        info.width > 0x7FFF || info.height > 0x7FFF || info.stride != info.width * 2)
      return MRC_INVALID_PARAM;
    void* pixels = nullptr;
    if (AndroidBitmap_lockPixels(env_, bitmap_, &pixels) < 0) return MRC_INVALID_PARAM;
    locked_ = true;
    if (!pixels) return MRC_INVALID_PARAM;
    *out = MBITMAP{};
    out->colorID = MCOLORID_RGB565;
    out->width = static_cast<int32_t>(info.width);
    out->height = static_cast<int32_t>(info.height);
    out->pitch[0] = out->width * 2;
    out->plane[0] = static_cast<uint8_t*>(pixels);
    return MRC_OK;
  }

 private:
  JNIEnv* env_;
  jobject bitmap_;
  bool locked_ = false;
};

jint vanimo_EngineInit(JNIEnv* env, jobject, jint width, jint height) {
  // A second init without uninit starts over instead of leaking the first.
  releaseFrames();
  gVanimo.uninit();
  if (m_hKOMG) KOMG_Destroy(m_hKOMG);
  m_hKOMG = nullptr;
  bInterrupt.store(0);
  if (width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  MRESULT rc = KOMG_Create(nullptr, &m_hKOMG);
  if (rc || !m_hKOMG) {
    m_hKOMG = nullptr;
    return rc ? rc : MRC_NO_MEMORY;
  }
  MdUtilsRegisterCodecComponent(m_hKOMG, MCODEC_ID_JPEG_DECODER);
  MdUtilsRegisterCodecComponent(m_hKOMG, MCODEC_ID_JPEG_ENCODER);
  dropClass(env, &g_clazz_arraylist);
  dropClass(env, &g_clazz_point);
  dropClass(env, &g_clazz_mrect);
  dropClass(env, &g_clazz_bytes);
  if ((g_clazz_arraylist = globalClass(env, "java/util/ArrayList")))
    if ((g_clazz_point = globalClass(env, "android/graphics/Point")))
      g_clazz_mrect = globalClass(env, "android/graphics/Rect");
  g_clazz_bytes = globalClass(env, "[B");
  rc = gVanimo.init(width, height);
  if (rc) {
    KOMG_Destroy(m_hKOMG);
    m_hKOMG = nullptr;
  }
  return rc;
}

jint vanimo_EngineUninit(JNIEnv* env, jobject) {
  releaseFrames();
  gVanimo.uninit();
  if (m_hKOMG) KOMG_Destroy(m_hKOMG);
  m_hKOMG = nullptr;
  dropClass(env, &g_clazz_point);
  dropClass(env, &g_clazz_mrect);
  dropClass(env, &g_clazz_arraylist);
  dropClass(env, &g_clazz_bytes);
  return 0;
}

jint vanimo_AutoProcess(JNIEnv* env, jobject, jobject jpegs) {
  if (!gVanimo.ready() || !m_hKOMG) return VANIMO_ERR_STATE;
  MRESULT rc = GetSrcDatas(env, jpegs);
  if (rc) return rc;
  gRun = Run::none;
  rc = gVanimo.process_auto(SrcVanimoImgs);
  if (rc == MOR_CANCELLED) return cancelled();
  if (rc == MOR_NO_MOVING_OBJECT || rc == MOR_MOVING_OBJECTS || rc == MOR_TOO_LITTLE_REMOVED)
    gRun = Run::automatic;
  return rc;
}

jint vanimo_ManualProcess(JNIEnv* env, jobject, jobject jpegs, jobject bitmap, jobject rectsOut) {
  if (!bitmap) return kNullBitmap;
  if (!gVanimo.ready() || !m_hKOMG) return VANIMO_ERR_STATE;
  if (!rectsOut || !g_clazz_mrect || !env->IsInstanceOf(rectsOut, g_clazz_arraylist))
    return MRC_INVALID_PARAM;
  jmethodID add = env->GetMethodID(g_clazz_arraylist, "add", "(Ljava/lang/Object;)Z");
  jmethodID ctor = env->GetMethodID(g_clazz_mrect, "<init>", "(IIII)V");
  if (!add || !ctor) {
    env->ExceptionClear();
    return MRC_INVALID_PARAM;
  }
  LockedBitmap locked(env, bitmap);
  MBITMAP preview;
  MRESULT rc = locked.lock(&preview);
  if (rc) return rc;
  rc = GetSrcDatas(env, jpegs);
  if (rc) return rc;
  gRun = Run::none;
  int32_t count = 0;
  MRECT* rects = nullptr;
  rc = gVanimo.init_manual(SrcVanimoImgs, &preview, &count, &rects);
  if (rc == MOR_CANCELLED) return cancelled();
  if (rc) return rc;
  gRun = Run::manual;
  int32_t W = 0, H = 0;
  VANIMO_LETTERBOX lb;
  if (gVanimo.manualSize(&W, &H) || VanimoLetterbox(W, H, preview.width, preview.height, &lb))
    return MRC_INVALID_PARAM;
  for (int32_t i = 0; i < count; ++i) {
    const MRECT r = VanimoRectToBitmap(&lb, rects[i]);
    jobject rect = env->NewObject(g_clazz_mrect, ctor, r.left, r.top, r.right, r.bottom);
    if (!rect || env->ExceptionCheck()) {
      env->ExceptionClear();
      return MRC_NO_MEMORY;
    }
    env->CallBooleanMethod(rectsOut, add, rect);
    env->DeleteLocalRef(rect);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      return MRC_NO_MEMORY;
    }
  }
  return rc;
}

jint vanimo_ManualRemoveObject(JNIEnv* env, jobject, jobject bitmap, jobject point) {
  if (!bitmap) return kNullBitmap;
  if (gRun != Run::manual) return VANIMO_ERR_STATE;
  if (!point || !g_clazz_point || !env->IsInstanceOf(point, g_clazz_point))
    return MRC_INVALID_PARAM;
  jfieldID fx = env->GetFieldID(g_clazz_point, "x", "I");
  jfieldID fy = env->GetFieldID(g_clazz_point, "y", "I");
  if (!fx || !fy) {
    env->ExceptionClear();
    return MRC_INVALID_PARAM;
  }
  LockedBitmap locked(env, bitmap);
  MBITMAP preview;
  const jint rc = locked.lock(&preview);
  if (rc) return rc;
  const MPOINT p{env->GetIntField(point, fx), env->GetIntField(point, fy)};
  return gVanimo.process_manual(&preview, p);
}

// The stream's bytes as a new Java array; null when empty or unreadable.
jbyteArray streamToArray(JNIEnv* env, MSTREAM* stream) {
  const int32_t size = MStreamGetSize(stream);
  if (size <= 0 || MStreamSeek(stream, 0, 0)) return nullptr;
  auto* buffer = static_cast<jbyte*>(MMemAlloc(nullptr, static_cast<uint32_t>(size)));
  if (!buffer) return nullptr;
  jbyteArray out = nullptr;
  if (MStreamRead(stream, buffer, size) == size) {
    out = env->NewByteArray(size);
    if (out) env->SetByteArrayRegion(out, 0, size, buffer);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      out = nullptr;
    }
  }
  MMemFree(nullptr, buffer);
  return out;
}

jbyteArray vanimo_Apply(JNIEnv* env, jobject) {
  if (gRun == Run::none || !m_hKOMG) return nullptr;
  MBITMAP result{};
  if (gVanimo.get_resultImage(&result)) return nullptr;
  MSTREAM* stream = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!stream) return nullptr;
  MBITMAP rgba{};
  rgba.colorID = MCOLORID_RGBA8888;
  rgba.width = result.width;
  rgba.height = result.height;
  MRESULT rc = MdBitmapAlloc(&rgba);
  if (!rc) rc = ConvertCS(&rgba, &result, 0, 2, 1);
  if (!rc) rc = MdBitmapSave(m_hKOMG, stream, MFILEFORMAT_JPEG, &rgba);
  MdBitmapFree(&rgba);
  jbyteArray out = nullptr;
  if (rc == MRC_OK)
    out = streamToArray(env, stream);
  else
    __android_log_print(ANDROID_LOG_WARN, kTag, "the result could not be encoded (%d)", int(rc));
  MStreamClose(stream);
  return out;
}

void vanimo_CancelProcessAnsyc(JNIEnv*, jobject) {
  bInterrupt.store(1);
  CVanimo::setInteruptFlag(1);
}

const JNINativeMethod gMethods[] = {
    {const_cast<char*>("native_EngineInit"), const_cast<char*>("(II)I"),
     reinterpret_cast<void*>(vanimo_EngineInit)},
    {const_cast<char*>("native_EngineUninit"), const_cast<char*>("()I"),
     reinterpret_cast<void*>(vanimo_EngineUninit)},
    {const_cast<char*>("native_AutoProcess"), const_cast<char*>("(Ljava/util/ArrayList;)I"),
     reinterpret_cast<void*>(vanimo_AutoProcess)},
    {const_cast<char*>("native_ManualProcess"),
     const_cast<char*>("(Ljava/util/ArrayList;Ljava/lang/Object;Ljava/util/ArrayList;)I"),
     reinterpret_cast<void*>(vanimo_ManualProcess)},
    {const_cast<char*>("native_ManualRemoveObject"),
     const_cast<char*>("(Ljava/lang/Object;Ljava/lang/Object;)I"),
     reinterpret_cast<void*>(vanimo_ManualRemoveObject)},
    {const_cast<char*>("native_Apply"), const_cast<char*>("()[B"),
     reinterpret_cast<void*>(vanimo_Apply)},
    {const_cast<char*>("native_CancelProcessAnsyc"), const_cast<char*>("()V"),
     reinterpret_cast<void*>(vanimo_CancelProcessAnsyc)},
};

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK || !env) return -1;
  jclass cls = env->FindClass("com/tarvex/vanimo/TarvexVanimo");
  if (!cls) {
    env->ExceptionClear();
    return -1;
  }
  const jint rc = env->RegisterNatives(cls, gMethods, sizeof gMethods / sizeof gMethods[0]);
  env->DeleteLocalRef(cls);
  if (rc < 0) {
    env->ExceptionClear();
    return -1;
  }
  return kJniVersion;
}
