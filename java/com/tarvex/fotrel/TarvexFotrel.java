package com.tarvex.fotrel;

import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.Set;

/**
 * Best shot of a group photo: the camera app's entry to libtarvex_fotrel.
 * Call native_EngineInit once, native_Process with a burst of five JPEGs,
 * then any of the result calls, and native_EngineUninit at the end.
 *
 * <p>Each object has its own engine, frames and results: one object's calls
 * never change what another reads. The calls of all objects are serialised
 * by one lock of the library: a call that finds it held waits, and waiting
 * calls are served in the order they came. Only native_CancelProcessAnsyc
 * never waits. The calls block for seconds: make them from a worker thread,
 * never from the UI thread.
 *
 * <p>An object dropped without native_EngineUninit gives its memory back
 * once the garbage collector has collected it.
 */
public class TarvexFotrel {
    static {
        System.loadLibrary("tarvex_fotrel");
    }

    /** Success. */
    public static final int OK = 0;
    /**
     * A bad argument: a null argument, not five JPEGs, an item that is not a
     * byte[], frames of different sizes, a bitmap that is not an RGB_565
     * android.graphics.Bitmap or cannot be locked, a face or candidate out of
     * range; also a burst the engine cannot take.
     */
    public static final int ERR_PARAM = 2;
    /** A frame of an odd width or with a side over 8192 pixels. */
    public static final int ERR_UNSUPPORTED_SIZE = 3;
    /** Out of memory, or a frame of more than 24 MiB pixels. */
    public static final int ERR_NO_MEMORY = 4;
    /** Not initialised, or no processed burst to read (none yet, or the last run was cancelled). */
    public static final int ERR_STATE = 5;
    /** A call made from inside another call of the library on the same thread (a List's get()). */
    public static final int ERR_BUSY = 6;
    /** No face in the first frame; the first frame stands for the picture. */
    public static final int NO_FACE_IN_REF = 21;
    /**
     * Burst warnings of {@link #native_GetBurstWarning}: the picture is
     * composed, but a face may be left as the first frame's, or not from
     * its sharpest frame. The camera or a face moved or turned too far
     * (or a face could not be placed where its frame shows it).
     */
    public static final int WARN_CAMERA_SHIFT = 22;
    /** A person moved too much between the frames. */
    public static final int WARN_BODY_MOVE = 23;
    /** The light changed between the frames. */
    public static final int WARN_LIGHT_CHANGE = 24;
    /**
     * The first frame holds more faces than the engine takes (ten, the
     * largest): the others are left as the first frame shows them. Given
     * only where no other warning is.
     */
    public static final int WARN_FACES_LEFT = 25;
    /** The run was cancelled; nothing is held. */
    public static final int CANCELLED = 31;
    /** A frame that cannot be read: no bytes, not a JPEG the decoder takes, or cut before its end. */
    public static final int ERR_READ = 0x1006;

    /**
     * This object's part of the library (the cancel state of its calls and,
     * from init to uninit, its engine and results); 0 when it could not be
     * had. Given back by {@link Releaser} once this object is collected.
     */
    private final long mNativeHandle;

    public TarvexFotrel() {
        mNativeHandle = native_Create();
        if (mNativeHandle != 0) Releaser.watch(this, mNativeHandle);
    }

    private static native long native_Create();

    /** Frees a collected object's handle and what it holds; waits for the library lock. */
    private static native void native_Release(long handle);

    /**
     * Releases the native part of each collected object on a thread of its
     * own. A phantom reference rather than finalize(): it is enqueued only
     * once the object can never be reached again (a finalizer can make it
     * reachable, and a subclass can override it without calling it); it
     * holds the handle, not the object; and its thread may wait for the
     * library lock (a call of another object in progress) without holding
     * up the finalizers of the whole process. A call of an object holds a
     * reference to it, so none is in progress when its reference is
     * enqueued; after native_EngineUninit the handle holds no engine, and
     * the release frees the handle alone.
     */
    private static final class Releaser extends PhantomReference<TarvexFotrel> {
        private static final ReferenceQueue<TarvexFotrel> QUEUE = new ReferenceQueue<>();
        /** Keeps each releaser reachable until its object has been collected. */
        private static final Set<Releaser> WATCHED = Collections.synchronizedSet(new HashSet<Releaser>());

        static {
            Thread t = new Thread(Releaser::drain, "tarvex-fotrel-release");
            t.setDaemon(true);
            t.start();
        }

        private final long handle;

        private Releaser(TarvexFotrel owner, long handle) {
            super(owner, QUEUE);
            this.handle = handle;
        }

        static void watch(TarvexFotrel owner, long handle) {
            WATCHED.add(new Releaser(owner, handle));
        }

        private static void drain() {
            for (;;) {
                Releaser r;
                try {
                    r = (Releaser) QUEUE.remove();
                } catch (InterruptedException e) {
                    return;
                }
                WATCHED.remove(r);
                native_Release(r.handle);
            }
        }
    }

    /**
     * Makes this object's engine (a second call starts afresh): 0, 4 (out of
     * memory: the 65 MiB engine block cannot be had), 6 or the engine's
     * initialisation result.
     */
    public native int native_EngineInit();

    /**
     * Stops this object's calls of native_Process in progress (running or
     * waiting), waits for its turn, frees the engine, the frames and the
     * results; 0 or 6. Other objects' calls go on.
     */
    public native int native_EngineUninit();

    /**
     * Decodes the five JPEGs (byte[] each), finds the faces and their best
     * candidates, draws the composed picture into the RGB_565 bitmap
     * (fitted inside, centred), empties the two lists and adds one
     * android.graphics.Rect (bitmap coordinates) and one Integer (the chosen
     * candidate) per face. A refused burst (2, 3, 4, 0x1006) changes nothing:
     * the last result stays readable. 0, or one of the codes above, or
     * another engine code (the first frame then stands for the picture).
     */
    public native int native_Process(ArrayList<byte[]> jpegs, Object bitmap,
                                     ArrayList<android.graphics.Rect> rectsOut, ArrayList<Integer> indicesOut);

    /**
     * From another thread, never waiting: stops with 31 every
     * native_Process of this object that has been called and has not
     * returned, whether it runs or waits for the lock. A call made after
     * the cancel is not stopped by it; a cancel when no call of this object
     * is in progress is dropped.
     */
    public native void native_CancelProcessAnsyc();

    /** Shows candidate for face and redraws the picture into the bitmap. */
    public native int native_GetResultBitmap(int face, int candidate, Object bitmap);

    /** Adds a 200x200 JPEG thumbnail (byte[]) of every candidate of face. */
    public native int native_GetFaceDatas(int face, ArrayList<byte[]> thumbnails);

    /** The composed picture as JPEG bytes (the first frame after an engine failure), or null. */
    public native byte[] native_GetResultJPGData();

    public native String native_GetVersion();

    /**
     * The warning of the last burst native_Process composed (it returns 0
     * for such a burst): 22, 23, 24 or 25 (WARN_*) where the engine cannot
     * vouch that every face is from its best frame, 0 where it can, and 0
     * when no composed burst is held. It never waits for the library: it
     * may be called from any thread, also while a burst runs or from inside
     * another call, and answers what the object's last finished call left:
     * while the object's native_EngineUninit runs on another thread, the
     * warning of the burst it still holds; after uninit, 0.
     */
    public native int native_GetBurstWarning();
}
