package tarvex.fotreltest;

import android.graphics.Bitmap;
import android.graphics.Rect;
import com.tarvex.fotrel.TarvexFotrel;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import tarvex.testkit.Background;
import tarvex.testkit.Check;

/**
 * Calls into libtarvex_fotrel the way a careless or hostile app might:
 * FotrelBridgeTest DIR, where DIR holds a burst f1.jpg .. f5.jpg with faces.
 * Every bad call must get its code, leave the bitmap and lists alone, and
 * the library must keep working afterwards.
 */
public final class FotrelBridgeTest {
    static final int BAD_ARGUMENT = TarvexFotrel.ERR_PARAM, NO_RESULT = TarvexFotrel.ERR_STATE,
            CANCELLED = TarvexFotrel.CANCELLED, READ_FAILED = TarvexFotrel.ERR_READ, BUSY = TarvexFotrel.ERR_BUSY;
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
        // The named codes are the library's numbers.
        int[][] names = {{TarvexFotrel.OK, 0}, {BAD_ARGUMENT, 2}, {TarvexFotrel.ERR_UNSUPPORTED_SIZE, 3},
            {TarvexFotrel.ERR_NO_MEMORY, 4}, {NO_RESULT, 5}, {BUSY, 6}, {TarvexFotrel.NO_FACE_IN_REF, 21},
            {CANCELLED, 31}, {READ_FAILED, 0x1006}};
        for (int[] n : names) c.equal(n[1], n[0], "code " + n[1] + " named");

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
        bmp.lockGivesNoPixels = true;
        c.equal(BAD_ARGUMENT, process(good, bmp, rects, idx), "bitmap locked without pixels");
        c.equal(0, bmp.getLockCount(), "a lock without pixels is released");
        bmp.lockGivesNoPixels = false;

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
        c.equal(READ_FAILED, process(empty, bmp, rects, idx), "empty JPEG");
        ArrayList<byte[]> png = new ArrayList<>(good);
        png.set(1, notJpeg());
        c.equal(READ_FAILED, process(png, bmp, rects, idx), "a PNG among the frames");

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

        // A cancel while nothing runs is dropped: the next run runs. The
        // lists are emptied by a run, whatever they held.
        f.native_CancelProcessAnsyc();
        rects.add(new Rect(1, 2, 3, 4));
        rects.add(new Rect(5, 6, 7, 8));
        idx.add(99);
        long t0 = System.nanoTime();
        r = process(good, bmp, rects, idx);
        long runMs = (System.nanoTime() - t0) / 1000000;
        System.out.println("one run: " + runMs + " ms");
        c.equal(0, r, "process of the burst after the bad calls and a cancel while nothing ran");
        int faces = rects.size();
        c.that(faces > 0 && idx.size() == faces, "faces reported: " + faces + ", indices " + idx.size());
        c.that(!idx.contains(99), "stale items are gone");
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

        // A second object has its own engine and results: nothing it does
        // changes what the first one reads.
        byte[] firstJpg = f.native_GetResultJPGData();
        TarvexFotrel second = new TarvexFotrel();
        Bitmap gb = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        ArrayList<Rect> gr = new ArrayList<>();
        ArrayList<Integer> gi = new ArrayList<>();
        c.that(second.native_GetResultJPGData() == null, "a second object never initialised has no result");
        c.equal(NO_RESULT, second.native_Process(good, gb, gr, gi), "process of a second object never initialised");
        c.equal(NO_RESULT, second.native_GetResultBitmap(0, 0, gb), "pick of a second object never initialised");
        second.native_CancelProcessAnsyc();
        c.equal(0, second.native_EngineInit(), "init of a second object");
        c.that(Arrays.equals(firstJpg, f.native_GetResultJPGData()), "the first result survives the second's init");
        ArrayList<byte[]> reversed = new ArrayList<>(good);
        java.util.Collections.reverse(reversed);
        r = second.native_Process(reversed, gb, gr, gi);
        c.that(r == 0 || r == TarvexFotrel.NO_FACE_IN_REF, "the second object runs its own burst (" + r + ")");
        byte[] secondJpg = second.native_GetResultJPGData();
        c.that(secondJpg != null && !Arrays.equals(firstJpg, secondJpg), "the second object holds its own result");
        c.that(Arrays.equals(firstJpg, f.native_GetResultJPGData()), "the first result survives the second's run");
        c.equal(0, f.native_GetResultBitmap(0, candidates - 1, bmp), "the first object's picks after the second's run");
        second.native_CancelProcessAnsyc();
        c.equal(0, second.native_EngineUninit(), "uninit of the second object");
        c.that(Arrays.equals(firstJpg, f.native_GetResultJPGData()), "the first result survives the second's uninit");
        c.that(second.native_GetResultJPGData() == null, "the second object has nothing after its uninit");

        // Cancels from another thread at points through a run, the late ones
        // during the composition or after the run: a run stops with 31 or
        // ends with 0, and a cancel it did not hear is never left for the
        // next run (which would then stop before its own cancel was sent).
        final ArrayList<Rect> r2 = new ArrayList<>();
        final ArrayList<Integer> i2 = new ArrayList<>();
        final Bitmap b2 = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        for (double at : new double[] {0.5, 0.9, 0.97, 1.3}) {
            final int[] box = new int[1];
            final long[] ended = new long[1];
            Thread worker = new Thread(() -> {
                box[0] = process(good, b2, r2, i2);
                ended[0] = System.nanoTime();
            });
            worker.start();
            Thread.sleep((long) (runMs * at));
            long sent = System.nanoTime();
            f.native_CancelProcessAnsyc();
            worker.join();
            System.out.println("cancel at " + at + " of a run: " + box[0]);
            c.that(box[0] == 0 || box[0] == CANCELLED, "a run with a cancel at " + at + " ends with 0 or 31");
            if (box[0] == CANCELLED) {
                c.that(ended[0] >= sent, "a run stopped by its own cancel at " + at + ", not an earlier one");
                c.that(r2.isEmpty() && i2.isEmpty(), "cancelled run reports no face");
                c.equal(NO_RESULT, f.native_GetResultBitmap(0, 0, b2), "no result after a cancel");
                c.that(f.native_GetResultJPGData() == null, "no JPEG after a cancel");
            } else {
                c.equal(faces, r2.size(), "a run the cancel missed reports its faces");
            }
        }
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

        threads(good, faces, runMs);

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

    /** The start of a PNG file: a picture the JPEG decoder cannot read. */
    static byte[] notJpeg() {
        byte[] b = new byte[64];
        byte[] sig = {(byte) 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16, 8, 2};
        System.arraycopy(sig, 0, b, 0, sig.length);
        return b;
    }

    static Thread start(Runnable r) {
        return Background.start(r);
    }

    /**
     * Two threads on one object, for every pair an app makes: two runs,
     * a run against the result readers, two runs with cancels from a third
     * thread, a run against uninit, and a list whose get() calls back into
     * the library. The library serialises them: each call gets a code of
     * its own, nothing crashes, and the object works afterwards.
     */
    static void threads(ArrayList<byte[]> good, int faces, long runMs) throws Exception {
        final Bitmap ba = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        final Bitmap bb = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        final ArrayList<Rect> ra = new ArrayList<>(), rb = new ArrayList<>();
        final ArrayList<Integer> ia = new ArrayList<>(), ib = new ArrayList<>();
        final int[] res = new int[2];

        // Two runs at once: the second waits for the first.
        Thread a = start(() -> res[0] = process(good, ba, ra, ia));
        Thread b = start(() -> res[1] = process(good, bb, rb, ib));
        a.join();
        b.join();
        c.that(res[0] == 0 && res[1] == 0, "two runs at once: " + res[0] + ", " + res[1]);
        c.that(ra.size() == faces && rb.size() == faces && sameRects(ra, rb) && ia.equals(ib),
                "two runs at once report the same faces");

        // A run while another thread reads the results over and over.
        final java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        final int[] reads = new int[2];
        final boolean[] readBad = new boolean[1];
        a = start(() -> {
            res[0] = process(good, ba, ra, ia);
            done.set(true);
        });
        b = start(() -> {
            ArrayList<byte[]> th = new ArrayList<>();
            while (!done.get()) {
                int k = f.native_GetResultBitmap(0, 0, bb);
                if (k != 0 && k != NO_RESULT) readBad[0] = true;
                byte[] j = f.native_GetResultJPGData();
                if (j != null && (j.length < 2 || (j[0] & 0xFF) != 0xFF)) readBad[0] = true;
                th.clear();
                k = f.native_GetFaceDatas(0, th);
                if (k != 0 && k != NO_RESULT) readBad[0] = true;
                reads[k == 0 ? 0 : 1]++;
            }
        });
        a.join();
        b.join();
        c.equal(0, res[0], "a run while another thread reads the results");
        c.that(!readBad[0], "the readers got a result or 5, never a torn one (" + reads[0] + " and " + reads[1] + ")");
        c.that(ba.getLockCount() == 0 && bb.getLockCount() == 0, "locks balanced after the readers");

        // Two runs and a third thread that cancels until both have ended.
        a = start(() -> res[0] = process(good, ba, ra, ia));
        b = start(() -> res[1] = process(good, bb, rb, ib));
        Background canceller = Background.repeat(() -> f.native_CancelProcessAnsyc(), runMs / 20);
        a.join();
        b.join();
        canceller.stopAndJoin();
        c.that((res[0] == 0 || res[0] == CANCELLED) && (res[1] == 0 || res[1] == CANCELLED),
                "two runs with cancels from a third thread: " + res[0] + ", " + res[1]);
        ra.clear();
        c.equal(0, process(good, ba, ra, ia), "a run after the cancels");
        c.equal(faces, ra.size(), "and its faces");

        // Uninit while a run works: the run stops, uninit waits for it.
        a = start(() -> res[0] = process(good, ba, ra, ia));
        Thread.sleep(runMs / 3);
        int un = f.native_EngineUninit();
        a.join();
        c.equal(0, un, "uninit during a run");
        c.that(res[0] == CANCELLED || res[0] == 0, "the run under uninit ends with 31 or 0: " + res[0]);
        c.equal(NO_RESULT, process(good, ba, ra, ia), "process after that uninit");
        c.that(f.native_GetResultJPGData() == null, "no JPEG after that uninit");
        c.equal(0, f.native_EngineInit(), "init after that uninit");

        // A list whose get() calls the library on the same thread: the inner
        // calls are refused with 6 and the outer run goes on.
        final int[] inner = new int[3];
        ArrayList<byte[]> calling = new ArrayList<byte[]>(good) {
            @Override
            public byte[] get(int i) {
                if (i == 2) {
                    inner[0] = f.native_EngineUninit();
                    inner[1] = process(good, bb, rb, ib);
                    inner[2] = f.native_GetResultJPGData() == null ? 1 : 0;
                }
                return super.get(i);
            }
        };
        ra.clear();
        c.equal(0, process(calling, ba, ra, ia), "a run whose list calls back into the library");
        c.equal(BUSY, inner[0], "uninit from inside a run");
        c.equal(BUSY, inner[1], "process from inside a run");
        c.equal(1, inner[2], "no JPEG from inside a run");
        c.equal(faces, ra.size(), "the outer run reports its faces");
        c.that(ba.getLockCount() == 0 && bb.getLockCount() == 0, "locks balanced after the threads");
    }

    static boolean sameRects(ArrayList<Rect> a, ArrayList<Rect> b) {
        for (int i = 0; i < a.size(); i++) {
            Rect p = a.get(i), q = b.get(i);
            if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom) return false;
        }
        return true;
    }
}
