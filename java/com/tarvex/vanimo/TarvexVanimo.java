package com.tarvex.vanimo;

import java.util.ArrayList;

/**
 * Removal of moving passers-by from a burst of five JPEGs, in libtarvex_vanimo.
 *
 * <p>Order of calls: {@link #native_EngineInit} with the frame size; then either
 * {@link #native_AutoProcess} or {@link #native_ManualProcess} followed by any number of
 * {@link #native_ManualRemoveObject}; then {@link #native_Apply} for the JPEG; finally
 * {@link #native_EngineUninit}.
 *
 * <p>The library holds one engine. Its calls are serialised by one lock: a call from a second
 * thread waits until the call in progress has returned, waiting calls are served in the order they
 * came, and a call made from inside a call on the same thread (a List whose get() calls back) gets
 * {@link #ERR_BUSY}. {@link #native_CancelProcessAnsyc} never waits: from another thread it stops
 * with {@link #CANCELLED} every process call that has been made and has not returned, whether it
 * runs or waits for the lock; a call made after the cancel is not stopped by it, and a cancel when
 * no process call is in progress is dropped. {@link #native_EngineUninit} stops them the same way
 * and waits for its turn. The calls block for seconds: make them from a worker thread, never the UI
 * thread.
 */
public final class TarvexVanimo {
    static {
        System.loadLibrary("tarvex_vanimo");
    }

    /** Success. */
    public static final int OK = 0;
    /** A null bitmap (manual natives). */
    public static final int ERR_NULL_BITMAP = -1;
    /**
     * A bad argument: zero size, null list, not five JPEGs of one size, an item that is not a byte[],
     * a frame of an odd width or height or too small to align, an object that is not an RGB_565
     * android.graphics.Bitmap or one too small to show the picture, tap off the picture.
     */
    public static final int ERR_PARAM = 2;
    /** Frames too large for the engine. */
    public static final int ERR_TOO_LARGE = 3;
    /** A frame that cannot be read: no bytes, not a JPEG the decoder takes, or data that ends before its last block. */
    public static final int ERR_READ = 0x1006;
    /** Out of memory (also: the engine's block cannot be had). */
    public static final int ERR_NO_MEMORY = 4;
    /** Called out of order: no engine, no processed burst or not in manual mode. */
    public static final int ERR_STATE = 5;
    /** A call made from inside another call of the library on the same thread. */
    public static final int ERR_BUSY = 6;
    /** Cancelled. */
    public static final int CANCELLED = 12;
    /** Burst status of the automatic mode: nothing moves. */
    public static final int STATUS_NO_MOVING_OBJECT = 0x8000;
    /** Burst status: moving objects were removed. */
    public static final int STATUS_OBJECTS_REMOVED = 0x8001;
    /** Burst status: the result is the unchanged reference frame. */
    public static final int STATUS_UNCHANGED = 0x8003;
    /** Tap results. */
    public static final int TAP_NO_OBJECT = 0x7000;
    public static final int TAP_REMOVED = 0x7001;
    public static final int TAP_RESTORED = 0x7002;

    private TarvexVanimo() {}

    /**
     * Makes the engine for frames of this size: 0, 2 (a size &lt;= 0), 4 or the component manager's
     * code. A second init replaces the engine and its result once the new engine exists; a refused
     * one (2, 4) keeps them.
     */
    public static native int native_EngineInit(int width, int height);

    public static native int native_EngineUninit();

    /**
     * Removes the moving objects of five JPEGs (byte[]): a burst status or an error. A refused burst
     * (2, 3, 4, 0x1006) changes nothing: the last result stays.
     */
    public static native int native_AutoProcess(ArrayList<byte[]> jpegs);

    /**
     * Finds the moving objects of five JPEGs, draws the reference picture into the RGB_565 bitmap (fitted
     * and centred, the objects tinted blue), empties rectsOut and adds one android.graphics.Rect per
     * object, in bitmap pixels. Rows of the bitmap may be padded. A refused burst or bitmap (2, 3, 4,
     * 0x1006) changes nothing: the last picture, objects and manual mode stay. A run that ends in an
     * error, or whose objects cannot be handed over (4), holds nothing and leaves the bitmap and the
     * list as they were.
     */
    public static native int native_ManualProcess(ArrayList<byte[]> jpegs, Object bitmap, ArrayList<Object> rectsOut);

    /** Removes or restores the object under an android.graphics.Point of the bitmap and redraws it. */
    public static native int native_ManualRemoveObject(Object bitmap, Object point);

    /** The current picture as a JPEG; null before a successful run or when it cannot be encoded. */
    public static native byte[] native_Apply();

    public static native void native_CancelProcessAnsyc();
}
