// Java bridge of libtarvex_vanimo: the seven natives of
// com.tarvex.vanimo.TarvexVanimo, registered in JNI_OnLoad. Each process
// native decodes the five JPEGs of a burst, runs the engine on the calling
// thread and reports a result code; the manual mode draws its preview into
// a Java RGB 565 bitmap and maps rectangles and taps through the letterbox
// of the picture the engine shows (the cropped manual image). The natives
// are static: the library holds one engine, in one record, and one lock
// serialises every native but the cancel.
#include <android/bitmap.h>
#include <android/log.h>
#include <jni.h>
#include <string.h>

#include "codec/jni/mbridgejni.h"
#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "imaging/offscreen.h"
#include "objremove/jni/vanimo.h"
#include "platform/komg.h"
#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"

namespace {

constexpr const char* kTag = "tarvex_vanimo";
constexpr jint kJniVersion = 0x10004;

// What the slots and the engine hold: natives that need a burst or the
// manual mode check it.
enum class Held { none, automatic, manual };

MBridgeClasses gClasses;
MBridgeLock gLock{kTag};

// The library's state.
struct Bridge {
  CVanimo engine;
  PIXB_OFFSCREEN frames[VANIMO_FRAMES] = {};
  KOMG_HMGR mgr = nullptr;
  MBridgeRun run{&gLock};
  Held held = Held::none;
};

Bridge gBridge;

void releaseFrames() {
  for (PIXB_OFFSCREEN& f : gBridge.frames) {
    MMemFree(nullptr, f.plane[0]);
    f = PIXB_OFFSCREEN{};
  }
  gBridge.held = Held::none;
}

void releaseAll() {
  releaseFrames();
  gBridge.engine.uninit();
  if (gBridge.mgr) KOMG_Destroy(gBridge.mgr);
  gBridge.mgr = nullptr;
}

// The frame header's size, checked before any pixel is allocated: a frame
// of odd sides or of another size than the first gives 2, a frame the
// engine cannot take its own code (2, 3 or 4), so a hostile header costs
// nothing.
MRESULT checkSize(void*, int32_t i, const MBRIDGE_SIZE& size, const MBRIDGE_SIZE* first) {
  // NV21 shares a chroma pair between two columns and two rows.
  if ((size.width | size.height) & 1) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d: frame sides must be even (2)",
                        int(i), int(size.width), int(size.height));
    return MRC_INVALID_PARAM;
  }
  if (first && (size.width != first->width || size.height != first->height)) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d, JPEG 0 %dx%d (2)", int(i),
                        int(size.width), int(size.height), int(first->width), int(first->height));
    return MRC_INVALID_PARAM;
  }
  const MRESULT rc = gBridge.engine.takesFrame(size.width, size.height);
  if (rc) {
    const char* why = rc == MRC_INVALID_PARAM ? "too small for the engine to align"
                      : rc == MRC_UNSUPPORTED ? "too large for the engine to reduce"
                      : rc == MRC_NO_MEMORY   ? "larger than the engine's init size allows"
                                              : "not taken by the engine";
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d: %s (%s)", int(i), int(size.width),
                        int(size.height), why, MBridgeCode(rc).text);
  }
  return rc;
}

// Decodes the list of exactly five JPEGs of one size; 0 with fresh[] filled,
// or the refusal (logged) with nothing held.
MRESULT decodeBurst(JNIEnv* env, jobject list, MBITMAP fresh[VANIMO_FRAMES]) {
  MBridgeBurst how{VANIMO_FRAMES, MCOLORID_NV21, MOR_CANCELLED, checkSize, nullptr, &gBridge.run};
  how.logTag = kTag;
  return MBridgeDecodeBurst(env, gClasses, gBridge.mgr, list, how, fresh);
}

// Puts an accepted burst into the slots, in place of the last one.
void takeFrames(MBITMAP fresh[VANIMO_FRAMES]) {
  releaseFrames();
  for (int i = 0; i < VANIMO_FRAMES; ++i) {
    PIXB_OFFSCREEN& out = gBridge.frames[i];
    out.format = PIXB_FORMAT_YCBCR420_YPVU;
    out.width = fresh[i].width;
    out.height = fresh[i].height;
    out.plane[0] = fresh[i].plane[0];
    out.plane[1] = fresh[i].plane[2];  // the V U pairs
    out.pitch[0] = out.pitch[1] = fresh[i].width;
  }
}

jint vanimo_EngineInit(JNIEnv*, jclass, jint width, jint height) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  // A refused init changes nothing: the sizes are checked, and the new
  // manager and engine made, before the ones in use are released.
  if (width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  KOMG_HMGR mgr = nullptr;
  MRESULT rc = KOMG_Create(nullptr, &mgr);
  if (rc || !mgr) return rc ? rc : MRC_NO_MEMORY;
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER);
  gBridge.engine.setStopFlag(gBridge.run.stopFlag());
  rc = gBridge.engine.init(width, height);
  if (rc) {
    KOMG_Destroy(mgr);
    return rc;
  }
  // The new engine replaced the last one: a second init starts over.
  releaseFrames();
  if (gBridge.mgr) KOMG_Destroy(gBridge.mgr);
  gBridge.mgr = mgr;
  return MRC_OK;
}

void vanimo_CancelProcessAnsyc(JNIEnv*, jclass) { gBridge.run.cancel(); }

jint vanimo_EngineUninit(JNIEnv* env, jclass cls) {
  if (gLock.heldByThisThread()) return MBRIDGE_ERR_BUSY;
  // A run in progress stops first; then uninit waits for it.
  vanimo_CancelProcessAnsyc(env, cls);
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  releaseAll();
  return 0;
}

jint vanimo_AutoProcess(JNIEnv* env, jclass, jobject jpegs) {
  MBridgeHold hold(&gLock, &gBridge.run);
  if (hold.stopped()) return MOR_CANCELLED;
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  if (!gBridge.engine.ready() || !gBridge.mgr) return VANIMO_ERR_STATE;
  MBITMAP fresh[VANIMO_FRAMES] = {};
  MRESULT rc = decodeBurst(env, jpegs, fresh);
  if (rc) return rc;
  takeFrames(fresh);
  rc = gBridge.engine.process_auto(gBridge.frames);
  if (rc == MOR_NO_MOVING_OBJECT || rc == MOR_MOVING_OBJECTS || rc == MOR_TOO_LITTLE_REMOVED)
    gBridge.held = Held::automatic;
  return rc;
}

// The objects of the manual run as android.graphics.Rect in pixels of a
// bitmap of bw x bh, put into the list in place of what it held: 0; 2 when
// the picture has no letterbox or the list cannot be emptied; 4 when a Rect
// cannot be made (the list is left as it was) or added (it is left empty).
MRESULT reportObjects(JNIEnv* env, const MRECT* rects, int32_t count, int32_t bw, int32_t bh,
                      jobject list) {
  int32_t W = 0, H = 0;
  MBRIDGE_LETTERBOX lb;
  if (gBridge.engine.manualSize(&W, &H) || MBridgeLetterbox(W, H, bw, bh, &lb))
    return MRC_INVALID_PARAM;
  jobjectArray made = env->NewObjectArray(count, gClasses.rect, nullptr);
  if (!made) {
    env->ExceptionClear();
    return MRC_NO_MEMORY;
  }
  MRESULT rc = MRC_OK;
  for (int32_t i = 0; i < count && rc == MRC_OK; ++i) {
    const MRECT r = MBridgeRectToBitmap(&lb, rects[i]);
    jobject rect = env->NewObject(gClasses.rect, gClasses.rectInit, r.left, r.top, r.right, r.bottom);
    if (!rect || env->ExceptionCheck()) {
      env->ExceptionClear();
      rc = MRC_NO_MEMORY;
    } else {
      env->SetObjectArrayElement(made, i, rect);
    }
    if (rect) env->DeleteLocalRef(rect);
  }
  if (rc == MRC_OK && !MBridgeListClear(env, gClasses, list)) rc = MRC_INVALID_PARAM;
  for (int32_t i = 0; i < count && rc == MRC_OK; ++i) {
    jobject rect = env->GetObjectArrayElement(made, i);
    if (!MBridgeListAdd(env, gClasses, list, rect)) {
      MBridgeListClear(env, gClasses, list);
      rc = MRC_NO_MEMORY;
    }
    env->DeleteLocalRef(rect);
  }
  env->DeleteLocalRef(made);
  return rc;
}

// A bitmap of the preview's size with rows of its own, where the manual run
// draws before the preview shows it.
MRESULT drawingAside(const MBITMAP& preview, MBITMAP* aside) {
  *aside = preview;
  aside->pitch[0] = preview.width * 2;
  const int64_t bytes = int64_t(aside->pitch[0]) * preview.height;
  aside->plane[0] = bytes <= 0x7FFFFFFF ? static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(bytes)))
                                        : nullptr;
  return aside->plane[0] ? MRC_OK : MRC_NO_MEMORY;
}

void showAside(const MBITMAP& aside, MBITMAP* preview) {
  for (int32_t y = 0; y < preview->height; ++y)
    memcpy(preview->plane[0] + ptrdiff_t(y) * preview->pitch[0],
           aside.plane[0] + ptrdiff_t(y) * aside.pitch[0], size_t(aside.pitch[0]));
}

// All or nothing: a call refused before the run keeps the last picture,
// objects and mode; a run that ends in an error, or whose objects cannot be
// handed to Java, holds nothing and leaves the bitmap and the list as they
// were. Only a whole success draws the preview, fills the list and enters
// the manual mode.
jint vanimo_ManualProcess(JNIEnv* env, jclass, jobject jpegs, jobject bitmap, jobject rectsOut) {
  MBridgeHold hold(&gLock, &gBridge.run);
  if (hold.stopped()) return MOR_CANCELLED;
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  if (!bitmap) return MBRIDGE_ERR_NULL_BITMAP;
  if (!gBridge.engine.ready() || !gBridge.mgr) return VANIMO_ERR_STATE;
  if (!MBridgeIsList(env, gClasses, rectsOut) || !gClasses.rect || !gClasses.rectInit)
    return MRC_INVALID_PARAM;
  MBridgeBitmap locked(env, gClasses);
  MRESULT rc = locked.lock(bitmap, true);
  if (rc) return rc;
  MBITMAP* preview = locked.mutablePixels();
  MBITMAP fresh[VANIMO_FRAMES] = {};
  rc = decodeBurst(env, jpegs, fresh);
  if (rc) return rc;
  // A bitmap too small to show the picture is refused before the burst
  // replaces the last one.
  MBITMAP aside{};
  rc = CVanimo::previewTakes(fresh[0].width, fresh[0].height, preview);
  if (rc == MRC_OK) rc = drawingAside(*preview, &aside);
  if (rc) {
    MBridgeFreeFrames(fresh, VANIMO_FRAMES);
    return rc;
  }
  takeFrames(fresh);
  int32_t count = 0;
  MRECT* rects = nullptr;
  rc = gBridge.engine.init_manual(gBridge.frames, &aside, &count, &rects);
  if (rc == MRC_OK) rc = reportObjects(env, rects, count, aside.width, aside.height, rectsOut);
  if (rc == MRC_OK) {
    showAside(aside, preview);
    gBridge.held = Held::manual;
  }
  MMemFree(nullptr, aside.plane[0]);
  return rc;
}

jint vanimo_ManualRemoveObject(JNIEnv* env, jclass, jobject bitmap, jobject point) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  if (!bitmap) return MBRIDGE_ERR_NULL_BITMAP;
  if (gBridge.held != Held::manual) return VANIMO_ERR_STATE;
  if (!point || !gClasses.point || !gClasses.pointX || !gClasses.pointY ||
      !env->IsInstanceOf(point, gClasses.point))
    return MRC_INVALID_PARAM;
  MBridgeBitmap locked(env, gClasses);
  const jint rc = locked.lock(bitmap, true);
  if (rc) return rc;
  const MPOINT p{env->GetIntField(point, gClasses.pointX), env->GetIntField(point, gClasses.pointY)};
  return gBridge.engine.process_manual(locked.mutablePixels(), p);
}

jbyteArray vanimo_Apply(JNIEnv* env, jclass) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return nullptr;
  if (gBridge.held == Held::none || !gBridge.mgr) return nullptr;
  MBITMAP result{};
  if (gBridge.engine.get_resultImage(&result)) return nullptr;
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  const MRESULT rc = MBridgeJpegBytes(gBridge.mgr, &result, &bytes, &size);
  if (rc != MRC_OK) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "the result could not be encoded (%s)", MBridgeCode(rc).text);
    return nullptr;
  }
  jbyteArray out = env->NewByteArray(size);
  if (out) env->SetByteArrayRegion(out, 0, size, reinterpret_cast<jbyte*>(bytes));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    out = nullptr;
  }
  MMemFree(nullptr, bytes);
  return out;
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
  if (!MBridgeLoadClasses(env, &gClasses)) return -1;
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
