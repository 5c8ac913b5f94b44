// Subcommand registry of jpgtool. A subcommand file defines
//   static JpgToolCommand cmd("name", "usage text", run);
// and needs nothing else.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef int (*JpgToolRun)(int argc, char** argv);  // argv[0] = subcommand

struct JpgToolCommand {
  JpgToolCommand(const char* name, const char* usage, JpgToolRun run);
  const char* name;
  const char* usage;
  JpgToolRun run;
  JpgToolCommand* next;
};

// The command registered under name, or null.
const JpgToolCommand* JpgToolFind(const char* name);

// Helpers shared by subcommands.
bool JpgToolReadFile(const char* path, std::vector<uint8_t>* out);
bool JpgToolWritePnm(const char* path, int channels, int width, int height,
                     const std::vector<uint8_t>& pixels);
