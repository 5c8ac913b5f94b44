// The Java side shared by the two camera libraries: the classes and methods
// they call, the library lock that serialises their natives, the run state
// a cancel from another thread acts on, the RGB 565 bitmap lock, and the
// decoding of a burst of JPEG byte arrays with its header checks. Each
// library keeps its own result codes; the shared ones are below.
#pragma once

#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "codec/jni/mbridgeutil.h"
#include "platform/komg.h"
#include "platform/mtypes.h"

// A call of a library made from inside another call of the same library on
// the same thread (a List whose get() calls back into it): refused, since
// the outer call holds the library.
constexpr MRESULT MBRIDGE_ERR_BUSY = 6;
// A Java bitmap that is null (the manual object-removal natives' code).
constexpr MRESULT MBRIDGE_ERR_NULL_BITMAP = -1;

// A result code as the libraries' tables of codes write it, for their log:
// decimal below 0x1000 (2, 31, -1), hex from there on (0x1006, 0x8003).
struct MBridgeCode {
  explicit MBridgeCode(MRESULT r);
  char text[16];
};

// Classes and methods of the Java runtime the bridges use, looked up once
// when the library is loaded and kept for its lifetime. A class that is
// missing stays null; the natives that need it refuse with 2.
struct MBridgeClasses {
  jclass arrayList = nullptr, bitmap = nullptr, rect = nullptr, point = nullptr;
  jclass bytes = nullptr, integer = nullptr;
  jmethodID listGet = nullptr, listSize = nullptr, listAdd = nullptr, listClear = nullptr;
  jmethodID rectInit = nullptr, integerInit = nullptr;
  jfieldID pointX = nullptr, pointY = nullptr;
};
// Fills c; false when java/util/ArrayList or byte[] cannot be had.
bool MBridgeLoadClasses(JNIEnv* env, MBridgeClasses* c);

class MBridgeRun;

// The lock of one library. Every native but the cancel holds it for its
// whole call. Calls that find it held wait in a queue and are served in the
// order they came, so a thread that calls again at once cannot take it back
// ahead of one that waits. A call that may be cancelled leaves the queue
// when it is; a call from the thread that holds the lock already is refused
// instead of waiting for itself. With a log tag, a call that has to wait
// says so at debug priority before it waits, after it was entered in its
// run: "thread TID waits for the library lock (N ahead)", N counting the
// call that holds the lock and those queued before it.
class MBridgeLock {
 public:
  explicit MBridgeLock(const char* logTag = nullptr) : logTag_(logTag) {}
  enum class Entry { held, nested, stopped };
  // Waits for this call's turn. With a run, the call (ticket from
  // run->enter()) leaves the queue with stopped as soon as it is cancelled.
  Entry enter(const MBridgeRun* run = nullptr, uint64_t ticket = 0);
  void leave();
  // Lets waiting calls look again whether they were cancelled.
  void wake();
  bool heldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }
  // Calls waiting in the queue now.
  int32_t waiting() const;

 private:
  struct Waiter {
    Waiter* next;
  };
  void unlink(Waiter* w);

  const char* logTag_;
  mutable std::mutex mutex_;  // held for a few instructions only
  std::condition_variable turn_;
  bool busy_ = false;
  Waiter* head_ = nullptr;  // the queue, oldest first (nodes on the waiters' stacks)
  Waiter* tail_ = nullptr;
  std::atomic<std::thread::id> owner_{};
};

// The cancel state of one engine (best shot: one Java object; object
// removal: the library). A call that a cancel may stop is entered here
// before it waits for the library lock; a cancel stops every call entered
// before it, waiting or running, and none entered after it, so a cancel
// that comes when no call is in progress is dropped. The engine polls
// stopFlag(), raised while the running call is one to stop.
class MBridgeRun {
 public:
  // lock: the library lock, woken by a cancel so a cancelled call stops waiting.
  explicit MBridgeRun(MBridgeLock* lock) : lock_(lock) {}
  // The ticket of a new call.
  uint64_t enter();
  // The call of ticket holds the library lock and runs / has ended.
  void start(uint64_t ticket);
  void finish();
  // From any thread: stops every call entered so far; never waits.
  void cancel();
  bool cancelled(uint64_t ticket) const;
  bool stopRequested() const { return stop_.load(); }
  const std::atomic<bool>* stopFlag() const { return &stop_; }

 private:
  MBridgeLock* lock_;
  mutable std::mutex mutex_;  // held for a few instructions only
  uint64_t entered_ = 0;      // calls entered so far
  uint64_t stopBelow_ = 0;    // calls with a ticket below this are to stop
  bool running_ = false;      // a call of this run holds the library lock
  std::atomic<bool> stop_{false};
};

// Holds a library lock for a scope. With a run, the call is entered in it
// first, so a cancel reaches it while it waits (stopped()) and while it
// runs (the run's stop flag). held() is false for a nested call and for a
// call cancelled while it waited.
class MBridgeHold {
 public:
  explicit MBridgeHold(MBridgeLock* lock, MBridgeRun* run = nullptr);
  ~MBridgeHold();
  MBridgeHold(const MBridgeHold&) = delete;
  MBridgeHold& operator=(const MBridgeHold&) = delete;
  bool held() const { return entry_ == MBridgeLock::Entry::held; }
  bool stopped() const { return entry_ == MBridgeLock::Entry::stopped; }

 private:
  MBridgeLock* lock_;
  MBridgeRun* run_;
  MBridgeLock::Entry entry_;
};

// A locked RGB 565 Java bitmap as a descriptor; unlocked when it goes out of
// scope, also when the lock handed out no pixels. Rows may be padded: the
// descriptor's pitch is the bitmap's row stride.
class MBridgeBitmap {
 public:
  MBridgeBitmap(JNIEnv* env, const MBridgeClasses& classes) : env_(env), classes_(classes) {}
  ~MBridgeBitmap();
  MBridgeBitmap(const MBridgeBitmap&) = delete;
  MBridgeBitmap& operator=(const MBridgeBitmap&) = delete;

  // 0; MBRIDGE_ERR_NULL_BITMAP for null; 2 for an object that is not an
  // android.graphics.Bitmap, another format than RGB 565, an empty bitmap,
  // a side over 32767, a stride under two bytes a pixel or a lock that
  // fails or gives no pixels; getInfo's negative result when it fails and
  // passInfoError is set, else 2.
  jint lock(jobject bitmap, bool passInfoError);
  const MBITMAP& pixels() const { return bmp_; }
  MBITMAP* mutablePixels() { return &bmp_; }

 private:
  JNIEnv* env_;
  const MBridgeClasses& classes_;
  jobject obj_ = nullptr;
  MBITMAP bmp_{};
};

// Appends o to a java.util.ArrayList; false when add threw (cleared).
bool MBridgeListAdd(JNIEnv* env, const MBridgeClasses& c, jobject list, jobject o);
// Empties a java.util.ArrayList; false when clear threw (cleared).
bool MBridgeListClear(JNIEnv* env, const MBridgeClasses& c, jobject list);
// Whether o is a non-null java.util.ArrayList.
bool MBridgeIsList(JNIEnv* env, const MBridgeClasses& c, jobject o);

// How a library takes the frames of a burst.
struct MBridgeBurst {
  int32_t frames;    // the list must hold exactly this many byte[]
  MCOLORID colour;   // MCOLORID_YUYV or MCOLORID_NV21, as DecodeJPEG takes
  MRESULT cancelled; // the library's code of a cancelled run
  // The library's check of frame i's header size (first: frame 0's size,
  // null for frame 0 itself): 0 or its refusal code. Called before any
  // pixel of the frame is allocated.
  MRESULT (*checkSize)(void* ctx, int32_t i, const MBRIDGE_SIZE& size, const MBRIDGE_SIZE* first);
  void* ctx;
  const MBridgeRun* run;  // polled between frames (may be null)
  // With a tag, a refusal is logged as a warning: a line for the frame that
  // caused it ("JPEG 1 has no bytes (0x1006)"; checkSize logs its own) and
  // "burst refused (CODE)".
  const char* logTag = nullptr;
};

// Decodes the list's frames into out[0..frames-1], empty descriptors on
// entry; all or nothing: on a refusal every block decoded so far is freed
// and out is left empty. 0; 2 for a list that is null or not an ArrayList,
// of another size, or with an item that is null or not a byte[];
// MRC_READ_FAILED (0x1006) for a frame that cannot be read: no bytes, not a
// JPEG the decoder takes, or scan data that ends before the last block;
// 4 out of memory; the library's checkSize code; its cancelled code when
// the run was asked to stop between frames (not logged).
MRESULT MBridgeDecodeBurst(JNIEnv* env, const MBridgeClasses& c, KOMG_HMGR mgr, jobject list,
                           const MBridgeBurst& how, MBITMAP* out);
// Frees the blocks of n decoded frames and empties their descriptors.
void MBridgeFreeFrames(MBITMAP* frames, int32_t n);
