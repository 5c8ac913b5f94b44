package com.tarvex.fotrel;

import java.util.ArrayList;

/**
 * Best shot of a group photo: the camera app's entry to libtarvex_fotrel.
 * Call native_EngineInit once, native_Process with a burst of five JPEGs,
 * then any of the result calls, and native_EngineUninit at the end.
 *
 * <p>Each object has its own engine, frames and results: one object's calls
 * never change what another reads. The calls of all objects are serialised
 * by one lock of the library (a second thread waits until the first call
 * returns); only native_CancelProcessAnsyc never waits. The calls block for
 * seconds: make them from a worker thread, never from the UI thread.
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
    /** The run was cancelled; nothing is held. */
    public static final int CANCELLED = 31;
    /** A frame that cannot be read: no bytes, not a JPEG the decoder takes, or cut before its end. */
    public static final int ERR_READ = 0x1006;

    /** The session of this object in the library; 0 when not initialised. */
    private long mNativeHandle;

    /** Makes this object's engine (a second call starts afresh): 0, 4, 6 or the engine's initialisation result. */
    public native int native_EngineInit();

    /** Stops this object's run in progress, waits for it, frees the engine, the frames and the results; 0 or 6. */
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
     * From another thread: stops this object's native_Process in progress
     * with 31. Ignored when no run of this object is in progress.
     */
    public native void native_CancelProcessAnsyc();

    /** Shows candidate for face and redraws the picture into the bitmap. */
    public native int native_GetResultBitmap(int face, int candidate, Object bitmap);

    /** Adds a 200x200 JPEG thumbnail (byte[]) of every candidate of face. */
    public native int native_GetFaceDatas(int face, ArrayList<byte[]> thumbnails);

    /** The composed picture as JPEG bytes (the first frame after an engine failure), or null. */
    public native byte[] native_GetResultJPGData();

    public native String native_GetVersion();
}
