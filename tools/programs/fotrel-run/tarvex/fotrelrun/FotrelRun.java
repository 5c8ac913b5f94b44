package tarvex.fotrelrun;

import android.graphics.Bitmap;
import android.graphics.Rect;
import com.tarvex.fotrel.TarvexFotrel;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.zip.CRC32;
import java.util.zip.Deflater;

/**
 * Drives libtarvex_fotrel as the camera app does:
 * FotrelRun DIR OUT.jpg [--bitmap WxH] [--pick FACE:CANDIDATE]... [--thumbs DIR] [--preview PNG]
 *           [--next DIR OUT.jpg [OPTION]...]...
 * hands DIR/f1.jpg .. f5.jpg to native_Process with an RGB_565 bitmap,
 * prints the result code, every face rectangle (bitmap pixels) with its
 * chosen candidate and candidate count, applies the picks, writes the
 * candidate thumbnails and the preview bitmap when asked, and writes the
 * final JPEG. Each --next starts another run in the same process (the
 * engine initialised anew; a JVM start costs seconds under qemu); each run
 * opens with "run N" and ends with "status 0" when all its calls succeeded,
 * "status 1" otherwise. Exit 0 when every call of every run succeeded, 1
 * otherwise, 2 on bad usage (nothing run).
 */
public final class FotrelRun {
    static void usage(String why) {
        System.err.println("fotrel-run: " + why);
        System.err.println("usage: fotrel-run DIR OUT.jpg [--bitmap WxH] [--pick FACE:CANDIDATE]..."
                + " [--thumbs DIR] [--preview PNG] [--next DIR OUT.jpg [OPTION]...]...");
        System.exit(2);
    }

    public static void main(String[] args) throws IOException {
        // The runs, split at --next; every run's arguments are checked first.
        ArrayList<ArrayList<String>> runs = new ArrayList<>();
        runs.add(new ArrayList<>());
        for (String a : args) {
            if (a.equals("--next")) runs.add(new ArrayList<>());
            else runs.get(runs.size() - 1).add(a);
        }
        ArrayList<Run> parsed = new ArrayList<>();
        for (ArrayList<String> r : runs) parsed.add(parse(r.toArray(new String[0])));
        int failed = 0;
        for (int n = 0; n < parsed.size(); n++) {
            System.out.println("run " + n);
            int f = parsed.get(n).run();
            System.out.println("status " + (f == 0 ? 0 : 1));
            if (f != 0) failed++;
        }
        System.exit(failed == 0 ? 0 : 1);
    }

    static final class Run {
        File dir, out, thumbs, preview;
        int bw, bh;
        ArrayList<int[]> picks;
        ArrayList<byte[]> jpegs;

        /** Runs the engine once as asked; the number of calls that failed. */
        int run() throws IOException {
            return FotrelRun.run(dir, out, bw, bh, picks, thumbs, preview, jpegs);
        }
    }

    static Run parse(String[] args) throws IOException {
        if (args.length < 2) usage("DIR and OUT.jpg are needed");
        File dir = new File(args[0]);
        File out = new File(args[1]);
        int bw = 800, bh = 600;
        ArrayList<int[]> picks = new ArrayList<>();
        File thumbs = null, preview = null;
        for (int i = 2; i < args.length; i++) {
            String a = args[i];
            if (i + 1 >= args.length) usage(a + " needs a value");
            String v = args[++i];
            try {
                if (a.equals("--bitmap")) {
                    String[] p = v.split("x");
                    bw = Integer.parseInt(p[0]);
                    bh = Integer.parseInt(p[1]);
                    if (bw <= 0 || bh <= 0) usage("bitmap size must be positive");
                } else if (a.equals("--pick")) {
                    String[] p = v.split(":");
                    picks.add(new int[] {Integer.parseInt(p[0]), Integer.parseInt(p[1])});
                } else if (a.equals("--thumbs")) {
                    thumbs = new File(v);
                } else if (a.equals("--preview")) {
                    preview = new File(v);
                } else {
                    usage("unknown option " + a);
                }
            } catch (RuntimeException e) {
                usage("bad value for " + a + ": " + v);
            }
        }
        ArrayList<byte[]> jpegs = new ArrayList<>();
        for (int k = 1; k <= 5; k++) {
            File f = new File(dir, "f" + k + ".jpg");
            if (!f.isFile()) usage("no " + f);
            jpegs.add(Files.readAllBytes(f.toPath()));
        }
        Run run = new Run();
        run.dir = dir;
        run.out = out;
        run.bw = bw;
        run.bh = bh;
        run.picks = picks;
        run.thumbs = thumbs;
        run.preview = preview;
        run.jpegs = jpegs;
        return run;
    }

    static int run(File dir, File out, int bw, int bh, ArrayList<int[]> picks, File thumbs, File preview,
                   ArrayList<byte[]> jpegs) throws IOException {
        TarvexFotrel fotrel = new TarvexFotrel();
        System.out.println("version " + fotrel.native_GetVersion());
        int r = fotrel.native_EngineInit();
        System.out.println("init " + code(r));
        if (r != 0) return 1;
        Bitmap bitmap = Bitmap.createBitmap(bw, bh, Bitmap.Config.RGB_565);
        ArrayList<Rect> rects = new ArrayList<>();
        ArrayList<Integer> chosen = new ArrayList<>();
        int failures = 0;
        r = fotrel.native_Process(jpegs, bitmap, rects, chosen);
        System.out.println("result " + code(r));
        if (r != 0) failures++;
        else System.out.println("warning " + fotrel.native_GetBurstWarning());
        for (int f = 0; f < rects.size(); f++) {
            Rect q = rects.get(f);
            ArrayList<byte[]> faceThumbs = new ArrayList<>();
            int t = fotrel.native_GetFaceDatas(f, faceThumbs);
            if (t != 0) failures++;
            System.out.println("face " + f + " rect " + q.left + " " + q.top + " " + q.right + " "
                    + q.bottom + " candidate " + chosen.get(f) + " candidates " + faceThumbs.size());
            if (thumbs != null) {
                thumbs.mkdirs();
                for (int k = 0; k < faceThumbs.size(); k++)
                    Files.write(new File(thumbs, "face" + f + "-" + k + ".jpg").toPath(), faceThumbs.get(k));
            }
        }
        for (int[] p : picks) {
            int pr = fotrel.native_GetResultBitmap(p[0], p[1], bitmap);
            System.out.println("pick " + p[0] + ":" + p[1] + " result " + code(pr));
            if (pr != 0) failures++;
        }
        if (preview != null) writePng(bitmap, preview);
        byte[] jpg = fotrel.native_GetResultJPGData();
        if (jpg == null || jpg.length == 0) {
            System.out.println("jpeg none");
            failures++;
        } else {
            Files.write(out.toPath(), jpg);
            System.out.println("jpeg " + jpg.length + " bytes -> " + out);
        }
        r = fotrel.native_EngineUninit();
        if (r != 0) {
            System.out.println("uninit " + code(r));
            failures++;
        }
        return failures;
    }

    /** A result code as the docs write it: the decoder's codes (0x1000 and up) in hex. */
    static String code(int v) {
        return v >= 0x1000 ? String.format("0x%04X", v) : Integer.toString(v);
    }

    /** The bitmap as an 8-bit RGB PNG. */
    static void writePng(Bitmap b, File file) throws IOException {
        int w = b.getWidth(), h = b.getHeight();
        byte[] raw = new byte[(w * 3 + 1) * h];
        int o = 0;
        for (int y = 0; y < h; y++) {
            raw[o++] = 0;  // no filter
            for (int x = 0; x < w; x++) {
                int p = b.getPixel(x, y);
                raw[o++] = (byte) (p >> 16);
                raw[o++] = (byte) (p >> 8);
                raw[o++] = (byte) p;
            }
        }
        Deflater d = new Deflater();
        d.setInput(raw);
        d.finish();
        ByteArrayOutputStream z = new ByteArrayOutputStream();
        byte[] buf = new byte[65536];
        while (!d.finished()) z.write(buf, 0, d.deflate(buf));
        d.end();
        ByteArrayOutputStream ihdr = new ByteArrayOutputStream();
        DataOutputStream hd = new DataOutputStream(ihdr);
        hd.writeInt(w);
        hd.writeInt(h);
        hd.write(new byte[] {8, 2, 0, 0, 0});
        try (DataOutputStream s = new DataOutputStream(new FileOutputStream(file))) {
            s.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
            chunk(s, "IHDR", ihdr.toByteArray());
            chunk(s, "IDAT", z.toByteArray());
            chunk(s, "IEND", new byte[0]);
        }
    }

    static void chunk(DataOutputStream s, String type, byte[] data) throws IOException {
        byte[] t = type.getBytes("US-ASCII");
        CRC32 crc = new CRC32();
        crc.update(t);
        crc.update(data);
        s.writeInt(data.length);
        s.write(t);
        s.write(data);
        s.writeInt((int) crc.getValue());
    }
}
