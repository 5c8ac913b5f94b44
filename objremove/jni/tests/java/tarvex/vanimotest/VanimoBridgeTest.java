package tarvex.vanimotest;

import android.graphics.Bitmap;
import android.graphics.Point;
import android.graphics.Rect;
import com.tarvex.vanimo.TarvexVanimo;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import tarvex.testkit.Background;
import tarvex.testkit.Check;
import tarvex.testkit.HeldBurst;
import tarvex.testkit.LibraryLog;

/**
 * The object-removal library through the JVM as a camera app drives it: natives out of order, bad
 * arguments, a refused burst that keeps the previous result, automatic and manual runs with taps and
 * the preview tint, cancels from another thread.
 *
 * <p>Usage: VanimoBridgeTest FIXTURES OUT. FIXTURES holds burst/f1.jpg .. f5.jpg (one size), and
 * may hold threads/f1.jpg .. f5.jpg (the same scene, smaller, for runs whose picture is not judged),
 * damaged.jpg, other-size.jpg, odd.jpg (an odd width and height), small.jpg (24 x 24) and frame.png; OUT receives auto.jpg, manual-initial.jpg, manual-removed.jpg,
 * manual-restored.jpg and taps.txt ("bitmap W H", "removed L T R B" in bitmap pixels) for the
 * host-side checks.
 */
public final class VanimoBridgeTest {
    static final int BW = 480, BH = 480;  // preview: square, so a 4:3 picture has bands above and below

    /** A frame's bytes up to the middle of its scan data (after the first SOS segment). */
    static byte[] cutInScan(byte[] jpg) {
        for (int i = 2; i + 3 < jpg.length; i++)
            if ((jpg[i] & 0xFF) == 0xFF && (jpg[i + 1] & 0xFF) == 0xDA) {
                int scan = i + 2 + (((jpg[i + 2] & 0xFF) << 8) | (jpg[i + 3] & 0xFF));
                return Arrays.copyOf(jpg, scan + (jpg.length - scan) / 2);
            }
        throw new IllegalArgumentException("no scan");
    }

    static byte[] read(File f) throws IOException {
        return Files.readAllBytes(f.toPath());
    }

    static void write(File f, byte[] b) throws IOException {
        try (FileOutputStream o = new FileOutputStream(f)) {
            o.write(b);
        }
    }

    static ArrayList<byte[]> list(byte[]... items) {
        return new ArrayList<>(Arrays.asList(items));
    }

    /**
     * A pixel of the object in rect r as the preview shows it (all five blue bits set by the tint),
     * nearest the rect's centre: a tap hits an object by its own pixels, and its rect may reach over
     * background. Null when none.
     */
    static Point onObject(Bitmap b, Rect r) {
        int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        Point best = null;
        long bestD = Long.MAX_VALUE;
        for (int y = Math.max(r.top, 0); y < Math.min(r.bottom, b.getHeight()); y++)
            for (int x = Math.max(r.left, 0); x < Math.min(r.right, b.getWidth()); x++) {
                if ((b.getPixel565(x, y) & 0x1F) != 0x1F) continue;
                long d = (long) (x - cx) * (x - cx) + (long) (y - cy) * (y - cy);
                if (d < bestD) {
                    bestD = d;
                    best = new Point(x, y);
                }
            }
        return best;
    }

    /** Fraction of the rect's pixels whose five blue bits are all set, and whose blue bit 4 is set. */
    static double[] tint(Bitmap b, Rect r) {
        int all = 0, bit4 = 0, n = 0;
        for (int y = Math.max(r.top, 0); y < Math.min(r.bottom, b.getHeight()); y++)
            for (int x = Math.max(r.left, 0); x < Math.min(r.right, b.getWidth()); x++) {
                int v = b.getPixel565(x, y);
                if ((v & 31) == 31) all++;
                if ((v & 16) != 0) bit4++;
                n++;
            }
        return new double[] {n == 0 ? 0 : (double) all / n, n == 0 ? 0 : (double) bit4 / n};
    }

    static boolean rowsZero(Bitmap b, int from, int to) {
        for (int y = from; y < to; y++)
            for (int x = 0; x < b.getWidth(); x++)
                if (b.getPixel565(x, y) != 0) return false;
        return true;
    }

    static Thread start(Runnable r) {
        return Background.start(r);
    }

    /**
     * Two threads on the library, for every pair an app makes: two automatic runs, a run against
     * uninit, a manual run with taps against automatic runs, runs with cancels from a third thread,
     * and a list whose get() calls back into the library. The calls are serialised: each gets a code,
     * nothing crashes, and the library works afterwards.
     */
    static void threads(final ArrayList<byte[]> burst, final Bitmap bmp)
            throws Exception {
        final int[] res = new int[2];
        final int removed = TarvexVanimo.STATUS_OBJECTS_REMOVED;
        Thread a = start(() -> res[0] = TarvexVanimo.native_AutoProcess(burst));
        Thread b = start(() -> res[1] = TarvexVanimo.native_AutoProcess(burst));
        a.join();
        b.join();
        c.that(res[0] == removed && res[1] == removed, "two automatic runs at once: " + res[0] + ", " + res[1]);
        byte[] auto = TarvexVanimo.native_Apply();
        c.that(auto != null, "a result after two runs at once");

        // A manual run and taps on one thread, automatic runs on another.
        final ArrayList<Object> rects = new ArrayList<>();
        final ArrayList<Integer> taps = new ArrayList<>();
        a = start(() -> {
            res[0] = TarvexVanimo.native_ManualProcess(burst, bmp, rects);
            for (int i = 0; i < 6; i++)
                taps.add(TarvexVanimo.native_ManualRemoveObject(bmp, new Point(BW / 2 + 7 * i, BH / 2)));
        });
        b = start(() -> {
            for (int i = 0; i < 2; i++) res[1] = TarvexVanimo.native_AutoProcess(burst);
        });
        a.join();
        b.join();
        c.that(res[0] == 0 && res[1] == removed, "a manual run beside automatic runs: " + res[0] + ", " + res[1]);
        c.that(rects.size() > 0, "the manual run beside them offers objects (" + rects.size() + ")");
        boolean tapsOk = true;
        for (int t : taps)
            tapsOk &= t == TarvexVanimo.TAP_NO_OBJECT || t == TarvexVanimo.TAP_REMOVED || t == TarvexVanimo.TAP_RESTORED
                    || t == TarvexVanimo.ERR_STATE;
        c.that(tapsOk, "taps beside automatic runs: an object code, or 5 once an automatic run replaced the manual one " + taps);
        c.equal(0, bmp.getLockCount(), "lock balanced after the taps");

        // Two runs and a third thread that cancels until both have ended.
        a = start(() -> res[0] = TarvexVanimo.native_AutoProcess(burst));
        b = start(() -> res[1] = TarvexVanimo.native_AutoProcess(burst));
        Background canceller = Background.repeat(TarvexVanimo::native_CancelProcessAnsyc, 100);
        a.join();
        b.join();
        canceller.stopAndJoin();
        c.that((res[0] == removed || res[0] == TarvexVanimo.CANCELLED) && (res[1] == removed || res[1] == TarvexVanimo.CANCELLED),
                "two runs with cancels from a third thread: " + res[0] + ", " + res[1]);
        c.equal(removed, TarvexVanimo.native_AutoProcess(burst), "a run after the cancels");

        // A run and a second one waiting for it: one cancel stops both, the waiting one at once
        // (while the run is still held in its list); a run called after the cancel is not stopped
        // by it. The run is held in its get() of the last frame, the second call is waiting once
        // the library has logged its wait.
        final long[] ended = new long[2];
        final int[] tid = {-1, -1};
        final HeldBurst held = new HeldBurst(burst, burst.size() - 1, LIMIT_MS);
        a = start(() -> {
            res[0] = TarvexVanimo.native_AutoProcess(held);
            ended[0] = System.nanoTime();
        });
        c.that(held.awaitReached(), "the run to cancel reached its last frame");
        long mark = LibraryLog.mark();
        final CountDownLatch named = new CountDownLatch(1);
        b = start(() -> {
            tid[1] = LibraryLog.threadId();
            named.countDown();
            res[1] = TarvexVanimo.native_AutoProcess(burst);
            ended[1] = System.nanoTime();
        });
        named.await(LIMIT_MS, TimeUnit.MILLISECONDS);
        c.that(LibraryLog.awaitWait(mark, tid[1], LIMIT_MS), "the second run waits for the lock");
        long sent = System.nanoTime();
        TarvexVanimo.native_CancelProcessAnsyc();
        b.join(LIMIT_MS);
        c.that(!b.isAlive(), "the waiting run returned while the run ahead was still held");
        held.release();
        a.join();
        b.join();
        c.that(held.heldUntilReleased(), "the run to cancel was held until let go");
        c.that(res[0] == TarvexVanimo.CANCELLED && res[1] == TarvexVanimo.CANCELLED && ended[0] >= sent && ended[1] >= sent,
                "a cancel stops the run and the run waiting for it: " + res[0] + ", " + res[1]);
        c.equal(removed, TarvexVanimo.native_AutoProcess(burst), "a run after that cancel");

        // Runs back to back against a reader that calls again as soon as it returns: each read
        // waits for the run in progress only, and gives the burst's result.
        final byte[] want = TarvexVanimo.native_Apply();
        final java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        final int[] reads = new int[2];
        a = start(() -> {
            for (int i = 0; i < 4; i++) res[0] = TarvexVanimo.native_AutoProcess(burst);
            done.set(true);
        });
        b = start(() -> {
            while (!done.get()) reads[Arrays.equals(want, TarvexVanimo.native_Apply()) ? 0 : 1]++;
        });
        a.join();
        b.join();
        c.that(res[0] == removed && reads[1] == 0 && reads[0] >= 3,
                "a reader beside 4 runs back to back: " + reads[0] + " reads gave the result, " + reads[1] + " did not");

        // A list whose get() calls the library on the same thread: refused with 6, the run goes on.
        final int[] inner = new int[2];
        ArrayList<byte[]> calling = new ArrayList<byte[]>(burst) {
            @Override
            public byte[] get(int i) {
                if (i == 2) {
                    inner[0] = TarvexVanimo.native_EngineUninit();
                    inner[1] = TarvexVanimo.native_AutoProcess(burst);
                }
                return super.get(i);
            }
        };
        c.equal(removed, TarvexVanimo.native_AutoProcess(calling), "a run whose list calls back into the library");
        c.equal(TarvexVanimo.ERR_BUSY, inner[0], "uninit from inside a run");
        c.equal(TarvexVanimo.ERR_BUSY, inner[1], "a run from inside a run");

        // Uninit while a run works: the run stops, uninit waits for it. The run is held in its list
        // until uninit, on a thread of its own, has logged its wait behind it (its cancel sent).
        final HeldBurst heldForUninit = new HeldBurst(burst, burst.size() - 1, LIMIT_MS);
        a = start(() -> res[0] = TarvexVanimo.native_AutoProcess(heldForUninit));
        c.that(heldForUninit.awaitReached(), "the run under uninit reached its last frame");
        mark = LibraryLog.mark();
        final CountDownLatch uninitNamed = new CountDownLatch(1);
        final int[] un = {-1000};
        b = start(() -> {
            tid[0] = LibraryLog.threadId();
            uninitNamed.countDown();
            un[0] = TarvexVanimo.native_EngineUninit();
        });
        uninitNamed.await(LIMIT_MS, TimeUnit.MILLISECONDS);
        c.that(LibraryLog.awaitWait(mark, tid[0], LIMIT_MS), "uninit waits behind the run");
        heldForUninit.release();
        a.join();
        b.join();
        c.that(heldForUninit.heldUntilReleased(), "the run under uninit was held until let go");
        c.equal(0, un[0], "uninit during a run");
        c.equal(TarvexVanimo.CANCELLED, res[0], "the run under uninit is stopped");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_AutoProcess(burst), "a run after that uninit");
        c.that(TarvexVanimo.native_Apply() == null, "no result after that uninit");
        c.equal(0, TarvexVanimo.native_EngineInit(640, 480), "init after that uninit");
    }

    static Check c;
    /** The most any one step of the cancels waits for a state (a bound, not a time the test needs). */
    static final long LIMIT_MS = 120000;

    public static void main(String[] args) throws Exception {
        File fix = new File(args[0]), out = new File(args[1]);
        byte[][] f = new byte[5][];
        for (int i = 0; i < 5; i++) f[i] = read(new File(fix, "burst/f" + (i + 1) + ".jpg"));
        byte[] damaged = read(new File(fix, "damaged.jpg"));
        byte[] otherSize = read(new File(fix, "other-size.jpg"));
        byte[] odd = read(new File(fix, "odd.jpg"));
        byte[] small = read(new File(fix, "small.jpg"));
        byte[] png = read(new File(fix, "frame.png"));
        ArrayList<byte[]> burst = list(f);
        // The cancels, the run that shows the engine works again after a
        // cancel, the list that refuses the objects and the threads' runs
        // take the burst given for them when there is one (FIXTURES/threads:
        // the same scene smaller; each still asked for objects removed or
        // offered); the results judged on the host or compared with an
        // earlier one and the preview compared across runs take the burst
        // itself.
        ArrayList<byte[]> lesser = burst;
        if (new File(fix, "threads").isDirectory()) {
            byte[][] g = new byte[5][];
            for (int i = 0; i < 5; i++) g[i] = read(new File(fix, "threads/f" + (i + 1) + ".jpg"));
            lesser = list(g);
        }
        c = new Check();
        Bitmap bmp = Bitmap.createBitmap(BW, BH, Bitmap.Config.RGB_565);
        Bitmap argb = Bitmap.createBitmap(BW, BH, Bitmap.Config.ARGB_8888);
        ArrayList<Object> rects = new ArrayList<>();
        Point centre = new Point(BW / 2, BH / 2);

        // No engine yet: every native refuses or gives nothing.
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_AutoProcess(burst), "auto before init");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_ManualProcess(burst, bmp, rects), "manual before init");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_ManualRemoveObject(bmp, centre), "tap before init");
        c.that(TarvexVanimo.native_Apply() == null, "apply before init gives null");
        c.equal(0, TarvexVanimo.native_EngineUninit(), "uninit without init");

        // Sizes: zero, negative, and a block beyond 32 bits.
        int[][] sizes = {{0, 480}, {640, 0}, {-640, 480}, {0, 0}};
        for (int[] s : sizes) {
            c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_EngineInit(s[0], s[1]), "init " + s[0] + "x" + s[1]);
            c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_AutoProcess(burst), "no engine after init " + s[0] + "x" + s[1]);
        }
        c.equal(TarvexVanimo.ERR_NO_MEMORY, TarvexVanimo.native_EngineInit(100000, 100000), "block beyond 2 GiB");
        c.equal(TarvexVanimo.ERR_NO_MEMORY, TarvexVanimo.native_EngineInit(Integer.MAX_VALUE, Integer.MAX_VALUE),
                "sides of 2^31 - 1");
        c.equal(TarvexVanimo.ERR_NO_MEMORY, TarvexVanimo.native_EngineInit(Integer.MAX_VALUE, 2), "a side of 2^31 - 1");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_AutoProcess(burst), "no engine after a refused block");

        c.equal(0, TarvexVanimo.native_EngineInit(640, 480), "init");
        c.that(TarvexVanimo.native_Apply() == null, "apply before any process gives null");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_ManualRemoveObject(bmp, centre), "tap before manual mode");

        // Lists the bridge refuses before the engine runs.
        ArrayList<byte[]> six = list(f);
        six.add(f[0]);
        ArrayList<byte[]> withNull = list(f);
        withNull.set(2, null);
        @SuppressWarnings({"rawtypes", "unchecked"})
        ArrayList<byte[]> withString = (ArrayList) new ArrayList<Object>(Arrays.asList(f[0], f[1], "f3", f[3], f[4]));
        ArrayList<byte[]> withDamaged = list(f);
        withDamaged.set(3, damaged);
        ArrayList<byte[]> withEmpty = list(f);
        withEmpty.set(1, new byte[0]);
        ArrayList<byte[]> withOtherSize = list(f);
        withOtherSize.set(4, otherSize);
        // The frame decodes, but its scan data stops halfway.
        ArrayList<byte[]> withCut = list(f);
        withCut.set(2, cutInScan(f[2]));
        ArrayList<byte[]> withPng = list(f);
        withPng.set(1, png);
        ArrayList<byte[]> smalls = list(small, small, small, small, small);
        // Each refusal logs a warning for the frame that caused it, if one
        // did, and one for the burst, with the code as the tables of codes
        // write it (2, 0x1006).
        String p2 = "burst refused \\(2\\)", pRead = "burst refused \\(0x1006\\)";
        Object[][] refused = {
            {"null list", null, TarvexVanimo.ERR_PARAM, new String[] {p2}},
            {"no JPEG", new ArrayList<byte[]>(), TarvexVanimo.ERR_PARAM, new String[] {"0 JPEGs, not 5", p2}},
            {"4 JPEGs", list(f[0], f[1], f[2], f[3]), TarvexVanimo.ERR_PARAM, new String[] {"4 JPEGs, not 5", p2}},
            {"6 JPEGs", six, TarvexVanimo.ERR_PARAM, new String[] {"6 JPEGs, not 5", p2}},
            {"a null element", withNull, TarvexVanimo.ERR_PARAM, new String[] {"JPEG 2 is not a byte\\[\\] \\(2\\)", p2}},
            {"an element not a byte[]", withString, TarvexVanimo.ERR_PARAM,
             new String[] {"JPEG 2 is not a byte\\[\\] \\(2\\)", p2}},
            {"a frame of another size", withOtherSize, TarvexVanimo.ERR_PARAM,
             new String[] {"JPEG 4 is \\d+x\\d+, JPEG 0 \\d+x\\d+ \\(2\\)", p2}},
            {"frames of an odd width and height", list(odd, odd, odd, odd, odd), TarvexVanimo.ERR_PARAM,
             new String[] {"JPEG 0 is \\d*[13579]x\\d*[13579]: frame sides must be even \\(2\\)", p2}},
            {"a frame cut inside its scan data", withCut, TarvexVanimo.ERR_READ,
             new String[] {"JPEG 2 ends before its last block \\(0x1006\\)", pRead}},
            {"a damaged JPEG", withDamaged, TarvexVanimo.ERR_READ,
             new String[] {"JPEG 3 is not a JPEG the decoder takes \\(0x1006\\)", pRead}},
            {"an empty byte[]", withEmpty, TarvexVanimo.ERR_READ, new String[] {"JPEG 1 has no bytes \\(0x1006\\)", pRead}},
            {"a PNG", withPng, TarvexVanimo.ERR_READ,
             new String[] {"JPEG 1 is not a JPEG the decoder takes \\(0x1006\\)", pRead}},
            {"frames too small to align", smalls, TarvexVanimo.ERR_PARAM,
             new String[] {"JPEG 0 is 24x24: too small for the engine to align \\(2\\)", p2}},
        };
        for (Object[] r : refused) {
            @SuppressWarnings("unchecked")
            ArrayList<byte[]> l = (ArrayList<byte[]>) r[1];
            long logMark = LibraryLog.mark();
            int got = TarvexVanimo.native_AutoProcess(l);
            String log = LibraryLog.since(logMark);
            int want = (Integer) r[2];
            c.equal(want, got, "auto with " + r[0]);
            c.that(LibraryLog.warnedExactly(logMark, "tarvex_vanimo", (String[]) r[3]),
                   "the log of auto with " + r[0] + ":\n" + log);
            c.that(TarvexVanimo.native_Apply() == null, "no result after " + r[0]);
        }

        // Automatic mode.
        int status = TarvexVanimo.native_AutoProcess(burst);
        c.equal(TarvexVanimo.STATUS_OBJECTS_REMOVED, status, "automatic status");
        byte[] auto = TarvexVanimo.native_Apply();
        c.that(auto != null && auto.length > 1000 && (auto[0] & 0xFF) == 0xFF && (auto[1] & 0xFF) == 0xD8,
               "apply gives a JPEG");
        if (auto != null) write(new File(out, "auto.jpg"), auto);
        // Every kind of refused burst later loses nothing: the result stays.
        Object[][] later = {
            {"a damaged JPEG", withDamaged, TarvexVanimo.ERR_READ},
            {"a frame cut inside its scan data", withCut, TarvexVanimo.ERR_READ},
            {"a PNG", withPng, TarvexVanimo.ERR_READ},
            {"4 JPEGs", list(f[0], f[1], f[2], f[3]), TarvexVanimo.ERR_PARAM},
            {"frames too small to align", smalls, TarvexVanimo.ERR_PARAM},
        };
        for (Object[] r : later) {
            @SuppressWarnings("unchecked")
            ArrayList<byte[]> l = (ArrayList<byte[]>) r[1];
            c.equal((Integer) r[2], TarvexVanimo.native_AutoProcess(l), "auto with " + r[0] + " after a run");
            c.that(Arrays.equals(auto, TarvexVanimo.native_Apply()), "the automatic result survives " + r[0]);
        }
        // A refused init keeps the engine and its result.
        int[][] refusedInits = {{0, 0, TarvexVanimo.ERR_PARAM}, {-640, 480, TarvexVanimo.ERR_PARAM},
            {640, 0, TarvexVanimo.ERR_PARAM}, {65536, 65536, TarvexVanimo.ERR_NO_MEMORY},
            {Integer.MAX_VALUE, 2, TarvexVanimo.ERR_NO_MEMORY}};
        for (int[] s : refusedInits) {
            c.equal(s[2], TarvexVanimo.native_EngineInit(s[0], s[1]), "init " + s[0] + "x" + s[1] + " after a run");
            c.that(Arrays.equals(auto, TarvexVanimo.native_Apply()), "the automatic result survives init " + s[0] + "x" + s[1]);
        }
        c.equal(TarvexVanimo.STATUS_OBJECTS_REMOVED, TarvexVanimo.native_AutoProcess(burst), "the engine runs after the refused inits");
        Bitmap thin = Bitmap.createBitmap(1, 1000, Bitmap.Config.RGB_565);
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(burst, thin, rects), "manual into a 1x1000 bitmap");
        c.that(Arrays.equals(auto, TarvexVanimo.native_Apply()), "the automatic result survives a bitmap too thin");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_ManualRemoveObject(bmp, centre), "tap after the automatic mode");

        // A cancel while nothing runs is dropped: the next run runs.
        TarvexVanimo.native_CancelProcessAnsyc();
        c.equal(TarvexVanimo.STATUS_OBJECTS_REMOVED, TarvexVanimo.native_AutoProcess(burst), "a run after a cancel while nothing ran");
        c.that(Arrays.equals(auto, TarvexVanimo.native_Apply()), "and its result");

        // Manual mode: bad calls first; the lock count must come back to 0.
        ArrayList<Object> none = null;
        c.equal(TarvexVanimo.ERR_NULL_BITMAP, TarvexVanimo.native_ManualProcess(burst, null, rects), "manual with null bitmap");
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(burst, argb, rects), "manual with ARGB bitmap");
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(burst, bmp, none), "manual with null rect list");
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(null, bmp, rects), "manual with null JPEG list");
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(list(f[0], f[1], f[2], f[3]), bmp, rects), "manual with 4 JPEGs");
        c.that(TarvexVanimo.native_ManualProcess(withDamaged, bmp, rects) != 0, "manual with a damaged JPEG");
        bmp.failGetInfo = true;
        c.that(TarvexVanimo.native_ManualProcess(burst, bmp, rects) < 0, "manual: getInfo failure passed on");
        bmp.failGetInfo = false;
        bmp.failLock = true;
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(burst, bmp, rects), "manual: lock failure");
        bmp.failLock = false;
        bmp.lockGivesNoPixels = true;
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(burst, bmp, rects), "manual: a lock without pixels");
        bmp.lockGivesNoPixels = false;
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualProcess(burst, new Object(), rects), "manual with an object not a bitmap");
        c.equal(0, bmp.getLockCount(), "lock balanced after refused manual calls");
        c.equal(0, rects.size(), "no rects from refused calls");
        c.that(rowsZero(bmp, 0, BH), "refused calls draw nothing");

        rects.add("a stale item");
        c.equal(0, TarvexVanimo.native_ManualProcess(burst, bmp, rects), "manual process");
        c.equal(0, bmp.getLockCount(), "lock balanced after the manual process");
        c.that(rects.size() > 0 && !rects.contains("a stale item"), "the manual mode offers objects (" + rects.size() + ")");
        int[] shown = new int[BW * BH];
        for (int y = 0; y < BH; y++)
            for (int x = 0; x < BW; x++) shown[y * BW + x] = bmp.getPixel565(x, y);
        byte[] initial = TarvexVanimo.native_Apply();
        c.that(initial != null, "apply in manual mode");
        // Refusals in manual mode keep the picture, the objects and the mode.
        Object[][] manualLater = {
            {"a 1x1 bitmap", burst, Bitmap.createBitmap(1, 1, Bitmap.Config.RGB_565), TarvexVanimo.ERR_PARAM},
            {"a 1x2 bitmap", burst, Bitmap.createBitmap(1, 2, Bitmap.Config.RGB_565), TarvexVanimo.ERR_PARAM},
            {"a 1x4000 bitmap", burst, Bitmap.createBitmap(1, 4000, Bitmap.Config.RGB_565), TarvexVanimo.ERR_PARAM},
            {"a 1x1000 bitmap", burst, thin, TarvexVanimo.ERR_PARAM},
            {"frames too small to align", smalls, bmp, TarvexVanimo.ERR_PARAM},
            {"a frame cut inside its scan data", withCut, bmp, TarvexVanimo.ERR_READ},
            {"4 JPEGs", list(f[0], f[1], f[2], f[3]), bmp, TarvexVanimo.ERR_PARAM},
            {"a PNG", withPng, bmp, TarvexVanimo.ERR_READ},
        };
        ArrayList<Object> kept = new ArrayList<>(rects);
        for (Object[] r : manualLater) {
            @SuppressWarnings("unchecked")
            ArrayList<byte[]> l = (ArrayList<byte[]>) r[1];
            c.equal((Integer) r[3], TarvexVanimo.native_ManualProcess(l, r[2], rects), "manual with " + r[0] + " after a run");
            c.that(Arrays.equals(initial, TarvexVanimo.native_Apply()), "the manual picture survives " + r[0]);
            c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualRemoveObject(bmp, new Point(-1, -1)),
                    "still in manual mode after " + r[0]);
            c.that(rects.equals(kept), "the objects stay after " + r[0]);
        }
        for (int[] s : refusedInits) {
            c.equal(s[2], TarvexVanimo.native_EngineInit(s[0], s[1]), "init " + s[0] + "x" + s[1] + " in manual mode");
            c.that(Arrays.equals(initial, TarvexVanimo.native_Apply()), "the manual picture survives init " + s[0] + "x" + s[1]);
            c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualRemoveObject(bmp, new Point(-1, -1)),
                    "still in manual mode after init " + s[0] + "x" + s[1]);
        }
        boolean same = true;
        for (int y = 0; y < BH; y++)
            for (int x = 0; x < BW; x++) same &= shown[y * BW + x] == bmp.getPixel565(x, y);
        c.that(same, "the preview stays after the refusals");
        if (initial != null) write(new File(out, "manual-initial.jpg"), initial);
        // A 4:3 picture in a square bitmap: bands of (480 - 360) / 2 = 60 rows stay untouched.
        c.that(rowsZero(bmp, 0, 56) && rowsZero(bmp, BH - 56, BH), "the bands above and below are not written");
        c.that(!rowsZero(bmp, 70, BH - 70), "the picture is drawn");
        Rect largest = null;
        boolean inside = true;
        for (Object o : rects) {
            Rect r = (Rect) o;
            inside &= r.left >= 0 && r.right <= BW && r.top >= 56 && r.bottom <= BH - 56 && r.left < r.right && r.top < r.bottom;
            if (largest == null || r.width() * r.height() > largest.width() * largest.height()) largest = r;
        }
        c.that(inside, "object rects lie on the shown picture: " + rects);

        // Taps that miss the picture.
        Object[][] misses = {
            {"in the band above", new Point(BW / 2, 10), TarvexVanimo.ERR_PARAM},
            {"in the band below", new Point(BW / 2, BH - 5), TarvexVanimo.ERR_PARAM},
            {"left of the bitmap", new Point(-3, BH / 2), TarvexVanimo.ERR_PARAM},
            {"right of the bitmap", new Point(BW, BH / 2), TarvexVanimo.ERR_PARAM},
            {"below the bitmap", new Point(BW / 2, BH + 40), TarvexVanimo.ERR_PARAM},
            {"the every-object point", new Point(-1, -1), TarvexVanimo.ERR_PARAM},
            {"a null point", null, TarvexVanimo.ERR_PARAM},
            {"not a Point", "240,240", TarvexVanimo.ERR_PARAM},
        };
        for (Object[] m : misses)
            c.equal((Integer) m[2], TarvexVanimo.native_ManualRemoveObject(bmp, m[1]), "tap " + m[0]);
        c.equal(TarvexVanimo.ERR_NULL_BITMAP, TarvexVanimo.native_ManualRemoveObject(null, centre), "tap with null bitmap");
        c.equal(TarvexVanimo.ERR_PARAM, TarvexVanimo.native_ManualRemoveObject(argb, centre), "tap with ARGB bitmap");
        c.equal(0, bmp.getLockCount(), "lock balanced after refused taps");

        if (largest != null) {
            double[] before = tint(bmp, largest);
            c.that(before[0] > 0.3, "objects present are tinted fully blue (" + before[0] + ")");
            Point p = onObject(bmp, largest);
            c.that(p != null, "the largest object shows in the preview");
            if (p == null) p = new Point((largest.left + largest.right) / 2, (largest.top + largest.bottom) / 2);
            c.equal(TarvexVanimo.TAP_REMOVED, TarvexVanimo.native_ManualRemoveObject(bmp, p), "tap on the largest object");
            double[] removed = tint(bmp, largest);
            c.that(removed[0] < before[0] / 2 && removed[1] > 0.3,
                   "a removed object keeps only blue bit 4 (" + removed[0] + ", " + removed[1] + ")");
            byte[] afterRemove = TarvexVanimo.native_Apply();
            c.that(afterRemove != null && !Arrays.equals(afterRemove, initial), "apply after the removal differs");
            if (afterRemove != null) write(new File(out, "manual-removed.jpg"), afterRemove);
            c.equal(TarvexVanimo.TAP_RESTORED, TarvexVanimo.native_ManualRemoveObject(bmp, p), "second tap restores");
            double[] restored = tint(bmp, largest);
            c.that(restored[0] > 0.3, "a restored object is tinted fully again (" + restored[0] + ")");
            byte[] afterRestore = TarvexVanimo.native_Apply();
            if (afterRestore != null) write(new File(out, "manual-restored.jpg"), afterRestore);
            try (PrintWriter w = new PrintWriter(new File(out, "taps.txt"))) {
                w.println("bitmap " + BW + " " + BH);
                w.println("removed " + largest.left + " " + largest.top + " " + largest.right + " " + largest.bottom);
            }
        }
        c.equal(0, bmp.getLockCount(), "lock balanced after taps");

        // A manual run whose objects cannot be handed over (the list refuses them): 4, and nothing
        // is held, drawn or listed.
        Bitmap untouched = Bitmap.createBitmap(BW, BH, Bitmap.Config.RGB_565);
        ArrayList<Object> refusing = new ArrayList<Object>() {
            @Override
            public boolean add(Object o) {
                throw new IllegalStateException("full");
            }
        };
        c.equal(TarvexVanimo.ERR_NO_MEMORY, TarvexVanimo.native_ManualProcess(lesser, untouched, refusing),
                "manual with a list that refuses the objects");
        c.that(rowsZero(untouched, 0, BH) && refusing.isEmpty() && untouched.getLockCount() == 0,
                "nothing drawn or listed by a manual run that failed");
        c.that(TarvexVanimo.native_Apply() == null, "no result after a manual run that failed");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_ManualRemoveObject(untouched, centre),
                "not in manual mode after a manual run that failed");

        // A cancel from another thread while a run works (held in its list's get() of the last
        // frame until the cancel is sent): that run reports 12, the next one runs.
        final HeldBurst heldBurst = new HeldBurst(lesser, lesser.size() - 1, LIMIT_MS);
        Thread canceller = start(() -> {
            try {
                if (heldBurst.awaitReached()) TarvexVanimo.native_CancelProcessAnsyc();
            } catch (InterruptedException e) {
                // released below
            }
            heldBurst.release();
        });
        int cancelled = TarvexVanimo.native_AutoProcess(heldBurst);
        canceller.join();
        c.that(heldBurst.heldUntilReleased(), "the run cancelled from another thread was held until let go");
        c.equal(TarvexVanimo.CANCELLED, cancelled, "cancel from another thread during a run");
        c.equal(TarvexVanimo.STATUS_OBJECTS_REMOVED, TarvexVanimo.native_AutoProcess(lesser), "a new run after the cancel");
        c.that(TarvexVanimo.native_Apply() != null, "and its result");

        // Padded rows: the same burst drawn into a bitmap whose rows are 40
        // bytes longer shows the same pixels, and the padding is not written.
        Bitmap padded = Bitmap.createPadded(BW, BH, Bitmap.Config.RGB_565, BW * 2 + 40);
        ArrayList<Object> prects = new ArrayList<>();
        c.equal(0, TarvexVanimo.native_ManualProcess(burst, padded, prects), "manual into padded rows");
        same = prects.size() == kept.size();
        for (int y = 0; y < BH; y++)
            for (int x = 0; x < BW; x++) same &= shown[y * BW + x] == padded.getPixel565(x, y);
        c.that(same, "padded rows show the same preview");
        byte[] raw = padded.copyPixelBytes();
        boolean padZero = true;
        for (int y = 0; y < BH; y++)
            for (int i = BW * 2; i < BW * 2 + 40; i++) padZero &= raw[y * (BW * 2 + 40) + i] == 0;
        c.that(padZero, "the padding is not written");
        Point tapAt = onObject(padded, (Rect) prects.get(0));
        if (tapAt != null) {
            int t = TarvexVanimo.native_ManualRemoveObject(padded, tapAt);
            c.equal(TarvexVanimo.TAP_REMOVED, t, "tap on an object in padded rows");
        }
        c.equal(0, padded.getLockCount(), "lock balanced with padded rows");

        threads(lesser, bmp);

        // A second init without uninit starts over.
        c.equal(0, TarvexVanimo.native_EngineInit(640, 480), "init again");
        c.that(TarvexVanimo.native_Apply() == null, "no result after init again");
        c.equal(0, TarvexVanimo.native_EngineUninit(), "uninit");
        c.equal(TarvexVanimo.ERR_STATE, TarvexVanimo.native_AutoProcess(burst), "auto after uninit");
        c.that(TarvexVanimo.native_Apply() == null, "apply after uninit");
        c.equal(0, TarvexVanimo.native_EngineUninit(), "uninit twice");
        c.finish();
    }
}
