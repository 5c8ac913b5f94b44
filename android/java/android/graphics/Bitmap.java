package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Bitmap of this machine's platform layer: pixels in a direct buffer, rows packed unless the
 * bitmap was made with padded rows ({@link #createPadded}), as the phone's allocator may do.
 */
public final class Bitmap {
    public enum Config {
        ARGB_8888(1, 4), RGB_565(4, 2);
        final int nativeFormat;
        final int bytesPerPixel;
        Config(int nativeFormat, int bytesPerPixel) {
            this.nativeFormat = nativeFormat;
            this.bytesPerPixel = bytesPerPixel;
        }
    }

    private final int mWidth;
    private final int mHeight;
    private final int mFormat;
    private final Config mConfig;
    private final int mRowBytes;
    private final ByteBuffer mBuffer;
    private int mLockCount;

    /** Switches for tests: make the matching native call fail. */
    public boolean failGetInfo;
    public boolean failLock;
    public boolean failUnlock;
    /** Lock succeeds (and counts) but gives a null address. */
    public boolean lockGivesNoPixels;

    private Bitmap(int width, int height, Config config, int rowBytes) {
        if (width <= 0 || height <= 0) throw new IllegalArgumentException("width and height must be > 0");
        if (rowBytes < width * config.bytesPerPixel) throw new IllegalArgumentException("rows shorter than the width");
        mWidth = width;
        mHeight = height;
        mConfig = config;
        mFormat = config.nativeFormat;
        mRowBytes = rowBytes;
        mBuffer = ByteBuffer.allocateDirect(rowBytes * height).order(ByteOrder.LITTLE_ENDIAN);
    }

    public static Bitmap createBitmap(int width, int height, Config config) {
        return new Bitmap(width, height, config, width * config.bytesPerPixel);
    }

    /** A bitmap whose rows are rowBytes apart (at least the width's bytes); the padding starts zero. */
    public static Bitmap createPadded(int width, int height, Config config, int rowBytes) {
        return new Bitmap(width, height, config, rowBytes);
    }

    public int getWidth() { return mWidth; }
    public int getHeight() { return mHeight; }
    public Config getConfig() { return mConfig; }
    public int getRowBytes() { return mRowBytes; }
    public int getLockCount() { return mLockCount; }

    /** The pixel as 0xAARRGGBB; 5- and 6-bit channels are widened by replication. */
    public int getPixel(int x, int y) {
        if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) throw new IllegalArgumentException("pixel outside the bitmap");
        int off = y * mRowBytes + x * mConfig.bytesPerPixel;
        if (mConfig == Config.RGB_565) {
            int v = mBuffer.getShort(off) & 0xffff;
            int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            r = (r << 3) | (r >> 2);
            g = (g << 2) | (g >> 4);
            b = (b << 3) | (b >> 2);
            return 0xff000000 | (r << 16) | (g << 8) | b;
        }
        int r = mBuffer.get(off) & 0xff, g = mBuffer.get(off + 1) & 0xff;
        int b = mBuffer.get(off + 2) & 0xff, a = mBuffer.get(off + 3) & 0xff;
        return (a << 24) | (r << 16) | (g << 8) | b;
    }

    /** Raw 16-bit value of an RGB 565 pixel. */
    public int getPixel565(int x, int y) {
        if (mConfig != Config.RGB_565) throw new IllegalStateException("not RGB_565");
        if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) throw new IllegalArgumentException("pixel outside the bitmap");
        return mBuffer.getShort(y * mRowBytes + x * 2) & 0xffff;
    }

    /** Copy of the buffer: every row with its padding. */
    public byte[] copyPixelBytes() {
        byte[] out = new byte[mBuffer.capacity()];
        ByteBuffer dup = mBuffer.duplicate();
        dup.clear();
        dup.get(out);
        return out;
    }
}
