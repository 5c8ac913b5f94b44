// The Java side of libtarvex_fotrel: the natives of
// "com/tarvex/fotrel/TarvexFotrel", bound in JNI_OnLoad. Each Java object
// has a handle, made with the object and given back when it is collected,
// that holds the cancel state of its calls and, from init to uninit, its
// session (its engine wrapper, the five decoded burst frames, the component
// manager with the JPEG decoder and encoder, and its result state). One
// lock serialises every native but the cancel across all objects.
#include <android/bitmap.h>
#include <android/log.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "bestshot/fotrelapi.h"
#include "bestshot/jni/cfotrel.h"
#include "bestshot/jni/fotrelgeom.h"
#include "bestshot/jni/fotrelthumb.h"
#include "bestshot/jni/fotrelutil.h"
#include "codec/jni/mbridgejni.h"
#include "codec/jni/mbridgeutil.h"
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
// refused call), or the object is not initialised.
constexpr jint kNoResult = MRC_ALREADY_EXISTS;

// What the result natives may read of the last run.
enum class Held {
  none,      // no run, a cancelled run, or a new burst being processed
  composed,  // the composed picture and the faces
  frameOnly  // the engine failed: frame 0 stands for the picture
};

constexpr const char* kTag = "tarvex_fotrel";
MBridgeClasses gClasses;
MBridgeLock gLock{kTag};
jfieldID gHandleField = nullptr;

// Everything one initialised TarvexFotrel object owns.
struct Session {
  CFotrel engine;
  PIXB_OFFSCREEN frames[FOTREL_FRAMES] = {};
  KOMG_HMGR mgr = nullptr;
  Held held = Held::none;
  MRESULT failure = MRC_OK;  // the engine's code when frameOnly
};

// One Java object's part of the library, from the object's making until it
// is collected. A cancel reads only the run, which lives as long as the
// object, so it never waits and never races with uninit; the session is
// read and replaced under the library lock only.
struct Handle {
  MBridgeRun run{&gLock};
  Session* session = nullptr;
  // The burst warning of the composed burst held (0 without one), written
  // under the library lock whenever the session changes and read without
  // it: native_GetBurstWarning never waits on another call.
  std::atomic<int32_t> warning{0};
};

// Sets h's published warning from its session when it goes out of scope:
// declared after the lock's hold, it runs before the lock is let go.
struct PublishWarning {
  Handle* h;
  ~PublishWarning() {
    if (!h) return;
    const Session* s = h->session;
    h->warning.store(s && s->held == Held::composed ? s->engine.warning() : 0);
  }
};

Handle* handleOf(JNIEnv* env, jobject thiz) {
  return reinterpret_cast<Handle*>(static_cast<intptr_t>(env->GetLongField(thiz, gHandleField)));
}

Session* sessionOf(JNIEnv* env, jobject thiz) {
  const Handle* h = handleOf(env, thiz);
  return h ? h->session : nullptr;
}

void freeSlot(PIXB_OFFSCREEN* s) {
  MMemFree(nullptr, s->plane[0]);  // the decoder's block
  *s = PIXB_OFFSCREEN{};
}

void destroySession(Session* s) {
  if (!s) return;
  for (auto& f : s->frames) freeSlot(&f);
  s->engine.uninit();
  if (s->mgr) KOMG_Destroy(s->mgr);
  delete s;
}

// JPEG bytes of an image (RGBA copy, quality 90) as a new byte[] (*code
// 0); null when none can be had (*code: the encoding's code, or 4 for the
// array).
jbyteArray GetDstBytes(JNIEnv* env, KOMG_HMGR mgr, const MBITMAP* image, MRESULT* code) {
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  *code = MBridgeJpegBytes(mgr, image, &bytes, &size);
  if (*code != MRC_OK) return nullptr;
  jbyteArray out = env->NewByteArray(size);
  if (out)
    env->SetByteArrayRegion(out, 0, size, reinterpret_cast<jbyte*>(bytes));
  else
    env->ExceptionClear();
  MMemFree(nullptr, bytes);
  if (!out) *code = MRC_NO_MEMORY;
  return out;
}

// The frame header's size, checked before any pixel is allocated: 2 for a
// frame of another size than the first or one too small for the engine to
// align, 3 for an odd width (packed 4:2:2 holds columns in pairs) or a side
// beyond the largest the bridge takes, 4 for more pixels than it takes.
MRESULT checkSize(void*, int32_t i, const MBRIDGE_SIZE& size, const MBRIDGE_SIZE* first) {
  const char* why = nullptr;
  MRESULT r = MRC_OK;
  if (first && (size.width != first->width || size.height != first->height)) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d, JPEG 0 %dx%d (2)", int(i),
                        int(size.width), int(size.height), int(first->width), int(first->height));
    return kBadArgument;
  }
  if (size.width > FOTREL_MAX_FRAME_SIDE || size.height > FOTREL_MAX_FRAME_SIDE) {
    why = "a side over 8192";
    r = MRC_UNSUPPORTED;
  } else if (int64_t(size.width) * size.height > FOTREL_MAX_FRAME_PIXELS) {
    why = "more than 24 Mi pixels";
    r = MRC_NO_MEMORY;
  } else if (size.width & 1) {
    why = "frame width must be even";
    r = MRC_UNSUPPORTED;
  } else if (FOTREL_TakesFrameSize(size.width, size.height) != MRC_OK) {
    why = "too small for the engine to align";
    r = kBadArgument;
  }
  if (r)
    __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG %d is %dx%d: %s (%s)", int(i), int(size.width),
                        int(size.height), why, MBridgeCode(r).text);
  return r;
}

// Adds the face rectangles (in bitmap coordinates) and candidate indices.
void reportFaces(JNIEnv* env, const Session& s, const MBRIDGE_LETTERBOX& box, jobject rectsOut,
                 jobject indicesOut) {
  if (!gClasses.rect || !gClasses.rectInit || !gClasses.integer || !gClasses.integerInit) return;
  MRECT faces[FOTREL_MAX_FACES];
  int32_t best[FOTREL_MAX_FACES];
  const int32_t n = s.engine.getBestFaceInfo(faces, best);
  for (int32_t k = 0; k < n; k++) {
    const MRECT m = MBridgeRectToBitmap(&box, faces[k]);
    jobject rect = env->NewObject(gClasses.rect, gClasses.rectInit, m.left, m.top, m.right, m.bottom);
    jobject index = rect ? env->NewObject(gClasses.integer, gClasses.integerInit, best[k]) : nullptr;
    const bool ok = rect && index && MBridgeListAdd(env, gClasses, rectsOut, rect) &&
                    MBridgeListAdd(env, gClasses, indicesOut, index);
    if (rect) env->DeleteLocalRef(rect);
    if (index) env->DeleteLocalRef(index);
    if (!ok) break;
  }
  env->ExceptionClear();
}

jint fotrel_EngineInit(JNIEnv* env, jobject thiz) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  Handle* h = handleOf(env, thiz);
  if (!h) return MRC_NO_MEMORY;  // the object's handle could not be had
  PublishWarning publish{h};
  // A second init starts afresh.
  destroySession(h->session);
  h->session = nullptr;
  auto* s = new (std::nothrow) Session;
  if (!s) return MRC_NO_MEMORY;
  const MRESULT created = KOMG_Create(nullptr, &s->mgr);
  if (created != MRC_OK || !s->mgr) {
    s->mgr = nullptr;
    destroySession(s);
    return created != MRC_OK ? created : MRC_NO_MEMORY;
  }
  MdUtilsRegisterCodecComponent(s->mgr, MCODEC_ID_JPEG_DECODER);
  MdUtilsRegisterCodecComponent(s->mgr, MCODEC_ID_JPEG_ENCODER);
  s->engine.setStopFlag(h->run.stopFlag());
  const MRESULT r = s->engine.init();
  if (r != MRC_OK) {
    destroySession(s);
    return r;
  }
  h->session = s;
  return MRC_OK;
}

void fotrel_CancelProcessAnsyc(JNIEnv* env, jobject thiz) {
  if (Handle* h = handleOf(env, thiz)) h->run.cancel();
}

jint fotrel_EngineUninit(JNIEnv* env, jobject thiz) {
  if (gLock.heldByThisThread()) return MBRIDGE_ERR_BUSY;
  Handle* h = handleOf(env, thiz);
  if (!h) return MRC_OK;
  // The calls of this object in progress stop first, running or waiting;
  // then uninit waits for its turn.
  h->run.cancel();
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  PublishWarning publish{h};
  destroySession(h->session);
  h->session = nullptr;
  return MRC_OK;
}

// The handle of a new Java object; 0 when it cannot be had.
jlong fotrel_Create(JNIEnv*, jclass) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(new (std::nothrow) Handle));
}

// Gives back the handle of a collected object and whatever it still holds
// (an object dropped without uninit). No call of that object can be in
// progress or come: each call holds a reference to it.
void fotrel_Release(JNIEnv*, jclass, jlong handle) {
  auto* h = reinterpret_cast<Handle*>(static_cast<intptr_t>(handle));
  if (!h) return;
  MBridgeHold hold(&gLock);
  if (!hold.held()) return;  // never: the releasing thread makes no other call
  destroySession(h->session);
  delete h;
}

jint fotrel_Process(JNIEnv* env, jobject thiz, jobject jpegs, jobject bitmap, jobject rectsOut,
                    jobject indicesOut) {
  Handle* h = handleOf(env, thiz);
  if (!h) return kNoResult;
  // Entered in the object's run before it waits: a cancel reaches it there.
  MBridgeHold hold(&gLock, &h->run);
  if (hold.stopped()) return FOTREL_CANCELLED;
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  PublishWarning publish{h};
  if (!jpegs || !bitmap || !rectsOut || !indicesOut) return kBadArgument;
  Session* s = h->session;
  if (!s) return kNoResult;
  if (!MBridgeIsList(env, gClasses, rectsOut) || !MBridgeIsList(env, gClasses, indicesOut))
    return kBadArgument;
  MBridgeBitmap view(env, gClasses);
  if (view.lock(bitmap, false) != 0) return kBadArgument;

  // Decode all five before anything changes: a refused burst leaves the
  // frames and results of the last one as they were.
  MBITMAP fresh[FOTREL_FRAMES] = {};
  MBridgeBurst how{FOTREL_FRAMES, MCOLORID_YUYV, FOTREL_CANCELLED, checkSize, nullptr, &h->run};
  how.logTag = kTag;
  MRESULT r = MBridgeDecodeBurst(env, gClasses, s->mgr, jpegs, how, fresh);
  if (r != MRC_OK) return r;
  if (!MBridgeListClear(env, gClasses, rectsOut) || !MBridgeListClear(env, gClasses, indicesOut)) {
    MBridgeFreeFrames(fresh, FOTREL_FRAMES);
    return kBadArgument;
  }
  s->held = Held::none;
  for (int i = 0; i < FOTREL_FRAMES; i++) {
    freeSlot(&s->frames[i]);
    PIXB_OFFSCREEN& slot = s->frames[i];
    slot.format = PIXB_FORMAT_YCBYCR;
    slot.width = fresh[i].width;
    slot.height = fresh[i].height;
    slot.plane[0] = fresh[i].plane[0];  // the slot owns the pixels now
    slot.pitch[0] = fresh[i].pitch[0];
  }

  MBITMAP* shown = view.mutablePixels();
  MBRIDGE_LETTERBOX box{};
  MBridgeLetterbox(s->frames[0].width, s->frames[0].height, shown->width, shown->height, &box);
  r = s->engine.process(s->frames);
  if (r == FOTREL_CANCELLED) return r;  // nothing held
  MBITMAP result{};
  if (r == MRC_OK) r = s->engine.getResultImg(&result);
  if (r == FOTREL_CANCELLED) return r;
  if (r != MRC_OK) {
    if (r != FOTREL_NO_FACE_IN_REF)
      __android_log_print(ANDROID_LOG_WARN, kTag, "burst not composed (%s): frame 0 stands for it",
                          MBridgeCode(r).text);
    // No composed picture: show the reference frame, keep the code.
    s->held = Held::frameOnly;
    s->failure = r;
    const MBITMAP frame0 = FotrelFrameBitmap(s->frames[0]);
    ConvertCS(shown, &frame0, 0, 1, 1);
    return r;
  }
  s->held = Held::composed;
  ConvertCS(shown, &result, 0, 1, 1);
  reportFaces(env, *s, box, rectsOut, indicesOut);
  return MRC_OK;
}

// 0 when the result natives may read the last burst, else their code.
jint resultState(const Session* s) {
  if (!s || s->held == Held::none) return kNoResult;
  return s->held == Held::composed ? MRC_OK : s->failure;
}

jint fotrel_GetResultBitmap(JNIEnv* env, jobject thiz, jint face, jint candidate, jobject bitmap) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  PublishWarning publish{handleOf(env, thiz)};
  Session* s = sessionOf(env, thiz);
  if (const jint st = resultState(s)) return st;
  if (face < 0 || candidate < 0 || !bitmap) return kBadArgument;
  const FOTREL_REPLACEFACEINFO rec = s->engine.getCurReplaceFaceInfo(face);
  if (face >= s->engine.faceCount() || candidate >= rec.candidateCount) return kBadArgument;
  MBridgeBitmap view(env, gClasses);
  if (const jint r = view.lock(bitmap, true)) return r;
  MBITMAP result{};
  const MRESULT r = s->engine.getResultImg(face, candidate, &result);
  if (r == MRC_OK) ConvertCS(view.mutablePixels(), &result, 0, 1, 1);
  return r;
}

// The JPEG arrays of one face's thumbnails, kept until all are made.
struct ThumbArrays {
  JNIEnv* env;
  KOMG_HMGR mgr;
  jbyteArray arrays[FOTREL_FRAMES] = {};
  int32_t count = 0;

  static MRESULT take(void* ctx, int32_t, const MBITMAP* thumb) {
    auto* t = static_cast<ThumbArrays*>(ctx);
    if (t->count >= FOTREL_FRAMES) return kBadArgument;
    MRESULT r = MRC_OK;
    jbyteArray jpeg = GetDstBytes(t->env, t->mgr, thumb, &r);
    if (!jpeg) return r;
    t->arrays[t->count++] = jpeg;
    return MRC_OK;
  }
};

jint fotrel_GetFaceDatas(JNIEnv* env, jobject thiz, jint face, jobject list) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return MBRIDGE_ERR_BUSY;
  Session* s = sessionOf(env, thiz);
  if (const jint st = resultState(s)) return st;
  if (face < 0 || !list || face >= s->engine.faceCount()) return kBadArgument;
  if (!MBridgeIsList(env, gClasses, list)) return kBadArgument;
  const FOTREL_REPLACEFACEINFO rec = s->engine.getCurReplaceFaceInfo(face);
  if (rec.candidateCount > FOTREL_FRAMES) return kBadArgument;
  // Every thumbnail is made before the list is touched: a call that fails
  // leaves the list as it was.
  ThumbArrays made{env, s->mgr};
  jint r = FotrelFaceThumbnails(rec, s->frames, FOTREL_FRAMES, ThumbArrays::take, &made);
  for (int32_t k = 0; k < made.count && r == MRC_OK; k++)
    if (!MBridgeListAdd(env, gClasses, list, made.arrays[k])) r = MRC_NO_MEMORY;
  for (int32_t k = 0; k < made.count; k++) env->DeleteLocalRef(made.arrays[k]);
  return r;
}

jbyteArray fotrel_GetResultJPGData(JNIEnv* env, jobject thiz) {
  MBridgeHold hold(&gLock);
  if (!hold.held()) return nullptr;
  const Session* s = sessionOf(env, thiz);
  if (!s || s->held == Held::none) return nullptr;
  MBITMAP image{};
  if (s->engine.getDstBmp(&image, s->held == Held::composed) != MRC_OK) return nullptr;
  MRESULT encoded = MRC_OK;
  jbyteArray jpeg = GetDstBytes(env, s->mgr, &image, &encoded);
  if (jpeg || encoded == MRC_NO_MEMORY) return jpeg;
  return env->NewByteArray(0);  // the encoding failed: no bytes
}

// The last burst's warning (22, 23, 24) or 0; 0 when no composed burst is held.
// Lock-free: the warning the object's last call published (see Handle),
// from any thread, also while another call runs or from inside one.
jint fotrel_GetBurstWarning(JNIEnv* env, jobject thiz) {
  const Handle* h = handleOf(env, thiz);
  return h ? h->warning.load() : 0;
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
  if (!MBridgeLoadClasses(env, &gClasses)) return -1;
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
      entry("native_GetBurstWarning", "()I", fotrel_GetBurstWarning),
      entry("native_Create", "()J", fotrel_Create),
      entry("native_Release", "(J)V", fotrel_Release),
  };
  jclass cls = env->FindClass("com/tarvex/fotrel/TarvexFotrel");
  if (!cls) {
    env->ExceptionClear();
    return -1;
  }
  gHandleField = env->GetFieldID(cls, "mNativeHandle", "J");
  if (!gHandleField) {
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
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
