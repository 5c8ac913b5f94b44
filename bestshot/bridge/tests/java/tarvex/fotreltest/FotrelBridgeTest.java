package tarvex.fotreltest;

import android.graphics.Bitmap;
import android.graphics.Rect;
import com.tarvex.fotrel.TarvexFotrel;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import tarvex.testkit.Check;

/**
 * Calls into libtarvex_fotrel the way a careless or hostile app might:
 * FotrelBridgeTest DIR, where DIR holds a burst f1.jpg .. f5.jpg with faces.
 * Every bad call must get its code, leave the bitmap and lists alone, and
 * the library must keep working afterwards.
 */
public final class FotrelBridgeTest {
    static final int BAD_ARGUMENT = 2, NO_RESULT = 5, CANCELLED = 31, READ_FAILED = 0x1006;
    static final int SENTINEL = 0x1234;

    static Check c = new Check();
    static TarvexFotrel f;

    static Bitmap sentinelBitmap(int w, int h) {
        Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.RGB_565);
        // The stand-in keeps the pixels in a direct buffer: fill it through reflection.
        byte[] px = b.copyPixelBytes();
        for (int i = 0; i < px.length; i += 2) {
            px[i] = (byte) SENTINEL;
            px[i + 1] = (byte) (SENTINEL >> 8);
        }
        setPixels(b, px);
        return b;
    }

    static void setPixels(Bitmap b, byte[] px) {
        try {
            java.lang.reflect.Field fb = Bitmap.class.getDeclaredField("mBuffer");
            fb.setAccessible(true);
            java.nio.ByteBuffer bb = ((java.nio.ByteBuffer) fb.get(b)).duplicate();
            bb.clear();
            bb.put(px);
        } catch (ReflectiveOperationException e) {
            throw new RuntimeException(e);
        }
    }

    static boolean untouched(Bitmap b) {
        for (int y = 0; y < b.getHeight(); y++)
            for (int x = 0; x < b.getWidth(); x++)
                if (b.getPixel565(x, y) != SENTINEL) return false;
        return true;
    }

    static int process(ArrayList<byte[]> jpegs, Object bmp, ArrayList<Rect> rects, ArrayList<Integer> idx) {
        return f.native_Process(jpegs, bmp, rects, idx);
    }

    static ArrayList<byte[]> burst(File dir) throws Exception {
        ArrayList<byte[]> l = new ArrayList<>();
        for (int k = 1; k <= 5; k++) l.add(Files.readAllBytes(new File(dir, "f" + k + ".jpg").toPath()));
        return l;
    }

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        f = new TarvexFotrel();
        c.that("1.0.0.13".equals(f.native_GetVersion()), "version text");

        // Before the engine exists.
        Bitmap bmp = sentinelBitmap(160, 120);
        ArrayList<Rect> rects = new ArrayList<>();
        ArrayList<Integer> idx = new ArrayList<>();
        ArrayList<byte[]> good = burst(dir);
        c.equal(NO_RESULT, process(good, bmp, rects, idx), "process before init");
        c.equal(0, f.native_EngineInit(), "init");

        // Result natives before any process.
        ArrayList<byte[]> thumbs = new ArrayList<>();
        c.equal(NO_RESULT, f.native_GetResultBitmap(0, 0, bmp), "result bitmap before process");
        c.equal(NO_RESULT, f.native_GetFaceDatas(0, thumbs), "face data before process");
        c.that(f.native_GetResultJPGData() == null, "no JPEG before process");
        c.that(untouched(bmp) && thumbs.isEmpty() && bmp.getLockCount() == 0, "nothing written before process");

        // Null arguments, one at a time.
        c.equal(BAD_ARGUMENT, process(null, bmp, rects, idx), "null JPEG list");
        c.equal(BAD_ARGUMENT, process(good, null, rects, idx), "null bitmap");
        c.equal(BAD_ARGUMENT, process(good, bmp, null, idx), "null rect list");
        c.equal(BAD_ARGUMENT, process(good, bmp, rects, null), "null index list");

        // Bitmaps the bridge cannot draw into.
        Bitmap argb = Bitmap.createBitmap(160, 120, Bitmap.Config.ARGB_8888);
        c.equal(BAD_ARGUMENT, process(good, argb, rects, idx), "ARGB_8888 bitmap");
        c.equal(BAD_ARGUMENT, process(good, new Object(), rects, idx), "not a bitmap");
        bmp.failLock = true;
        c.equal(BAD_ARGUMENT, process(good, bmp, rects, idx), "bitmap that cannot be locked");
        bmp.failLock = false;
        bmp.failGetInfo = true;
        c.equal(BAD_ARGUMENT, process(good, bmp, rects, idx), "bitmap without info");
        bmp.failGetInfo = false;

        // Burst sizes other than five, and items that are not JPEG bytes.
        ArrayList<byte[]> four = new ArrayList<>(good.subList(0, 4));
        ArrayList<byte[]> six = new ArrayList<>(good);
        six.add(good.get(0));
        c.equal(BAD_ARGUMENT, process(four, bmp, rects, idx), "four JPEGs");
        c.equal(BAD_ARGUMENT, process(six, bmp, rects, idx), "six JPEGs");
        c.equal(BAD_ARGUMENT, process(new ArrayList<byte[]>(), bmp, rects, idx), "no JPEG");
        ArrayList<byte[]> withNull = new ArrayList<>(good);
        withNull.set(2, null);
        c.equal(BAD_ARGUMENT, process(withNull, bmp, rects, idx), "null JPEG in the list");
        @SuppressWarnings({"unchecked", "rawtypes"})
        ArrayList<byte[]> withString = (ArrayList) new ArrayList<Object>(good);
        ((ArrayList<Object>) (ArrayList) withString).set(1, "not a JPEG");
        c.equal(BAD_ARGUMENT, process(withString, bmp, rects, idx), "string in the list");
        ArrayList<byte[]> empty = new ArrayList<>(good);
        empty.set(4, new byte[0]);
        c.equal(BAD_ARGUMENT, process(empty, bmp, rects, idx), "empty JPEG");

        // A damaged JPEG among five: its decode error, nothing drawn.
        ArrayList<byte[]> damaged = new ArrayList<>(good);
        byte[] bad = good.get(3).clone();
        Arrays.fill(bad, 2, Math.min(bad.length, 700), (byte) 0x5A);
        damaged.set(3, bad);
        int r = process(damaged, bmp, rects, idx);
        c.that(r != 0 && r != CANCELLED, "damaged JPEG reported (" + r + ")");
        c.that(untouched(bmp) && rects.isEmpty() && idx.isEmpty() && bmp.getLockCount() == 0,
                "refused calls write nothing and unlock the bitmap");
        c.equal(NO_RESULT, f.native_GetResultBitmap(0, 0, bmp), "still no result after refused calls");
        c.that(f.native_GetResultJPGData() == null, "no JPEG after refused calls");

        // A cancel before processing is taken by the next process only.
        f.native_CancelProcessAnsyc();
        c.equal(CANCELLED, process(good, bmp, rects, idx), "process after a cancel");
        c.that(untouched(bmp), "cancelled process draws nothing");

        // The library keeps working: a whole run.
        rects.clear();
        idx.clear();
        long t0 = System.nanoTime();
        r = process(good, bmp, rects, idx);
        long runMs = (System.nanoTime() - t0) / 1000000;
        c.equal(0, r, "process of the burst after the bad calls");
        int faces = rects.size();
        c.that(faces > 0 && idx.size() == faces, "faces reported: " + faces);
        c.that(!untouched(bmp), "picture drawn");
        c.equal(0, bmp.getLockCount(), "bitmap unlocked");

        // Indices out of range.
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(faces, 0, bmp), "face index = count");
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(-1, 0, bmp), "negative face");
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(0, -1, bmp), "negative candidate");
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(0, 0, null), "null bitmap for a pick");
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(0, 0, argb), "ARGB bitmap for a pick");
        bmp.failGetInfo = true;
        c.that(f.native_GetResultBitmap(0, 0, bmp) < 0, "getInfo failure passed on negative");
        bmp.failGetInfo = false;
        c.equal(BAD_ARGUMENT, f.native_GetFaceDatas(faces, thumbs), "face data, face = count");
        c.equal(BAD_ARGUMENT, f.native_GetFaceDatas(-1, thumbs), "face data, negative face");
        c.equal(BAD_ARGUMENT, f.native_GetFaceDatas(0, null), "face data, null list");
        c.that(thumbs.isEmpty(), "no thumbnail from refused calls");
        c.equal(0, f.native_GetFaceDatas(0, thumbs), "face data of face 0");
        int candidates = thumbs.size();
        c.that(candidates >= 1 && candidates <= 5, "candidates of face 0: " + candidates);
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(0, candidates, bmp), "candidate = count");
        c.equal(0, f.native_GetResultBitmap(0, candidates - 1, bmp), "last candidate");
        c.equal(0, bmp.getLockCount(), "bitmap unlocked after picks");

        // A refused burst keeps the last result readable.
        c.equal(BAD_ARGUMENT, process(four, bmp, rects, idx), "four JPEGs after a run");
        byte[] jpg = f.native_GetResultJPGData();
        c.that(jpg != null && jpg.length > 2 && (jpg[0] & 0xff) == 0xFF && (jpg[1] & 0xff) == 0xD8,
                "result JPEG still there");

        // A frame that decodes but whose scan data stops halfway is refused
        // like one that cannot be read; the last result stays.
        ArrayList<byte[]> cutScan = new ArrayList<>(good);
        byte[] g = good.get(2);
        for (int i = 2; i + 3 < g.length; i++)
            if ((g[i] & 0xFF) == 0xFF && (g[i + 1] & 0xFF) == 0xDA) {
                int scan = i + 2 + (((g[i + 2] & 0xFF) << 8) | (g[i + 3] & 0xFF));
                cutScan.set(2, Arrays.copyOf(g, scan + (g.length - scan) / 2));
                break;
            }
        c.that(cutScan.get(2) != g, "frame 3 has scan data");
        c.equal(READ_FAILED, process(cutScan, bmp, rects, idx), "a frame cut inside its scan data");
        c.that(Arrays.equals(jpg, f.native_GetResultJPGData()), "result JPEG kept after a cut frame");

        // A cancel from another thread during processing, then a new process.
        final int[] box = new int[1];
        final ArrayList<Rect> r2 = new ArrayList<>();
        final ArrayList<Integer> i2 = new ArrayList<>();
        final Bitmap b2 = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        Thread worker = new Thread(() -> box[0] = process(good, b2, r2, i2));
        worker.start();
        // Halfway through a run: decoding is a small part of it, so the
        // cancel reaches the detection or the analysis.
        Thread.sleep(runMs / 2);
        f.native_CancelProcessAnsyc();
        worker.join();
        System.out.println("process cancelled from another thread: " + box[0]);
        if (box[0] != CANCELLED) {
            // The run ended before the cancel: the next call takes it.
            c.equal(0, box[0], "run that ended before the cancel");
            c.equal(CANCELLED, process(good, b2, r2, i2), "pending cancel taken by the next call");
        } else {
            c.that(r2.isEmpty() && i2.isEmpty(), "cancelled run reports no face");
            c.equal(NO_RESULT, f.native_GetResultBitmap(0, 0, b2), "no result after a cancel");
            c.that(f.native_GetResultJPGData() == null, "no JPEG after a cancel");
        }
        r2.clear();
        i2.clear();
        c.equal(0, process(good, b2, r2, i2), "new process after the cancel runs");
        c.equal(faces, r2.size(), "same faces after the cancel");
        c.that(r2.size() == rects.size() && sameRects(rects, r2) && idx.equals(i2),
                "same rectangles and candidates as the first run");

        // A JPEG cut after a third of its bytes is refused the same way and
        // unlocks the bitmap.
        ArrayList<byte[]> cut = new ArrayList<>(good);
        cut.set(2, Arrays.copyOf(good.get(2), good.get(2).length / 3));
        r2.clear();
        i2.clear();
        r = process(cut, b2, r2, i2);
        c.equal(READ_FAILED, r, "JPEG cut after a third of its bytes");
        c.that(b2.getLockCount() == 0 && r2.isEmpty() && i2.isEmpty(), "cut JPEG among five reports nothing");

        // Uninit and init again: results are gone, the engine comes back.
        c.equal(0, f.native_EngineUninit(), "uninit");
        c.equal(NO_RESULT, f.native_GetFaceDatas(0, thumbs), "face data after uninit");
        c.that(f.native_GetResultJPGData() == null, "no JPEG after uninit");
        c.equal(0, f.native_EngineInit(), "init again");
        c.equal(0, f.native_EngineInit(), "init twice");
        c.equal(BAD_ARGUMENT, process(six, bmp, rects, idx), "six JPEGs after re-init");
        c.equal(0, f.native_EngineUninit(), "uninit at the end");
        c.equal(0, f.native_EngineUninit(), "uninit twice");
        c.finish();
    }

    static boolean sameRects(ArrayList<Rect> a, ArrayList<Rect> b) {
        for (int i = 0; i < a.size(); i++) {
            Rect p = a.get(i), q = b.get(i);
            if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom) return false;
        }
        return true;
    }
}
