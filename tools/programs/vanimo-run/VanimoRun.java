import android.graphics.Bitmap;
import android.graphics.Point;
import android.graphics.Rect;
import com.tarvex.vanimo.TarvexVanimo;
import java.awt.image.BufferedImage;
import java.io.BufferedReader;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * Driver of libtarvex_vanimo as the camera app uses it; see tools/vanimo-run.
 *
 * <p>VanimoRun DIR OUT.jpg [--manual] [--tap X,Y]... [--tap -] [--bitmap WxH] [--before OUT.png]
 * [--preview OUT.png]
 */
public final class VanimoRun {
    static int usage() {
        System.err.println("usage: vanimo-run DIR OUT.jpg [--manual] [--tap X,Y]... [--tap -] [--bitmap WxH]"
                + " [--before OUT.png] [--preview OUT.png]");
        return 2;
    }

    static String hex(int v) {
        return v >= 0x1000 ? String.format("0x%04X", v) : Integer.toString(v);
    }

    /** Width and height from the first start-of-frame marker, or null. */
    static int[] jpegSize(byte[] b) {
        int i = 2;
        while (i + 9 < b.length) {
            if ((b[i] & 0xFF) != 0xFF) return null;
            // Any marker may be preceded by 0xFF fill bytes.
            if ((b[i + 1] & 0xFF) == 0xFF) {
                i++;
                continue;
            }
            int m = b[i + 1] & 0xFF;
            int len = ((b[i + 2] & 0xFF) << 8) | (b[i + 3] & 0xFF);
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
                return new int[] {((b[i + 7] & 0xFF) << 8) | (b[i + 8] & 0xFF), ((b[i + 5] & 0xFF) << 8) | (b[i + 6] & 0xFF)};
            i += 2 + len;
        }
        return null;
    }

    /** A tap written X,Y (whole numbers of at most nine digits, so that they fit an int), or null. */
    static Point parseTap(String s) {
        if (!s.matches("-?\\d{1,9},-?\\d{1,9}")) return null;
        String[] p = s.split(",");
        return new Point(Integer.parseInt(p[0]), Integer.parseInt(p[1]));
    }

    /** Taps the bitmap at p and prints the answer. */
    static void tap(Bitmap bmp, Point p) {
        System.out.println("tap " + p.x + " " + p.y + " " + hex(TarvexVanimo.native_ManualRemoveObject(bmp, p)));
    }

    static void writePng(Bitmap b, File f) throws IOException {
        BufferedImage img = new BufferedImage(b.getWidth(), b.getHeight(), BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < b.getHeight(); y++)
            for (int x = 0; x < b.getWidth(); x++) img.setRGB(x, y, b.getPixel(x, y));
        ImageIO.write(img, "png", f);
    }

    static int run(String[] args) throws IOException {
        if (args.length < 2) return usage();
        File dir = new File(args[0]), out = new File(args[1]);
        boolean manual = false;
        List<Point> taps = new ArrayList<>();
        int bw = 0, bh = 0;
        File preview = null, before = null;
        boolean tapsFromInput = false;
        for (int i = 2; i < args.length; i++) {
            String a = args[i];
            if (a.equals("--manual")) {
                manual = true;
            } else if (a.equals("--tap") && i + 1 < args.length && args[i + 1].equals("-")) {
                i++;
                tapsFromInput = true;
            } else if (a.equals("--tap") && i + 1 < args.length && parseTap(args[i + 1]) != null) {
                taps.add(parseTap(args[++i]));
            } else if (a.equals("--bitmap") && i + 1 < args.length && args[i + 1].matches("\\d{1,9}x\\d{1,9}")) {
                String[] p = args[++i].split("x");
                bw = Integer.parseInt(p[0]);
                bh = Integer.parseInt(p[1]);
                if (bw <= 0 || bh <= 0 || bw > 8192 || bh > 8192) return usage();
            } else if (a.equals("--preview") && i + 1 < args.length) {
                preview = new File(args[++i]);
            } else if (a.equals("--before") && i + 1 < args.length) {
                before = new File(args[++i]);
            } else {
                return usage();
            }
        }
        if (!manual && (!taps.isEmpty() || tapsFromInput || preview != null || before != null || bw != 0))
            return usage();
        ArrayList<byte[]> jpegs = new ArrayList<>();
        for (int k = 1; k <= 5; k++) {
            File f = new File(dir, "f" + k + ".jpg");
            if (!f.isFile()) {
                System.err.println("vanimo-run: " + f + " is missing");
                return 1;
            }
            jpegs.add(Files.readAllBytes(f.toPath()));
        }
        int[] size = jpegSize(jpegs.get(0));
        if (size == null) {
            System.err.println("vanimo-run: f1.jpg has no frame header");
            return 1;
        }
        int rc = TarvexVanimo.native_EngineInit(size[0], size[1]);
        System.out.println("init " + size[0] + "x" + size[1] + " " + hex(rc));
        if (rc != 0) return 1;
        boolean ok;
        Bitmap bmp = null;
        if (!manual) {
            rc = TarvexVanimo.native_AutoProcess(jpegs);
            System.out.println("auto " + hex(rc));
            ok = (rc & 0xF000) == 0x8000;
        } else {
            bmp = Bitmap.createBitmap(bw > 0 ? bw : size[0], bh > 0 ? bh : size[1], Bitmap.Config.RGB_565);
            ArrayList<Object> rects = new ArrayList<>();
            rc = TarvexVanimo.native_ManualProcess(jpegs, bmp, rects);
            System.out.println("manual " + hex(rc) + " bitmap " + bmp.getWidth() + "x" + bmp.getHeight());
            System.out.println("objects " + rects.size());
            for (Object o : rects) {
                Rect r = (Rect) o;
                System.out.println("rect " + r.left + " " + r.top + " " + r.right + " " + r.bottom);
            }
            ok = rc == 0;
            if (ok && before != null) writePng(bmp, before);
            for (Point p : taps) {
                if (!ok) break;
                tap(bmp, p);
            }
            // Taps chosen from what was listed (and drawn into --before):
            // asked for once the objects are listed, one X,Y a line; an
            // empty line or the end of the input ends them.
            if (ok && tapsFromInput) {
                System.out.println("taps?");
                System.out.flush();
                BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
                for (String line; (line = in.readLine()) != null && !line.isEmpty(); ) {
                    Point t = parseTap(line);
                    if (t == null) {
                        System.err.println("vanimo-run: not a tap: " + line);
                        ok = false;
                        break;
                    }
                    tap(bmp, t);
                }
            }
        }
        if (ok) {
            byte[] jpg = TarvexVanimo.native_Apply();
            System.out.println("apply " + (jpg == null ? "null" : jpg.length + " bytes"));
            if (jpg == null) {
                ok = false;
            } else {
                try (FileOutputStream o = new FileOutputStream(out)) {
                    o.write(jpg);
                }
            }
        }
        if (ok && preview != null) writePng(bmp, preview);
        TarvexVanimo.native_EngineUninit();
        return ok ? 0 : 1;
    }

    public static void main(String[] args) throws IOException {
        System.exit(run(args));
    }
}
