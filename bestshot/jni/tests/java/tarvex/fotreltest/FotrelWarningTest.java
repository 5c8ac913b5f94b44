package tarvex.fotreltest;

import android.graphics.Bitmap;
import android.graphics.Rect;
import com.tarvex.fotrel.TarvexFotrel;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import tarvex.testkit.Check;

/**
 * Each object holds the warning of its own last burst:
 * FotrelWarningTest DIR1 WARNING1 DIR2 WARNING2, two bursts (f1.jpg ..
 * f5.jpg) whose runs the engine answers with different warnings (0 for
 * none). Two objects run one burst each on two threads at once; the
 * library serves them one after the other, in either order. Once both
 * have returned, each object reads the warning of its own burst whichever
 * ran last, and reads it again after the other object's uninit.
 */
public final class FotrelWarningTest {
    static final Check c = new Check();

    static ArrayList<byte[]> burst(File dir) throws Exception {
        ArrayList<byte[]> l = new ArrayList<>();
        for (int k = 1; k <= 5; k++) l.add(Files.readAllBytes(new File(dir, "f" + k + ".jpg").toPath()));
        return l;
    }

    static final class Run extends Thread {
        final TarvexFotrel on = new TarvexFotrel();
        final ArrayList<byte[]> frames;
        final Bitmap bitmap = Bitmap.createBitmap(160, 120, Bitmap.Config.RGB_565);
        final ArrayList<Rect> rects = new ArrayList<>();
        final ArrayList<Integer> indices = new ArrayList<>();
        final java.util.concurrent.CountDownLatch go;
        volatile int result = -1000;

        Run(ArrayList<byte[]> frames, java.util.concurrent.CountDownLatch go) {
            this.frames = frames;
            this.go = go;
        }

        @Override
        public void run() {
            try {
                go.await();
            } catch (InterruptedException e) {
                return;
            }
            result = on.native_Process(frames, bitmap, rects, indices);
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            System.err.println("usage: FotrelWarningTest DIR1 WARNING1 DIR2 WARNING2");
            System.exit(2);
        }
        int[] want = {Integer.parseInt(args[1]), Integer.parseInt(args[3])};
        c.that(want[0] != want[1], "the two bursts are told apart by their warnings");
        java.util.concurrent.CountDownLatch go = new java.util.concurrent.CountDownLatch(1);
        Run[] runs = {new Run(burst(new File(args[0])), go), new Run(burst(new File(args[2])), go)};
        for (Run r : runs) {
            c.equal(0, r.on.native_EngineInit(), "init");
            c.equal(0, r.on.native_GetBurstWarning(), "no warning before a run");
            r.start();
        }
        go.countDown();
        for (Run r : runs) r.join();
        for (int k = 0; k < 2; k++) {
            c.equal(0, runs[k].result, "object " + k + ": native_Process answers 0 for its burst");
            c.equal(want[k], runs[k].on.native_GetBurstWarning(), "object " + k + ": the warning of its own burst");
        }
        c.equal(0, runs[1].on.native_EngineUninit(), "uninit of object 1");
        c.equal(0, runs[1].on.native_GetBurstWarning(), "object 1 holds no warning after its uninit");
        c.equal(want[0], runs[0].on.native_GetBurstWarning(), "object 0 keeps its warning after object 1's uninit");
        c.equal(0, runs[0].on.native_EngineUninit(), "uninit of object 0");
        c.finish();
    }
}
