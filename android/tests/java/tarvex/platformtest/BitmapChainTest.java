package tarvex.platformtest;

import android.graphics.Bitmap;
import tarvex.testkit.Check;

/** Drives the bitmap stand-in through a JNI library registered in JNI_OnLoad. */
public final class BitmapChainTest {
    /** Returns the bitmap-info result; out gets width, height, stride, format. */
    static native int nativeInfo(Bitmap bmp, int[] out);
    /** Locks, fills every pixel with the 565 value, unlocks; returns the first failing result or 0. */
    static native int nativeFill565(Bitmap bmp, int value);
    /** Locks, writes a gradient where pixel (x,y) = ((x & 31) << 11) | ((y & 63) << 5) | ((x + y) & 31). */
    static native int nativeGradient(Bitmap bmp);
    static native int nativeLock(Bitmap bmp);
    static native int nativeUnlock(Bitmap bmp);
    static native boolean nativeRegisteredOnLoad();

    public static void main(String[] args) {
        System.loadLibrary("tarvex_jnitest");
        Check c = new Check();
        c.that(nativeRegisteredOnLoad(), "natives registered in JNI_OnLoad with version 0x10004");

        Bitmap bmp = Bitmap.createBitmap(37, 21, Bitmap.Config.RGB_565);
        int[] info = new int[4];
        c.equal(0, nativeInfo(bmp, info), "getInfo result");
        c.equal(37, info[0], "width");
        c.equal(21, info[1], "height");
        c.equal(74, info[2], "stride");
        c.equal(4, info[3], "format RGB_565");

        c.equal(0, nativeFill565(bmp, 0xF81F), "fill");
        boolean all = true;
        for (int y = 0; y < 21; y++)
            for (int x = 0; x < 37; x++)
                all &= bmp.getPixel565(x, y) == 0xF81F;
        c.that(all, "every pixel holds the fill value");
        c.equal(0xFFFF00FFL, bmp.getPixel(5, 5) & 0xFFFFFFFFL, "565 magenta widens to ARGB");
        c.equal(0, bmp.getLockCount(), "lock balanced after fill");

        c.equal(0, nativeGradient(bmp), "gradient");
        all = true;
        for (int y = 0; y < 21; y++)
            for (int x = 0; x < 37; x++)
                all &= bmp.getPixel565(x, y) == (((x & 31) << 11) | ((y & 63) << 5) | ((x + y) & 31));
        c.that(all, "gradient pixels at their rows and columns");

        // Padded rows: the stride is the row pitch, the padding stays as it was.
        Bitmap padded = Bitmap.createPadded(37, 21, Bitmap.Config.RGB_565, 80);
        c.equal(0, nativeInfo(padded, info), "getInfo of padded rows");
        c.equal(80, info[2], "padded stride");
        c.equal(80, padded.getRowBytes(), "row bytes of padded rows");
        c.equal(0, nativeGradient(padded), "gradient into padded rows");
        all = true;
        for (int y = 0; y < 21; y++)
            for (int x = 0; x < 37; x++)
                all &= padded.getPixel565(x, y) == (((x & 31) << 11) | ((y & 63) << 5) | ((x + y) & 31));
        c.that(all, "gradient pixels at their rows and columns with padded rows");
        byte[] raw = padded.copyPixelBytes();
        boolean padZero = raw.length == 80 * 21;
        for (int y = 0; y < 21; y++)
            for (int i = 74; i < 80; i++) padZero &= raw[y * 80 + i] == 0;
        c.that(padZero, "the padding is not written");

        Bitmap argb = Bitmap.createBitmap(3, 2, Bitmap.Config.ARGB_8888);
        c.equal(0, nativeInfo(argb, info), "getInfo ARGB");
        c.equal(12, info[2], "ARGB stride");
        c.equal(1, info[3], "format RGBA_8888");

        // Failure switches: each call fails alone and leaves the lock count as it was.
        bmp.failGetInfo = true;
        c.that(nativeInfo(bmp, info) < 0, "getInfo fails when switched");
        bmp.failGetInfo = false;
        bmp.failLock = true;
        c.that(nativeLock(bmp) < 0, "lock fails when switched");
        c.equal(0, bmp.getLockCount(), "failed lock is not counted");
        bmp.failLock = false;
        c.equal(0, nativeLock(bmp), "lock");
        c.equal(1, bmp.getLockCount(), "lock counted");
        bmp.failUnlock = true;
        c.that(nativeUnlock(bmp) < 0, "unlock fails when switched");
        c.equal(1, bmp.getLockCount(), "failed unlock keeps the lock");
        bmp.failUnlock = false;
        c.equal(0, nativeUnlock(bmp), "unlock");
        c.equal(0, bmp.getLockCount(), "lock balanced");
        c.that(nativeUnlock(bmp) < 0, "unlock without lock is refused");
        bmp.lockGivesNoPixels = true;
        c.equal(0, nativeLock(bmp), "a lock without pixels succeeds");
        c.equal(1, bmp.getLockCount(), "and is counted");
        c.equal(0, nativeUnlock(bmp), "and is released");
        bmp.lockGivesNoPixels = false;
        c.that(nativeInfo(null, info) < 0, "null bitmap refused");
        c.finish();
    }
}
