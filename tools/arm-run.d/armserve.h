// armServe: the `serve` command of an ARM test tool (driven from Python by
// tools/arm-run.d/armserve.py). Each line of standard input is
// OUT TAB ERR TAB ARG TAB ARG...: command(argc, argv) runs on ARG... (argv[0]
// is `self`) with its standard output in the file OUT and its standard error
// in the file ERR (both truncated first), and its exit status follows on
// standard output as a line of its own. A command that ends the process (a
// crash, a sanitizer report) ends the serve with it. Test oracles run their
// hundreds of small cases this way: a process start under qemu and the
// sanitizers costs more than most of them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline int armServe(int (*command)(int, char**), const char* self) {
  const int reply = dup(1), errors = dup(2);
  if (reply < 0 || errors < 0) return 1;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  int status = 0;
  while ((n = getline(&line, &cap, stdin)) > 0) {
    if (line[n - 1] == '\n') line[--n] = 0;
    std::vector<std::string> fields;
    for (char *p = line, *tab;; p = tab + 1) {
      tab = strchr(p, '\t');
      fields.emplace_back(p, tab ? static_cast<size_t>(tab - p) : strlen(p));
      if (!tab) break;
    }
    if (fields.size() < 2) {
      fprintf(stderr, "%s serve: a line needs OUT TAB ERR TAB ARGS\n", self);
      status = 2;
      break;
    }
    const int out = open(fields[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(fields[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) {
      fprintf(stderr, "%s serve: cannot create %s or %s\n", self, fields[0].c_str(), fields[1].c_str());
      status = 1;
      break;
    }
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    std::string name = self;
    std::vector<char*> args;
    args.push_back(&name[0]);
    for (size_t i = 2; i < fields.size(); ++i) args.push_back(&fields[i][0]);
    args.push_back(nullptr);
    const int rc = command(static_cast<int>(args.size() - 1), args.data());
    fflush(stdout);
    fflush(stderr);
    dup2(reply, 1);
    dup2(errors, 2);
    dprintf(reply, "%d\n", rc);
  }
  free(line);
  return status;
}
