// Java's modified UTF-8 (DataOutputStream.writeUTF) of UTF-16LE units:
//   java ModifiedUtf8.java IN OUT
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;

public class ModifiedUtf8 {
  public static void main(String[] args) throws Exception {
    byte[] in = Files.readAllBytes(Paths.get(args[0]));
    char[] units = new char[in.length / 2];
    for (int i = 0; i < units.length; i++)
      units[i] = (char) ((in[2 * i] & 0xFF) | ((in[2 * i + 1] & 0xFF) << 8));
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    new DataOutputStream(bytes).writeUTF(new String(units));
    byte[] all = bytes.toByteArray();
    Files.write(Paths.get(args[1]), Arrays.copyOfRange(all, 2, all.length));  // drop the length
  }
}
