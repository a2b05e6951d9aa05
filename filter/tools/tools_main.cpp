/*
 * Turns the command line of an inspection command into a call of the matching tool and an exit
 * status. tools_main picks the command, and info, check and export_vtm each sort their arguments
 * into options and paths before any file is touched. A mistake in the arguments ends in usage,
 * while exceptions from the tools are caught in tools_main and become status 1.
 */
#include "tools/tools_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "driver/vtk_module.h"
#include "tools/tool_check.h"
#include "tools/tool_info.h"
#include "tools/tool_input_info.h"

namespace tools {

namespace {

constexpr int kUsageStatus = 255;

// Returns the status so that callers can report and leave in one statement. The text goes to
// stderr, which keeps stdout free for results.
int usage(const char* why) {
    std::fprintf(stderr, "zolk_filter: %s\nusage:\n%s", why, tools_usage());
    return kUsageStatus;
}

// The whole text must be a decimal number: "12" and "-3" pass, "12x" and an empty text do not. On
// false, step may already have been overwritten.
bool parse_step(const char* text, long long& step) {
    if (!text || !*text) return false;
    // strtoll reports overflow only through errno and never resets it, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    step = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

int info(const std::vector<std::string>& args) {
    bool json = false, verbose = false;
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else if (a == "--verbose") verbose = true;
        else if (a.rfind("--", 0) == 0) return usage(("--info does not know the option " + a).c_str());
        else paths.push_back(a);
    }
    if (paths.size() != 1) return usage("--info needs one summary file or parameter file");
    // The ending decides: "run.svi" goes to run_info, any other name is read as a parameter file.
    if (names_parameter_file(paths[0])) return run_input_info(paths[0], json, stdout, stderr);
    return run_info(paths[0], json, verbose, stdout, stderr);
}

int check(const std::vector<std::string>& args) {
    bool verbose = false;
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (a == "--verbose") verbose = true;
        else if (a.rfind("--", 0) == 0) return usage(("--check does not know the option " + a).c_str());
        else paths.push_back(a);
    }
    if (paths.empty()) return usage("--check needs at least one summary file");
    return run_check(paths, verbose, stdout, stderr);
}

int export_vtm(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    // Kept apart from step because 0 is itself a valid step number and could not stand for "not
    // given".
    bool has_step = false;
    long long step = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--step") {
            if (i + 1 >= args.size() || !parse_step(args[i + 1].c_str(), step))
                return usage("--step needs a step number");
            has_step = true;
            // Skips the number just read, which would otherwise be taken for a path. The option
            // may stand before, between or after the two paths, and the last one given counts.
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            return usage(("--export does not know the option " + args[i]).c_str());
        } else {
            paths.push_back(args[i]);
        }
    }
    if (paths.size() != 2) return usage("--export needs a summary file and the .vtm file to write");
    std::string why;
    // The module is loaded only once the arguments are right, so a wrong command line gives 255
    // whether or not VTK is available.
    const VtkModule* module = vtk_module(why);
    if (!module) {
        std::fprintf(stderr, "zolk_filter --export: can not load the VTK module: %s\n", why.c_str());
        return 1;
    }
    return module->run_export(paths[0], paths[1], has_step, step, stdout, stderr);
}

}  // namespace

// Accepts null and compares the whole word, so "--information" is not a command.
bool is_tool_command(const char* arg) {
    return arg && (std::strcmp(arg, "--info") == 0 || std::strcmp(arg, "--check") == 0 ||
                   std::strcmp(arg, "--export") == 0);
}

const char* tools_usage() {
    return "  zolk_filter --info [--json] [--verbose] PREFIX.svi\n"
           "                              the summary of a conversion in words (or JSON)\n"
           "  zolk_filter --info [--json] PARAMFILE\n"
           "                              what the input of a parameter file holds, without\n"
           "                              converting it (any name not ending in .svi)\n"
           "  zolk_filter --check [--verbose] PREFIX.svi [MORE.svi ...]\n"
           "                              verify the output tree; one line per problem\n"
           "  zolk_filter --export PREFIX.svi OUT.vtm [--step S]\n"
           "                              write one step as a VTK XML multiblock data set\n";
}

int tools_main(int argc, char** argv) {
    // The count is tested first, which makes argv + 2 below a valid start: with argc 2 the
    // argument list is simply empty.
    if (argc < 2 || !is_tool_command(argv[1])) return usage("no inspection command given");
    try {
        const std::string command = argv[1];
        const std::vector<std::string> args(argv + 2, argv + argc);
        if (command == "--info") return info(args);
        if (command == "--check") return check(args);
        // No test is needed here, since is_tool_command lets only three names through and two are
        // handled above.
        return export_vtm(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zolk_filter %s: %s\n", argv[1], e.what());
        return 1;
    }
}

}  // namespace tools
