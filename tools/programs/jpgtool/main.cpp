// jpgtool: runs the subcommand named by the first argument.
#include <stdio.h>
#include <string.h>

#include "tools/programs/jpgtool/jpgtool.h"

// Dispatches to subcommands held in a linked list, which each JpgToolCommand joins from its
// constructor. Static commands are thus registered before main looks up argv[1]. The head is
// constant-initialised to null before those constructors run, so the order in which source files
// initialise cannot lose an entry.
static JpgToolCommand* g_commands = nullptr;

JpgToolCommand::JpgToolCommand(const char* n, const char* u, JpgToolRun r)
    : name(n), usage(u), run(r), next(g_commands) {
  // The newest command becomes the head, so lookup and the usage list run in reverse order of
  // registration.
  g_commands = this;
}

const JpgToolCommand* JpgToolFind(const char* name) {
  for (JpgToolCommand* c = g_commands; c; c = c->next)
    if (strcmp(c->name, name) == 0) return c;
  return nullptr;
}

bool JpgToolReadFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

bool JpgToolWritePnm(const char* path, int channels, int width, int height,
                     const std::vector<uint8_t>& pixels) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  fprintf(f, "P%d\n%d %d\n255\n", channels == 1 ? 5 : 6, width, height);
  bool ok = fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  // fclose comes first in the test so the file is closed even after a short write, and a failed
  // final flush also counts as failure.
  return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc >= 2) {
    if (const JpgToolCommand* c = JpgToolFind(argv[1])) return c->run(argc - 1, argv + 1);
  }
  fprintf(stderr, "usage: jpgtool COMMAND ARGS...\n");
  for (JpgToolCommand* c = g_commands; c; c = c->next) fprintf(stderr, "  %s\n", c->usage);
  return 2;
}
