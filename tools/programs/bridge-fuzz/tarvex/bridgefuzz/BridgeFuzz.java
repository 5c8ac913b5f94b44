package tarvex.bridgefuzz;

import android.graphics.Bitmap;
import android.graphics.Point;
import android.graphics.Rect;
import com.tarvex.fotrel.TarvexFotrel;
import com.tarvex.vanimo.TarvexVanimo;
import java.io.BufferedReader;
import java.io.File;
import java.io.FileReader;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Random;
import java.util.zip.CRC32;

/**
 * Drives every native of both libraries on each burst of a manifest (lines "ID KIND WANT CANCEL F1 .. F5",
 * written by bridgefuzz.py) and prints one line per call: "B ID LIB.NATIVE RESULT [COUNT]", where RESULT is
 * the code, "null", "jpeg:LENGTH:CRC" for a JPEG array or "bad:LENGTH" for an array that is not one. The
 * judging is left to bridgefuzz.py; this side only checks that bitmaps come back unlocked.
 *
 * <p>Usage: BridgeFuzz MANIFEST SEED
 */
public final class BridgeFuzz {
    static final int W = 224, H = 168;  // bridgefuzz.py's frame size
    static final int CYCLE = 25;  // uninit and init both engines every CYCLE bursts

    static String id;

    static void out(String what, Object result) {
        System.out.println("B " + id + " " + what + " " + result);
    }

    static String array(byte[] a) {
        if (a == null) return "null";
        if (a.length < 4 || (a[0] & 0xFF) != 0xFF || (a[1] & 0xFF) != 0xD8) return "bad:" + a.length;
        CRC32 c = new CRC32();
        c.update(a);
        return "jpeg:" + a.length + ":" + Long.toHexString(c.getValue());
    }

    static void unlocked(String what, Bitmap b) {
        if (b.getLockCount() != 0) out(what + ".lock", "bad:" + b.getLockCount());
    }

    static void fotrel(TarvexFotrel f, ArrayList<byte[]> burst, Bitmap bmp) {
        out("fotrel.before", array(f.native_GetResultJPGData()));
        ArrayList<Rect> rects = new ArrayList<>();
        ArrayList<Integer> picks = new ArrayList<>();
        int r = f.native_Process(burst, bmp, rects, picks);
        int faces = rects.size();
        out("fotrel.process", r + " " + faces + (picks.size() == faces ? "" : " bad:picks"));
        unlocked("fotrel.process", bmp);
        // Faces one beyond each end, and every face with candidates one beyond each end too.
        for (int face = -1; face <= Math.max(faces, 1); face++) {
            ArrayList<byte[]> thumbs = new ArrayList<>();
            int d = f.native_GetFaceDatas(face, thumbs);
            StringBuilder s = new StringBuilder(d + " " + thumbs.size());
            for (byte[] t : thumbs)
                if (array(t).startsWith("bad") || array(t).equals("null")) s.append(" bad:thumb");
            out("fotrel.facedatas", s);
            for (int c = -1; c <= thumbs.size(); c++) {
                out("fotrel.resultbitmap", f.native_GetResultBitmap(face, c, bmp));
                unlocked("fotrel.resultbitmap", bmp);
            }
        }
        out("fotrel.jpg", array(f.native_GetResultJPGData()));
    }

    static void vanimo(ArrayList<byte[]> burst, Bitmap bmp, Random rng) {
        out("vanimo.before", array(TarvexVanimo.native_Apply()));
        out("vanimo.auto", TarvexVanimo.native_AutoProcess(burst));
        out("vanimo.apply", array(TarvexVanimo.native_Apply()));
        ArrayList<Object> rects = new ArrayList<>();
        int r = TarvexVanimo.native_ManualProcess(burst, bmp, rects);
        out("vanimo.manual", r + " " + rects.size());
        unlocked("vanimo.manual", bmp);
        ArrayList<Point> taps = new ArrayList<>();
        for (int i = 0; i < rects.size() && i < 3; i++) {
            Rect q = (Rect) rects.get(i);
            taps.add(new Point((q.left + q.right) / 2, (q.top + q.bottom) / 2));
        }
        if (!taps.isEmpty()) taps.add(taps.get(0));  // the restoring tap
        taps.add(new Point(rng.nextInt(bmp.getWidth()), rng.nextInt(bmp.getHeight())));
        taps.add(new Point(-1, -1));
        taps.add(new Point(bmp.getWidth() * 3, -bmp.getHeight()));
        for (Point p : taps) {
            out("vanimo.tap", TarvexVanimo.native_ManualRemoveObject(bmp, p));
            unlocked("vanimo.tap", bmp);
        }
        out("vanimo.applymanual", array(TarvexVanimo.native_Apply()));
    }

    public static void main(String[] args) throws Exception {
        Random rng = new Random(Long.parseLong(args[1]));
        TarvexFotrel f = new TarvexFotrel();
        id = "-";
        out("fotrel.init", f.native_EngineInit());
        out("vanimo.init", TarvexVanimo.native_EngineInit(W, H));
        int n = 0;
        try (BufferedReader in = new BufferedReader(new FileReader(args[0]))) {
            for (String line; (line = in.readLine()) != null; ) {
                String[] w = line.trim().split(" ");
                if (w.length < 9) continue;
                id = w[0];
                ArrayList<byte[]> burst = new ArrayList<>();
                for (int k = 4; k < 9; k++) burst.add(Files.readAllBytes(new File(w[k]).toPath()));
                // Bitmaps of a few shapes: the letterbox of each side.
                int[][] shapes = {{160, 120}, {200, 80}, {90, 160}, {64, 64}};
                int[] s = shapes[n % shapes.length];
                Bitmap bmp = Bitmap.createBitmap(s[0], s[1], Bitmap.Config.RGB_565);
                if (w[3].equals("c")) {
                    f.native_CancelProcessAnsyc();
                    TarvexVanimo.native_CancelProcessAnsyc();
                }
                fotrel(f, burst, bmp);
                vanimo(burst, bmp, rng);
                if (++n % CYCLE == 0) {
                    out("fotrel.uninit", f.native_EngineUninit());
                    out("vanimo.uninit", TarvexVanimo.native_EngineUninit());
                    out("fotrel.init", f.native_EngineInit());
                    out("vanimo.init", TarvexVanimo.native_EngineInit(W, H));
                }
                System.out.flush();
            }
        }
        id = "-";
        out("fotrel.uninit", f.native_EngineUninit());
        out("vanimo.uninit", TarvexVanimo.native_EngineUninit());
        System.out.println("done " + n);
    }
}
