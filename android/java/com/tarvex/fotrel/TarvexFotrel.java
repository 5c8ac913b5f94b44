package com.tarvex.fotrel;

import java.util.ArrayList;

/**
 * Best shot of a group photo: the camera app's entry to libtarvex_fotrel.
 * Call native_EngineInit once, native_Process with a burst of five JPEGs,
 * then any of the result calls, and native_EngineUninit at the end.
 */
public class TarvexFotrel {
    static {
        System.loadLibrary("tarvex_fotrel");
    }

    /** 0, or the engine's initialisation result. */
    public native int native_EngineInit();

    /** Frees the engine, the frames and the results; 0. */
    public native int native_EngineUninit();

    /**
     * Decodes the five JPEGs (byte[] each), finds the faces and their best
     * candidates, draws the composed picture into the RGB_565 bitmap
     * (fitted inside, centred) and adds one android.graphics.Rect (bitmap
     * coordinates) and one Integer (the chosen candidate) per face.
     * 0, or 2 bad argument, 4 out of memory, 5 not initialised, 21 no face
     * in the first frame, 31 cancelled, or another engine code.
     */
    public native int native_Process(ArrayList<byte[]> jpegs, Object bitmap,
                                     ArrayList<android.graphics.Rect> rectsOut, ArrayList<Integer> indicesOut);

    /** Asks a running native_Process (from another thread) to stop with 31. */
    public native void native_CancelProcessAnsyc();

    /** Shows candidate for face and redraws the picture into the bitmap. */
    public native int native_GetResultBitmap(int face, int candidate, Object bitmap);

    /** Adds a 200x200 JPEG thumbnail (byte[]) of every candidate of face. */
    public native int native_GetFaceDatas(int face, ArrayList<byte[]> thumbnails);

    /** The composed picture as JPEG bytes (the first frame after an engine failure), or null. */
    public native byte[] native_GetResultJPGData();

    public native String native_GetVersion();
}
