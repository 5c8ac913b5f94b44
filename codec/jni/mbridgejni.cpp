/*
 * Brings Java bursts and bitmaps to the native library and lets one call at a time into it. A
 * MBridgeHold draws a ticket from its MBridgeRun, queues in the MBridgeLock, and once inside marks
 * the run as started; its destructor undoes this in reverse. A cancel covers the tickets drawn so
 * far: waiting calls leave the queue, and the running one sees a stop flag that the burst decoder
 * looks at between frames. Java exceptions met on the way are cleared and reported as codes or
 * null ids.
 */
#include "codec/jni/mbridgejni.h"

#include <android/bitmap.h>
#include <android/log.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

namespace {

// FindClass gives a local reference that ends with the native call, so a global one is kept. A
// missing class gives null, with its exception cleared because further JNI calls are not allowed
// while one is pending.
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

// The lookup runs as the argument, before this body, so a pending exception here comes from it and
// id is then null.
template <typename Id>
Id clearIfMissing(JNIEnv* env, Id id) {
  if (env->ExceptionCheck()) env->ExceptionClear();
  return id;
}

// Whatever a decoder says about bytes it cannot take, the frame cannot be
// read; only a block that cannot be had keeps its own code.
MRESULT unreadable(MRESULT r) { return r == MRC_NO_MEMORY ? r : MRC_READ_FAILED; }

// Decodes one byte[] (frame i); first is frame 0's size for the later frames.
// A refusal sets why to what is wrong with the frame, except a refusal of
// the library's checkSize (which logs its own).
MRESULT decodeItem(JNIEnv* env, const MBridgeClasses& c, KOMG_HMGR mgr, jobject list, int32_t i,
                   const MBridgeBurst& how, const MBRIDGE_SIZE* first, MBITMAP* out,
                   const char** why) {
  *why = "is not a byte[]";
  jobject item = env->CallObjectMethod(list, c.listGet, jint(i));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (item) env->DeleteLocalRef(item);
    return MRC_INVALID_PARAM;
  }
  // The null test is needed as well, since JNI's IsInstanceOf answers true for a null object.
  if (!item || !env->IsInstanceOf(item, c.bytes)) {
    if (item) env->DeleteLocalRef(item);
    return MRC_INVALID_PARAM;
  }
  auto array = static_cast<jbyteArray>(item);
  const jsize length = env->GetArrayLength(array);
  if (length <= 0) {
    *why = "has no bytes";
    env->DeleteLocalRef(item);
    return MRC_READ_FAILED;
  }
  *why = "cannot be had in memory";
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (!bytes) {
    env->ExceptionClear();
    env->DeleteLocalRef(item);
    return MRC_NO_MEMORY;
  }
  // Stands as the result if the stream cannot be opened; the reason set above already fits it.
  MRESULT r = MRC_NO_MEMORY;
  MSTREAM* stream = MStreamOpenFromMemoryBlock(bytes, length);
  if (stream) {
    MBRIDGE_SIZE size{};
    *why = "is not a JPEG the decoder takes";
    // The size is read before any pixels are decoded, so checkSize can refuse a frame before the
    // cost of decoding it.
    r = GetJPEGSize(mgr, stream, &size);
    if (r != MRC_OK) r = unreadable(r);
    if (r == MRC_OK && (size.width <= 0 || size.height <= 0)) r = MRC_READ_FAILED;
    if (r == MRC_OK && how.checkSize) {
      r = how.checkSize(how.ctx, i, size, first);
      if (r != MRC_OK) *why = nullptr;
    }
    if (r == MRC_OK) {
      // Only the colour format is asked for. The pixel block comes from the decoder and is then
      // owned here, until it is freed or handed over through out.
      MBITMAP bmp{};
      bmp.colorID = how.colour;
      MBRIDGE_SIZE decoded{};
      int32_t ended = 0;
      r = DecodeJPEGEx(mgr, stream, &bmp, &decoded, &ended);
      if (r != MRC_OK) {
        // Scan data that stops before the last block (or is damaged) is
        // refused at the first strip of fill, like a frame that cannot be
        // read.
        r = unreadable(r);
        *why = ended ? "ends before its last block" : "cannot be decoded";
      } else if (ended || !bmp.plane[0] || bmp.width != size.width || bmp.height != size.height) {
        // The decoder reported success, so the block has to be freed here: out is not set and the
        // caller would never see it.
        MMemFree(nullptr, bmp.plane[0]);
        r = MRC_READ_FAILED;
        *why = "ends before its last block";
      } else {
        *out = bmp;
      }
    }
    // The stream was opened over the array's bytes, so it is closed before they are released.
    MStreamClose(stream);
  }
  // JNI_ABORT drops the bytes without copying them back, as they were only read.
  env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
  env->DeleteLocalRef(item);
  // Memory can run out at a later step, when the reason already names that step. A null reason
  // from checkSize is kept.
  if (r == MRC_NO_MEMORY && *why) *why = "cannot be had in memory";
  return r;
}

}  // namespace

// Codes from 0x1000 up are written in hex, smaller ones in decimal: 4095 gives "4095", 4096 gives
// "0x1000".
MBridgeCode::MBridgeCode(MRESULT r) {
  if (r >= 0x1000)
    snprintf(text, sizeof text, "0x%X", unsigned(r));
  else
    snprintf(text, sizeof text, "%d", int(r));
}

// Only ArrayList, its four methods and byte[] decide the result. The other classes may be missing
// with true still returned, so their members need a null test before use.
bool MBridgeLoadClasses(JNIEnv* env, MBridgeClasses* c) {
  c->arrayList = globalClass(env, "java/util/ArrayList");
  c->bitmap = globalClass(env, "android/graphics/Bitmap");
  c->rect = globalClass(env, "android/graphics/Rect");
  c->point = globalClass(env, "android/graphics/Point");
  c->bytes = globalClass(env, "[B");
  c->integer = globalClass(env, "java/lang/Integer");
  if (c->arrayList) {
    c->listGet = clearIfMissing(env, env->GetMethodID(c->arrayList, "get", "(I)Ljava/lang/Object;"));
    c->listSize = clearIfMissing(env, env->GetMethodID(c->arrayList, "size", "()I"));
    c->listAdd = clearIfMissing(env, env->GetMethodID(c->arrayList, "add", "(Ljava/lang/Object;)Z"));
    c->listClear = clearIfMissing(env, env->GetMethodID(c->arrayList, "clear", "()V"));
  }
  if (c->rect) c->rectInit = clearIfMissing(env, env->GetMethodID(c->rect, "<init>", "(IIII)V"));
  if (c->integer)
    c->integerInit = clearIfMissing(env, env->GetMethodID(c->integer, "<init>", "(I)V"));
  if (c->point) {
    c->pointX = clearIfMissing(env, env->GetFieldID(c->point, "x", "I"));
    c->pointY = clearIfMissing(env, env->GetFieldID(c->point, "y", "I"));
  }
  return c->arrayList && c->bytes && c->listGet && c->listSize && c->listAdd && c->listClear;
}

// Calls are served in order of arrival. Each queue node lives on its caller's stack, so it must be
// unlinked before this returns. A thread that already holds the lock gets nested at once, as
// queueing behind itself would never end.
MBridgeLock::Entry MBridgeLock::enter(const MBridgeRun* run, uint64_t ticket) {
  if (heldByThisThread()) return Entry::nested;
  std::unique_lock<std::mutex> g(mutex_);
  Waiter me{nullptr};
  if (tail_)
    tail_->next = &me;
  else
    head_ = &me;
  tail_ = &me;
  // The count takes in the holder and those queued earlier: one holder and two waiters make 3.
  if (logTag_ && (busy_ || head_ != &me)) {
    int ahead = busy_ ? 1 : 0;
    for (const Waiter* p = head_; p != &me; p = p->next) ++ahead;
    // Written outside the mutex: the queue keeps this call's place, and the
    // loop below looks at the lock again before it waits.
    g.unlock();
    __android_log_print(ANDROID_LOG_DEBUG, logTag_, "thread %d waits for the library lock (%d ahead)",
                        int(gettid()), ahead);
    g.lock();
  }
  // Being woken is not enough: the lock must be free and this call first in line. The cancel test
  // takes the run's mutex while this one is held, so the two are always nested in that order here.
  while (busy_ || head_ != &me) {
    if (run && run->cancelled(ticket)) {
      unlink(&me);
      g.unlock();
      turn_.notify_all();  // the call behind may be first now
      return Entry::stopped;
    }
    turn_.wait(g);
  }
  // Leaving the queue and setting busy_ happen under one hold of the mutex, so the next in line
  // cannot slip in between.
  unlink(&me);
  busy_ = true;
  owner_.store(std::this_thread::get_id());
  return Entry::held;
}

// The caller holds the mutex and w must be in the queue, because the search has no other end. With
// w at the head, before stays null and head_ itself moves on.
void MBridgeLock::unlink(Waiter* w) {
  Waiter* before = nullptr;
  for (Waiter* p = head_; p != w; p = p->next) before = p;
  (before ? before->next : head_) = w->next;
  if (tail_ == w) tail_ = before;
}

// The holder is not counted, since it left the queue when it got the lock.
int32_t MBridgeLock::waiting() const {
  std::lock_guard<std::mutex> g(mutex_);
  int32_t n = 0;
  for (const Waiter* p = head_; p; p = p->next) ++n;
  return n;
}

void MBridgeLock::leave() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    owner_.store(std::thread::id());
    busy_ = false;
  }
  // Everyone is woken because only the head may go on. Waking a single thread could pick one
  // further back, which would sleep again while the lock stays free.
  turn_.notify_all();
}

void MBridgeLock::wake() {
  // Taken so that a waiter between its look and its wait cannot miss this.
  { std::lock_guard<std::mutex> g(mutex_); }
  turn_.notify_all();
}

uint64_t MBridgeRun::enter() {
  std::lock_guard<std::mutex> g(mutex_);
  return entered_++;
}

// A cancel may arrive after the lock is won but before this runs. Comparing the ticket catches it:
// ticket 4 with stopBelow_ at 5 starts already stopped.
void MBridgeRun::start(uint64_t ticket) {
  std::lock_guard<std::mutex> g(mutex_);
  running_ = true;
  stop_.store(ticket < stopBelow_);
}

// The flag is cleared so that a cancel meant for this call does not stop the next one.
void MBridgeRun::finish() {
  std::lock_guard<std::mutex> g(mutex_);
  running_ = false;
  stop_.store(false);
}

// Reaches calls already entered and no later ones: with entered_ at 5, tickets up to 4 are stopped
// and the next call, ticket 5, runs.
void MBridgeRun::cancel() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (stopBelow_ == entered_) return;  // no call since the last cancel
    stopBelow_ = entered_;
    // The running call, if any, was entered before this cancel.
    if (running_) stop_.store(true);
  }
  // Called after the run's mutex is released. wake takes the lock's mutex, and a waiter holding
  // that one asks for the run's, so keeping both here could deadlock.
  if (lock_) lock_->wake();
}

bool MBridgeRun::cancelled(uint64_t ticket) const {
  std::lock_guard<std::mutex> g(mutex_);
  return ticket < stopBelow_;
}

MBridgeHold::MBridgeHold(MBridgeLock* lock, MBridgeRun* run) : lock_(lock), run_(run) {
  if (lock_->heldByThisThread()) {
    entry_ = MBridgeLock::Entry::nested;  // entered nowhere: nothing to cancel
    return;
  }
  // The ticket is drawn before the wait, so a cancel during the wait applies to this call.
  const uint64_t ticket = run_ ? run_->enter() : 0;
  entry_ = lock_->enter(run_, ticket);
  if (held() && run_) run_->start(ticket);
}

MBridgeHold::~MBridgeHold() {
  if (!held()) return;
  // The run is finished while the lock is still held. The other way round, the next call could
  // start and then have its state wiped by this one.
  if (run_) run_->finish();
  lock_->leave();
}

MBridgeBitmap::~MBridgeBitmap() {
  if (obj_) AndroidBitmap_unlockPixels(env_, obj_);
}

// One object locks one bitmap: a second call is refused while obj_ is set. passInfoError decides
// whether the platform's own error code reaches the caller.
jint MBridgeBitmap::lock(jobject bitmap, bool passInfoError) {
  if (!bitmap) return MBRIDGE_ERR_NULL_BITMAP;
  if (obj_ || !classes_.bitmap || !env_->IsInstanceOf(bitmap, classes_.bitmap))
    return MRC_INVALID_PARAM;
  AndroidBitmapInfo info{};
  const int r = AndroidBitmap_getInfo(env_, bitmap, &info);
  if (r < 0) return passInfoError ? r : MRC_INVALID_PARAM;
  // RGB565 takes two bytes a pixel, so a stride below twice the width is refused. The last test
  // keeps stride times height within 31 bits by dividing, which cannot overflow; zero heights were
  // turned away earlier in the chain.
  if (info.format != ANDROID_BITMAP_FORMAT_RGB_565 || info.width == 0 || info.height == 0 ||
      info.width > 0x7FFF || info.height > 0x7FFF || info.stride < info.width * 2 ||
      info.stride > 0x7FFFFFFF / info.height)
    return MRC_INVALID_PARAM;
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env_, bitmap, &pixels) < 0) return MRC_INVALID_PARAM;
  obj_ = bitmap;  // locked: unlocked by the destructor, pixels or not
  if (!pixels) return MRC_INVALID_PARAM;
  // The description points into the locked pixels, so it is good only until the destructor unlocks
  // them.
  bmp_ = MBITMAP{};
  bmp_.colorID = MCOLORID_RGB565;
  bmp_.width = int32_t(info.width);
  bmp_.height = int32_t(info.height);
  bmp_.pitch[0] = int32_t(info.stride);
  bmp_.plane[0] = static_cast<uint8_t*>(pixels);
  return MRC_OK;
}

bool MBridgeIsList(JNIEnv* env, const MBridgeClasses& c, jobject o) {
  return o && c.arrayList && env->IsInstanceOf(o, c.arrayList);
}

// The list's own answer is ignored; false means that the call threw, and the exception is cleared.
bool MBridgeListAdd(JNIEnv* env, const MBridgeClasses& c, jobject list, jobject o) {
  env->CallBooleanMethod(list, c.listAdd, o);
  if (!env->ExceptionCheck()) return true;
  env->ExceptionClear();
  return false;
}

bool MBridgeListClear(JNIEnv* env, const MBridgeClasses& c, jobject list) {
  env->CallVoidMethod(list, c.listClear);
  if (!env->ExceptionCheck()) return true;
  env->ExceptionClear();
  return false;
}

// out must have room for how.frames entries, with null planes on entry, because a failure frees
// them all, including those never reached. Refusals before the loop leave out alone.
MRESULT MBridgeDecodeBurst(JNIEnv* env, const MBridgeClasses& c, KOMG_HMGR mgr, jobject list,
                           const MBridgeBurst& how, MBITMAP* out) {
  if (!mgr || !out || how.frames < 1) return MRC_INVALID_PARAM;
  const char* tag = how.logTag;
  const auto refuse = [tag](MRESULT r) {
    if (tag) __android_log_print(ANDROID_LOG_WARN, tag, "burst refused (%s)", MBridgeCode(r).text);
    return r;
  };
  if (!MBridgeIsList(env, c, list)) return refuse(MRC_INVALID_PARAM);
  const jint n = env->CallIntMethod(list, c.listSize);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return refuse(MRC_INVALID_PARAM);
  }
  if (n != how.frames) {
    if (tag) __android_log_print(ANDROID_LOG_WARN, tag, "%d JPEGs, not %d", int(n), int(how.frames));
    return refuse(MRC_INVALID_PARAM);
  }
  MRESULT r = MRC_OK;
  MBRIDGE_SIZE first{};
  for (int32_t i = 0; i < how.frames && r == MRC_OK; ++i) {
    // Looked at between frames only, so a frame being decoded is finished before a cancel takes
    // effect.
    if (how.run && how.run->stopRequested()) {
      r = how.cancelled;
      break;
    }
    const char* why = nullptr;
    r = decodeItem(env, c, mgr, list, i, how, i ? &first : nullptr, &out[i], &why);
    // Frame 0 sets the size handed to checkSize for the later frames; it gets null itself.
    if (r == MRC_OK && i == 0) first = MBRIDGE_SIZE{out[0].width, out[0].height};
    if (r != MRC_OK && why && tag)
      __android_log_print(ANDROID_LOG_WARN, tag, "JPEG %d %s (%s)", int(i), why, MBridgeCode(r).text);
  }
  if (r != MRC_OK) MBridgeFreeFrames(out, how.frames);
  // A cancel is an expected end and is not logged as a refusal.
  if (r != MRC_OK && r != how.cancelled) refuse(r);
  return r;
}

// Each entry is reset after the free, so no pointer to released pixels remains.
void MBridgeFreeFrames(MBITMAP* frames, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    MMemFree(nullptr, frames[i].plane[0]);
    frames[i] = MBITMAP{};
  }
}
