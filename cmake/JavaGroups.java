// Compiles the build's groups of Java sources, each into its own class
// folder, in one JVM (cmake/tarvex.cmake, tarvex_java): a javac process per
// group spent most of its 2 to 5 s of CPU starting and warming up the
// compiler, for a few hundred lines of Java.
//
//   java JavaGroups.java LIST
//
// LIST holds one group after another, in the order they may depend on each
// other: "group NAME", "out DIR", any number of "cp DIR" and "src FILE"
// lines. Each group's folder is emptied and compiled afresh, for Java 8,
// against its own class path only, as a javac run of its own would be.
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;

public class JavaGroups {
  static final class Group {
    String name;
    String out;
    final List<String> cp = new ArrayList<>();
    final List<String> src = new ArrayList<>();
  }

  public static void main(String[] args) throws IOException {
    if (args.length != 1) {
      System.err.println("usage: java JavaGroups.java LIST");
      System.exit(2);
    }
    List<Group> groups = new ArrayList<>();
    Group g = null;
    for (String line : Files.readAllLines(Paths.get(args[0]))) {
      if (line.isEmpty()) continue;
      int sp = line.indexOf(' ');
      String key = sp < 0 ? line : line.substring(0, sp);
      String val = sp < 0 ? "" : line.substring(sp + 1);
      if (key.equals("group")) {
        g = new Group();
        g.name = val;
        groups.add(g);
      } else if (g == null || val.isEmpty()) {
        fail("bad line in " + args[0] + ": " + line);
      } else if (key.equals("out")) {
        g.out = val;
      } else if (key.equals("cp")) {
        g.cp.add(val);
      } else if (key.equals("src")) {
        g.src.add(val);
      } else {
        fail("bad line in " + args[0] + ": " + line);
      }
    }
    JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
    if (javac == null) fail("no Java compiler in this runtime (a JDK is needed)");
    for (Group group : groups) {
      if (group.out == null || group.src.isEmpty()) fail("group " + group.name + " has no folder or no source");
      Path out = Paths.get(group.out);
      removeTree(out);
      Files.createDirectories(out);
      List<String> a = new ArrayList<>();
      a.add("--release");
      a.add("8");
      a.add("-Xlint:-options");
      a.add("-encoding");
      a.add("UTF-8");
      a.add("-d");
      a.add(group.out);
      if (!group.cp.isEmpty()) {
        a.add("-cp");
        a.add(String.join(":", group.cp));
      }
      a.addAll(group.src);
      System.out.println("javac " + group.name);
      System.out.flush();
      int rc = javac.run(null, System.out, System.err, a.toArray(new String[0]));
      if (rc != 0) {
        // No half-made folder is left to look like a result.
        removeTree(out);
        fail("javac " + group.name + " failed (" + rc + ")");
      }
    }
  }

  static void removeTree(Path p) throws IOException {
    if (!Files.exists(p)) return;
    try (Stream<Path> s = Files.walk(p)) {
      for (Path q : (Iterable<Path>) s.sorted(Comparator.reverseOrder())::iterator) Files.delete(q);
    }
  }

  static void fail(String msg) {
    System.err.println("JavaGroups: " + msg);
    System.exit(1);
  }
}
