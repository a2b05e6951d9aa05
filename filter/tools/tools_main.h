// The inspection commands of zolk_filter, which read a conversion's output
// instead of converting:
//
//   zolk_filter --info [--json] [--verbose] PREFIX.svi
//   zolk_filter --info [--json] PARAMFILE       (what its input holds)
//   zolk_filter --check [--verbose] PREFIX.svi [MORE.svi ...]
//   zolk_filter --export PREFIX.svi OUT.vtm [--step S]
//
// Exit statuses: 0 done (--check: everything holds); 1 the summary or the
// output tree is unreadable or inconsistent (--check: problems found);
// 255 wrong command line.
#pragma once

namespace tools {

// True when argv[1] names one of the commands above.
[[nodiscard]] bool is_tool_command(const char* arg);

// Runs the command of argv[1] and returns the exit status.
int tools_main(int argc, char** argv);

// The usage lines of the commands, for the program's help text.
const char* tools_usage();

}  // namespace tools
