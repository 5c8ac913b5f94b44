// jpgtool batch LIST: runs one subcommand per line of LIST (arguments
// separated by blanks, no quoting) in this one process and prints
// "[N] exit C" after the output of line N. Saves a process start per
// decode under the emulator.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/programs/jpgtool/jpgtool.h"

namespace {

int run(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: jpgtool batch LIST\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "r");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  char line[4096];
  int n = 0;
  while (fgets(line, sizeof line, f)) {
    std::vector<std::string> words;
    for (char* w = strtok(line, " \t\r\n"); w; w = strtok(nullptr, " \t\r\n")) words.push_back(w);
    if (words.empty()) continue;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    int rc = 2;
    const JpgToolCommand* c = JpgToolFind(args[0]);
    if (c && strcmp(args[0], "batch") != 0) rc = c->run((int)words.size(), args.data());
    printf("[%d] exit %d\n", n++, rc);
    fflush(stdout);
  }
  fclose(f);
  return 0;
}

JpgToolCommand g_batch("batch", "batch LIST", run);

}  // namespace
