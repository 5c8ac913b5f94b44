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
import tarvex.testkit.HeldBurst;
import tarvex.testkit.LibraryLog;

/**
 * Calls into libtarvex_fotrel the way a careless or hostile app might:
 * FotrelBridgeTest DIR, where DIR holds a burst f1.jpg .. f5.jpg with faces.
 * Every bad call must get its code, leave the bitmap and lists alone, and
 * the library must keep working afterwards; calls from several threads are
 * served in turn, a cancel stops the calls it was sent to, and dropped
 * objects give their memory back.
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

    // Shared by the concerns below, in the order main() runs them.
    static ArrayList<byte[]> good, four, six;
    static File burstDir;
    static Bitmap bmp, argb;
    static ArrayList<Rect> rects = new ArrayList<>();
    static ArrayList<Integer> idx = new ArrayList<>();
    static ArrayList<byte[]> thumbs = new ArrayList<>();
    static int faces, candidates;
    static int stressRuns = 4;
    static boolean sanitized;

    public static void main(String[] args) throws Exception {
        burstDir = new File(args[0]);
        good = burst(burstDir);
        // Under the sanitizers (runs several times slower) the stress makes
        // two runs instead of four.
        sanitized = args.length > 1 && args[1].equals("sanitized");
        if (sanitized) stressRuns = 2;
        f = new TarvexFotrel();
        timed("codes", FotrelBridgeTest::codes);
        timed("before init", FotrelBridgeTest::beforeInit);
        c.equal(0, f.native_EngineInit(), "init");
        timed("before process", FotrelBridgeTest::beforeProcess);
        timed("bad arguments", FotrelBridgeTest::badArguments);
        timed("bad bursts", FotrelBridgeTest::badBursts);
        timed("first run", FotrelBridgeTest::firstRun);
        timed("indices", FotrelBridgeTest::indices);
        timed("refusals keep the result", FotrelBridgeTest::refusalsKeepTheResult);
        timed("warning without waiting", FotrelBridgeTest::warningWithoutWaiting);
        timed("second object", FotrelBridgeTest::secondObject);
        timed("cancels", FotrelBridgeTest::cancels);
        timed("threads", FotrelBridgeTest::threads);
        timed("stress", FotrelBridgeTest::stress);
        timed("reinit", FotrelBridgeTest::reinit);
        timed("memory", FotrelBridgeTest::memory);
        c.finish();
    }

    interface Concern { void run() throws Exception; }

    // Each concern's time, so that the cost of the test can be read from its log.
    static void timed(String what, Concern concern) throws Exception {
        long t0 = System.nanoTime();
        concern.run();
        System.out.println("time: " + what + ": " + (System.nanoTime() - t0) / 1000000 + " ms");
    }

    static void codes() {
        c.that("1.0.0.13".equals(f.native_GetVersion()), "version text");
        // The named codes are the library's numbers.
        int[][] names = {{TarvexFotrel.OK, 0}, {BAD_ARGUMENT, 2}, {TarvexFotrel.ERR_UNSUPPORTED_SIZE, 3},
            {TarvexFotrel.ERR_NO_MEMORY, 4}, {NO_RESULT, 5}, {BUSY, 6}, {TarvexFotrel.NO_FACE_IN_REF, 21},
            {CANCELLED, 31}, {READ_FAILED, 0x1006}, {TarvexFotrel.WARN_CAMERA_SHIFT, 22},
            {TarvexFotrel.WARN_BODY_MOVE, 23}, {TarvexFotrel.WARN_LIGHT_CHANGE, 24}};
        for (int[] n : names) c.equal(n[1], n[0], "code " + n[1] + " named");
    }

    static void beforeInit() {
        bmp = sentinelBitmap(160, 120);
        argb = Bitmap.createBitmap(160, 120, Bitmap.Config.ARGB_8888);
        c.equal(NO_RESULT, process(good, bmp, rects, idx), "process before init");
    }

    static void beforeProcess() {
        c.equal(NO_RESULT, f.native_GetResultBitmap(0, 0, bmp), "result bitmap before process");
        c.equal(NO_RESULT, f.native_GetFaceDatas(0, thumbs), "face data before process");
        c.that(f.native_GetResultJPGData() == null, "no JPEG before process");
        c.equal(0, f.native_GetBurstWarning(), "no warning before process");
        c.that(untouched(bmp) && thumbs.isEmpty() && bmp.getLockCount() == 0, "nothing written before process");
    }

    static void badArguments() {
        // Null arguments, one at a time.
        c.equal(BAD_ARGUMENT, process(null, bmp, rects, idx), "null JPEG list");
        c.equal(BAD_ARGUMENT, process(good, null, rects, idx), "null bitmap");
        c.equal(BAD_ARGUMENT, process(good, bmp, null, idx), "null rect list");
        c.equal(BAD_ARGUMENT, process(good, bmp, rects, null), "null index list");

        // Bitmaps the bridge cannot draw into.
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
    }

    static void badBursts() throws ReflectiveOperationException {
        // Burst sizes other than five, and items that are not JPEG bytes.
        four = new ArrayList<>(good.subList(0, 4));
        six = new ArrayList<>(good);
        six.add(good.get(0));
        ArrayList<byte[]> withNull = new ArrayList<>(good);
        withNull.set(2, null);
        // A String where a byte[] belongs, as a caller through reflection or raw types puts it.
        ArrayList<byte[]> withString = new ArrayList<>(good);
        ArrayList.class.getMethod("set", int.class, Object.class).invoke(withString, 1, "not a JPEG");
        ArrayList<byte[]> empty = new ArrayList<>(good);
        empty.set(4, new byte[0]);
        ArrayList<byte[]> png = new ArrayList<>(good);
        png.set(1, notJpeg());
        // Each refusal logs a warning for the frame that caused it, if one
        // did, and one for the burst, with the code as the tables of codes
        // write it (2, 0x1006).
        String p2 = "burst refused \\(2\\)", pRead = "burst refused \\(0x1006\\)";
        Object[][] refused = {
            {"four JPEGs", four, BAD_ARGUMENT, new String[] {"4 JPEGs, not 5", p2}},
            {"six JPEGs", six, BAD_ARGUMENT, new String[] {"6 JPEGs, not 5", p2}},
            {"no JPEG", new ArrayList<byte[]>(), BAD_ARGUMENT, new String[] {"0 JPEGs, not 5", p2}},
            {"null JPEG in the list", withNull, BAD_ARGUMENT, new String[] {"JPEG 2 is not a byte\\[\\] \\(2\\)", p2}},
            {"string in the list", withString, BAD_ARGUMENT, new String[] {"JPEG 1 is not a byte\\[\\] \\(2\\)", p2}},
            {"empty JPEG", empty, READ_FAILED, new String[] {"JPEG 4 has no bytes \\(0x1006\\)", pRead}},
            {"a PNG among the frames", png, READ_FAILED,
             new String[] {"JPEG 1 is not a JPEG the decoder takes \\(0x1006\\)", pRead}},
        };
        for (Object[] row : refused) {
            @SuppressWarnings("unchecked")
            ArrayList<byte[]> l = (ArrayList<byte[]>) row[1];
            long mark = LibraryLog.mark();
            c.equal((Integer) row[2], process(l, bmp, rects, idx), (String) row[0]);
            c.that(LibraryLog.warnedExactly(mark, "tarvex_fotrel", (String[]) row[3]),
                   "the log of " + row[0] + ":\n" + LibraryLog.since(mark));
        }

        // A damaged JPEG among five: its decode error, nothing drawn.
        ArrayList<byte[]> damaged = new ArrayList<>(good);
        byte[] bad = good.get(3).clone();
        Arrays.fill(bad, 2, Math.min(bad.length, 700), (byte) 0x5A);
        damaged.set(3, bad);
        long mark = LibraryLog.mark();
        int r = process(damaged, bmp, rects, idx);
        c.that(r != 0 && r != CANCELLED, "damaged JPEG reported (" + r + ")");
        c.that(LibraryLog.warnedExactly(mark, "tarvex_fotrel", "JPEG 3 .* \\(" + code(r) + "\\)",
                                        "burst refused \\(" + code(r) + "\\)"),
               "the log of a damaged JPEG:\n" + LibraryLog.since(mark));
        c.that(untouched(bmp) && rects.isEmpty() && idx.isEmpty() && bmp.getLockCount() == 0,
                "refused calls write nothing and unlock the bitmap");
        c.equal(NO_RESULT, f.native_GetResultBitmap(0, 0, bmp), "still no result after refused calls");
        c.that(f.native_GetResultJPGData() == null, "no JPEG after refused calls");
    }

    static void firstRun() {
        // A cancel while nothing runs is dropped: the next run runs. The
        // lists are emptied by a run, whatever they held.
        f.native_CancelProcessAnsyc();
        rects.add(new Rect(1, 2, 3, 4));
        rects.add(new Rect(5, 6, 7, 8));
        idx.add(99);
        long t0 = System.nanoTime();
        int r = process(good, bmp, rects, idx);
        long runMs = (System.nanoTime() - t0) / 1000000;
        System.out.println("one run: " + runMs + " ms");
        c.equal(0, r, "process of the burst after the bad calls and a cancel while nothing ran");
        faces = rects.size();
        c.that(faces > 0 && idx.size() == faces, "faces reported: " + faces + ", indices " + idx.size());
        c.that(!idx.contains(99), "stale items are gone");
        int w = f.native_GetBurstWarning();
        c.that(w == 0 || w == 22 || w == 23 || w == 24, "burst warning " + w);
        c.that(!untouched(bmp), "picture drawn");
        c.equal(0, bmp.getLockCount(), "bitmap unlocked");
    }

    static void indices() {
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
        candidates = thumbs.size();
        c.that(candidates >= 1 && candidates <= 5, "candidates of face 0: " + candidates);
        c.equal(BAD_ARGUMENT, f.native_GetResultBitmap(0, candidates, bmp), "candidate = count");
        c.equal(0, f.native_GetResultBitmap(0, candidates - 1, bmp), "last candidate");
        c.equal(0, bmp.getLockCount(), "bitmap unlocked after picks");
    }

    static void refusalsKeepTheResult() throws Exception {
        c.equal(BAD_ARGUMENT, process(four, bmp, rects, idx), "four JPEGs after a run");
        byte[] jpg = f.native_GetResultJPGData();
        // Bursts of frames too small for the engine to align (16x16 and
        // 24x24, made beside the burst): refused from their headers, with
        // the log line that says why, and everything the app held stays as
        // it was: the JPEG, the bitmap, the lists and the burst warning.
        for (String tiny : new String[] {"tiny16", "tiny24"}) {
            File dir = new File(burstDir, tiny);
            if (!dir.isDirectory()) continue;
            ArrayList<byte[]> small = burst(dir);
            byte[] pixels = bmp.copyPixelBytes();
            ArrayList<Rect> heldRects = new ArrayList<>(rects);
            ArrayList<Integer> heldIdx = new ArrayList<>(idx);
            int warning = f.native_GetBurstWarning();
            String side = tiny.substring(4);
            long mark = LibraryLog.mark();
            c.equal(BAD_ARGUMENT, process(small, bmp, rects, idx), "five " + side + "x" + side + " JPEGs after a run");
            c.that(LibraryLog.warnedExactly(mark, "tarvex_fotrel",
                                            "JPEG 0 is " + side + "x" + side + ": too small for the engine to align \\(2\\)",
                                            "burst refused \\(2\\)"),
                   "the log of " + side + "x" + side + " frames:\n" + LibraryLog.since(mark));
            c.that(Arrays.equals(jpg, f.native_GetResultJPGData()), "result JPEG kept after " + side + "x" + side + " frames");
            c.that(Arrays.equals(pixels, bmp.copyPixelBytes()), "bitmap kept after " + side + "x" + side + " frames");
            c.that(heldRects.equals(rects) && heldIdx.equals(idx), "face and candidate lists kept after " + side + "x" + side + " frames");
            c.equal(warning, f.native_GetBurstWarning(), "burst warning kept after " + side + "x" + side + " frames");
            c.equal(0, bmp.getLockCount(), "bitmap unlocked after " + side + "x" + side + " frames");
        }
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

        // A JPEG cut after a third of its bytes is refused the same way and
        // unlocks the bitmap.
        ArrayList<byte[]> cut = new ArrayList<>(good);
        cut.set(2, Arrays.copyOf(good.get(2), good.get(2).length / 3));
        Bitmap b2 = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        ArrayList<Rect> r2 = new ArrayList<>();
        ArrayList<Integer> i2 = new ArrayList<>();
        c.equal(READ_FAILED, process(cut, b2, r2, i2), "JPEG cut after a third of its bytes");
        c.that(b2.getLockCount() == 0 && r2.isEmpty() && i2.isEmpty(), "cut JPEG among five reports nothing");
        c.that(Arrays.equals(jpg, f.native_GetResultJPGData()), "result JPEG kept after a cut JPEG");
    }

    /**
     * The burst warning is read without the library's lock: from another
     * thread while a second object's run holds the lock (held inside its
     * list's get()), and from inside a call on the same thread (a list whose
     * get() asks for it), f's warning as after its run, never ERR_BUSY;
     * while the object's uninit waits behind its own run, the warning of
     * the burst it still holds, and 0 once uninit has returned.
     */
    static void warningWithoutWaiting() throws Exception {
        final int want = f.native_GetBurstWarning();
        TarvexFotrel g = new TarvexFotrel();
        c.equal(0, g.native_EngineInit(), "init of a second object for the warning");
        HeldBurst held = new HeldBurst(good, good.size() - 1, LIMIT_MS);
        Call run = new Call(g, held);
        run.start();
        if (c.that(held.awaitReached(), "the second object's run holds the lock")) {
            final int[] got = {-1000, -1000};
            Thread reader = new Thread(() -> {
                got[0] = f.native_GetBurstWarning();
                got[1] = g.native_GetBurstWarning();
            });
            reader.start();
            reader.join(LIMIT_MS);
            c.that(!reader.isAlive(), "the warnings are read while another object's run holds the lock");
            c.equal(want, got[0], "f's warning while g runs");
            c.equal(0, got[1], "g's warning while its first run runs");
        }
        held.release();
        run.join();
        c.equal(0, run.result, "the second object's run");
        final int[] inside = {-1000};
        // Five JPEGs, the last without bytes: read item by item, then refused.
        ArrayList<byte[]> asking = new ArrayList<byte[]>(good) {
            @Override
            public byte[] get(int i) {
                if (i == 0) inside[0] = f.native_GetBurstWarning();
                return super.get(i);
            }
        };
        asking.set(4, new byte[0]);
        ArrayList<Rect> r2 = new ArrayList<>();
        ArrayList<Integer> i2 = new ArrayList<>();
        c.equal(READ_FAILED, g.native_Process(asking, Bitmap.createBitmap(16, 16, Bitmap.Config.RGB_565), r2, i2),
                "a burst whose list asks for the warning");
        c.equal(want, inside[0], "the warning asked for from inside a call");
        // Uninit of g from another thread while g's next run holds the lock
        // (so uninit waits): the warning of the burst g holds until uninit
        // has freed it, then 0; the run is stopped.
        final int held_warning = g.native_GetBurstWarning();
        c.equal(want, held_warning, "g's warning after its refused burst: its composed burst's");
        HeldBurst next = new HeldBurst(good, 0, LIMIT_MS);
        Call stopped = new Call(g, next);
        stopped.start();
        if (c.that(next.awaitReached(), "g's next run holds the lock")) {
            final int[] uninit = {-1000}, tid = {-1};
            final java.util.concurrent.CountDownLatch named = new java.util.concurrent.CountDownLatch(1);
            long mark = LibraryLog.mark();
            Thread ending = new Thread(() -> {
                tid[0] = LibraryLog.threadId();
                named.countDown();
                uninit[0] = g.native_EngineUninit();
            });
            ending.start();
            named.await(LIMIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS);
            c.that(LibraryLog.awaitWait(mark, tid[0], LIMIT_MS), "g's uninit waits behind its run");
            c.equal(held_warning, g.native_GetBurstWarning(), "g's warning while its uninit waits");
            next.release();
            ending.join(LIMIT_MS);
            stopped.join(LIMIT_MS);
            c.that(!ending.isAlive() && !stopped.isAlive(), "uninit and the stopped run end");
            c.equal(CANCELLED, stopped.result, "g's run stopped by its uninit");
            c.equal(0, uninit[0], "uninit of the second object for the warning");
            c.equal(0, g.native_GetBurstWarning(), "g's warning after its uninit");
        } else {
            next.release();
            stopped.join();
            c.equal(0, g.native_EngineUninit(), "uninit of the second object for the warning");
        }
    }

    /** A second object has its own engine and results: nothing it does changes what the first one reads. */
    static void secondObject() {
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
        int r = second.native_Process(reversed, gb, gr, gi);
        c.that(r == 0 || r == TarvexFotrel.NO_FACE_IN_REF, "the second object runs its own burst (" + r + ")");
        byte[] secondJpg = second.native_GetResultJPGData();
        c.that(secondJpg != null && !Arrays.equals(firstJpg, secondJpg), "the second object holds its own result");
        c.that(Arrays.equals(firstJpg, f.native_GetResultJPGData()), "the first result survives the second's run");
        c.equal(0, f.native_GetResultBitmap(0, candidates - 1, bmp), "the first object's picks after the second's run");
        second.native_CancelProcessAnsyc();
        c.equal(0, second.native_EngineUninit(), "uninit of the second object");
        c.that(Arrays.equals(firstJpg, f.native_GetResultJPGData()), "the first result survives the second's uninit");
        c.that(second.native_GetResultJPGData() == null, "the second object has nothing after its uninit");
    }

    static void reinit() {
        // Uninit and init again: results are gone, the engine comes back.
        c.equal(0, f.native_EngineUninit(), "uninit");
        c.equal(NO_RESULT, f.native_GetFaceDatas(0, thumbs), "face data after uninit");
        c.that(f.native_GetResultJPGData() == null, "no JPEG after uninit");
        c.equal(0, f.native_EngineInit(), "init again");
        c.equal(0, f.native_EngineInit(), "init twice");
        c.equal(BAD_ARGUMENT, process(six, bmp, rects, idx), "six JPEGs after re-init");
        c.equal(0, f.native_EngineUninit(), "uninit at the end");
        c.equal(0, f.native_EngineUninit(), "uninit twice");
    }

    /** What is sent to an object while f runs a burst. */
    enum Send { CANCEL, UNINIT }

    static final int[] STOPPED = {CANCELLED}, RAN = {0};
    /** The most any one step of the cancels waits for a state (a bound, not a time the test needs). */
    static final long LIMIT_MS = 120000;

    /**
     * The cancels, one row each: while f runs the burst on one thread, a
     * second process call may wait for the lock on another (on f itself, or
     * on g, a second initialised object), and the target gets a cancel or an
     * uninit from a third. Nothing goes by time: f's run is held in its
     * list's get() of the last frame (so it holds the lock and is running
     * when the cancel comes: the cancel lands in the engine), the waiting
     * call is waiting once the library has logged its wait, and an uninit
     * has sent its cancel once it waits for the lock behind the run; only
     * then is the run let go. Columns: what, whether the target is sent
     * its cancel during the run (false: once f's run has returned), whose
     * call waits (null: none), target, what is sent, the codes f's run may
     * answer, those of the waiting call.
     */
    static void cancels() throws Exception {
        TarvexFotrel g = new TarvexFotrel();
        c.equal(0, g.native_EngineInit(), "init of a second object for the cancels");
        c.that(LibraryLog.file() != null, "the cancels need the library's log (TARVEX_LOG_FILE)");
        Object[][] table = {
            {"a cancel early in a run", true, null, "f", Send.CANCEL, STOPPED, null},
            {"a cancel after the run", false, null, "f", Send.CANCEL, RAN, null},
            {"uninit during a run", true, null, "f", Send.UNINIT, STOPPED, null},
            {"a cancel of another object during a run", true, null, "g", Send.CANCEL, RAN, null},
            {"uninit of another object during a run", true, null, "g", Send.UNINIT, RAN, null},
            {"a cancel of another object's call that waits", true, "g", "g", Send.CANCEL, RAN, STOPPED},
            {"uninit of another object whose call waits", true, "g", "g", Send.UNINIT, RAN, STOPPED},
            {"a cancel of a run and of its object's call behind it", true, "f", "f", Send.CANCEL, STOPPED, STOPPED},
        };
        for (Object[] row : table) {
            String what = (String) row[0];
            // Under the sanitizers the rows where a cancel can free or stop
            // something in use: not the cancel after the run nor the cancel
            // of another object that runs nothing (each a whole run that
            // frees nothing early; two runs of the dozen this test makes).
            if (sanitized && (what.equals("a cancel after the run")
                    || what.equals("a cancel of another object during a run"))) continue;
            TarvexFotrel queued = row[2] == null ? null : row[2].equals("f") ? f : g;
            TarvexFotrel target = row[3].equals("f") ? f : g;
            boolean during = (Boolean) row[1];
            HeldBurst held = during ? new HeldBurst(good, good.size() - 1, LIMIT_MS) : null;
            Call run = new Call(f, during ? held : good), behind = queued == null ? null : new Call(queued, good);
            // What f holds before the row: a call stopped before the burst
            // was decoded may leave it, and nothing else.
            final byte[] before = f.native_GetResultJPGData();
            run.start();
            if (!during) {
                run.join();
            } else if (!c.that(held.awaitReached(), what + ": the run reached its last frame")) {
                held.release();
                run.join();
                continue;
            }
            if (behind != null) {
                long mark = LibraryLog.mark();
                behind.start();
                c.that(behind.awaitWaiting(mark), what + ": the second call waits for the lock");
            }
            long sent = System.nanoTime();
            final int[] uninit = {-1000};
            Thread uninitThread = null;
            if (row[4] == Send.CANCEL) {
                target.native_CancelProcessAnsyc();
            } else {
                // Uninit cancels, then waits for its turn behind the held run.
                long mark = LibraryLog.mark();
                final int[] tid = {-1};
                final java.util.concurrent.CountDownLatch named = new java.util.concurrent.CountDownLatch(1);
                uninitThread = start(() -> {
                    tid[0] = LibraryLog.threadId();
                    named.countDown();
                    uninit[0] = target.native_EngineUninit();
                });
                if (during) {
                    named.await(LIMIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS);
                    c.that(LibraryLog.awaitWait(mark, tid[0], LIMIT_MS), what + ": uninit waits behind the run");
                }
            }
            if (behind != null && row[6] == STOPPED) {
                // A waiting call that is cancelled returns at once, while the run ahead of it is still held.
                behind.join(LIMIT_MS);
                c.that(!behind.isAlive(), what + ": the waiting call returned while the run was still held");
            }
            if (held != null) held.release();
            run.join();
            if (held != null) c.that(held.heldUntilReleased(), what + ": the run was held until let go");
            if (behind != null) behind.join();
            if (uninitThread != null) {
                uninitThread.join();
                c.equal(0, uninit[0], what + ": uninit");
            }
            System.out.println(what + ": " + run.result + (behind == null ? "" : ", waiting call " + behind.result));
            run.check(what, (int[]) row[5], sent, before);
            if (behind != null) behind.check(what + ", the waiting call", (int[]) row[6], sent, before);
            if (row[4] == Send.UNINIT) c.equal(0, target.native_EngineInit(), what + ": init again");
        }
        c.equal(0, g.native_EngineUninit(), "uninit of the second object after the cancels");
    }

    /** One process call on a thread of its own, with its own bitmap and lists. */
    static final class Call extends Thread {
        final TarvexFotrel on;
        final ArrayList<byte[]> frames;
        final Bitmap bitmap = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        final ArrayList<Rect> rects = new ArrayList<>();
        final ArrayList<Integer> indices = new ArrayList<>();
        volatile int result = -1000;
        volatile long ended;
        volatile int tid = -1;
        final java.util.concurrent.CountDownLatch named = new java.util.concurrent.CountDownLatch(1);

        Call(TarvexFotrel on, ArrayList<byte[]> frames) {
            this.on = on;
            this.frames = frames;
        }

        @Override
        public void run() {
            tid = LibraryLog.threadId();
            named.countDown();
            result = on.native_Process(frames, bitmap, rects, indices);
            ended = System.nanoTime();
        }

        /** Whether this call, started after mark, logged its wait for the lock. */
        boolean awaitWaiting(long mark) throws InterruptedException {
            return named.await(LIMIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS)
                    && LibraryLog.awaitWait(mark, tid, LIMIT_MS);
        }

        /**
         * The answer is one of want; a stopped run was stopped by this cancel
         * and holds nothing of its own: no result, or, when the cancel came
         * while the frames were still being decoded or before the call got
         * the lock, the very result held before (before; null: none).
         */
        void check(String what, int[] want, long sent, byte[] before) {
            boolean ok = false;
            for (int w : want) ok |= result == w;
            c.that(ok, what + ": answered " + result + ", expected one of " + Arrays.toString(want));
            if (result == CANCELLED) {
                c.that(ended >= sent, what + ": stopped by its own cancel, not an earlier one");
                c.that(rects.isEmpty() && indices.isEmpty(), what + ": a cancelled call reports no face");
                if (on == f) {
                    final int held = f.native_GetResultBitmap(0, 0, bitmap);
                    final byte[] jpg = f.native_GetResultJPGData();
                    final boolean none = held == NO_RESULT && jpg == null;
                    final boolean kept = held == 0 && before != null && Arrays.equals(before, jpg);
                    c.that(none || kept, what + ": after a cancel no result or the one held before, got "
                            + held + (jpg == null ? ", no JPEG" : Arrays.equals(before, jpg)
                            ? ", the JPEG held before" : ", another JPEG"));
                }
            } else if (result == 0) {
                c.equal(faces, rects.size(), what + ": a run the cancel did not stop reports its faces");
            }
            c.equal(0, bitmap.getLockCount(), what + ": bitmap unlocked");
        }
    }

    /**
     * Runs back to back on one thread against two readers that call again
     * as soon as they return, long enough to catch a reader that does not
     * take the lock: every read comes between two runs and gives the very
     * bytes of the burst's result, and each waiting reader is served after
     * the run in progress, so the reads keep pace with the runs.
     */
    static void stress() throws Exception {
        // What the last run of threads() left: the burst's result.
        final byte[] wantJpg = f.native_GetResultJPGData();
        c.that(wantJpg != null, "stress: a result to read");
        final ArrayList<byte[]> wantThumbs = new ArrayList<>();
        c.equal(0, f.native_GetFaceDatas(0, wantThumbs), "stress: thumbnails of the first run");
        final java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        final int[] runs = new int[2], jpgReads = new int[2], thumbReads = new int[2];
        Thread runner = start(() -> {
            Bitmap b = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
            ArrayList<Rect> r = new ArrayList<>();
            ArrayList<Integer> i = new ArrayList<>();
            for (int k = 0; k < stressRuns; k++) runs[process(good, b, r, i) == 0 ? 0 : 1]++;
            done.set(true);
        });
        Thread jpgReader = start(() -> {
            while (!done.get()) jpgReads[Arrays.equals(wantJpg, f.native_GetResultJPGData()) ? 0 : 1]++;
        });
        Thread thumbReader = start(() -> {
            ArrayList<byte[]> th = new ArrayList<>();
            while (!done.get()) {
                th.clear();
                boolean same = f.native_GetFaceDatas(0, th) == 0 && th.size() == wantThumbs.size();
                for (int k = 0; same && k < th.size(); k++) same = Arrays.equals(th.get(k), wantThumbs.get(k));
                thumbReads[same ? 0 : 1]++;
            }
        });
        runner.join();
        jpgReader.join();
        thumbReader.join();
        int n = runs[0] + runs[1];
        System.out.println("stress: " + n + " runs, " + (jpgReads[0] + jpgReads[1]) + " JPEG reads, "
                + (thumbReads[0] + thumbReads[1]) + " thumbnail reads");
        c.that(runs[1] == 0, "stress: " + runs[0] + " runs gave 0, " + runs[1] + " did not");
        c.that(jpgReads[1] == 0 && thumbReads[1] == 0, "stress: every read gave the burst's result ("
                + jpgReads[1] + " JPEG and " + thumbReads[1] + " thumbnail reads differed)");
        c.that(jpgReads[0] >= n - 1 && thumbReads[0] >= n - 1,
                "stress: waiting readers are served after the run in progress (" + jpgReads[0] + " and "
                + thumbReads[0] + " reads beside " + n + " runs)");
    }

    /**
     * Memory: objects kept until the engine of one cannot be had get 4;
     * objects dropped without uninit give theirs back once collected, so
     * any number of them can be made one after another.
     */
    static void memory() throws Exception {
        ArrayList<TarvexFotrel> kept = new ArrayList<>();
        int r = 0;
        while (r == 0 && kept.size() < 64) {
            TarvexFotrel o = new TarvexFotrel();
            r = o.native_EngineInit();
            if (r == 0) kept.add(o);
        }
        for (TarvexFotrel o : kept) o.native_EngineUninit();
        System.out.println("memory: " + kept.size() + " engines at once");
        c.equal(TarvexFotrel.ERR_NO_MEMORY, r, "init when no engine block can be had (after " + kept.size() + ")");
        int objects = 2 * kept.size() + 8, inits = 0, waits = 0;
        for (int k = 0; k < objects; k++) {
            TarvexFotrel o = new TarvexFotrel();
            r = o.native_EngineInit();
            // Until the collector and the releasing thread have given a block back (bounded).
            for (long until = System.nanoTime() + LIMIT_MS * 1000000L;
                    r == TarvexFotrel.ERR_NO_MEMORY && System.nanoTime() < until; waits++) {
                System.gc();
                Thread.sleep(50);
                r = o.native_EngineInit();
            }
            if (r == 0) inits++;
        }
        System.out.println("memory: " + objects + " objects dropped, " + waits + " waits for the collector");
        c.equal(objects, inits, "objects dropped without uninit give their memory back");
    }

    /** The start of a PNG file: a picture the JPEG decoder cannot read. */
    /** A result code as the tables of codes write it: decimal below 0x1000, else hex. */
    static String code(int r) {
        return r >= 0x1000 ? "0x" + Integer.toHexString(r).toUpperCase() : Integer.toString(r);
    }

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
     * Two threads on one object: two runs, and a list whose get() calls
     * back into the library
     * (the readers, uninit and the cancels of single calls have concerns of
     * their own). The library serialises them: each call gets a code of its
     * own, nothing crashes, and the object works afterwards.
     */
    static void threads() throws Exception {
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
        c.that(sameRects(rects, ra) && idx.equals(ia), "same rectangles and candidates as the first run");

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
