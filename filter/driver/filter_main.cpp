// The program entry: the command line, the parameter file, and the start of
// the conversion path of the input format.
//
// Exit statuses: 0 converted; 1 the conversion failed (the reason is in the
// error file, and one line on standard error names that file); 255 wrong
// command line or unusable parameter file.
#include "driver/filter_main.h"

#include <sys/resource.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "driver/vtk_module.h"
#include "filter_io_vtk/filter_io_vtk_isolation.h"
#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "parallel/parallel_run.h"
#include "parallel/work_share.h"
#include "tools/tools_main.h"
#include "write/output_file_names.h"
#include "write/output_lock.h"

// Binary input and output are read and written in the machine's byte order
// and documented as little-endian.
static_assert(std::endian::native == std::endian::little, "the file formats are little-endian");

namespace {

void print_usage(std::FILE* out, const char* program) { std::fprintf(out, "usage:%s [paramfile].\n", program); }

void print_help(const char* program) {
    print_usage(stdout, program);
    std::fputs(
        "\n"
        "Divides a simulation data set into 8^n_layer sub-volumes and writes every\n"
        "sub-volume, step by step, as little-endian binary files plus a .svi summary.\n"
        "\n"
        "The parameter file holds key=value lines (blanks are removed from values;\n"
        "a line starting with '#' is a comment):\n"
        "  in_dir, out_dir            input and output directories (default .)\n"
        "  in_prefix, in_suffix       parts of per-step input file names\n"
        "  format                     step number format of those names (default %05d)\n"
        "  out_prefix, out_suffix     base name of the output files\n"
        "  ucd_inp                    AVS UCD ascii file (without it and without the\n"
        "                             keys below: AVS UCD binary step files\n"
        "                             in_dir/<in_prefix><step><in_suffix>)\n"
        "  field_file, geom_file      AVS field file / structured geometry file\n"
        "  stl_ascii_file, stl_bin_file   STL input\n"
        "  plot3d_config_file         PLOT3D configuration file\n"
        "  vtk_file, vtk_in_prefix, vtk_in_suffix   VTK input: legacy or XML files\n"
        "                             (.vtu .vtp .vts .vtr .vti, parallel .pvtu ...),\n"
        "                             told by their content; vtk_file may name a .pvd\n"
        "                             collection, whose time steps are steps 0, 1, ...,\n"
        "                             or a file that VTK's readers of other formats open:\n"
        "                             Exodus II, CGNS, EnSight .case, OpenFOAM (controlDict\n"
        "                             or .foam), Fluent .cas/.msh, Tecplot ascii, PLY,\n"
        "                             LS-DYNA d3plot, vtkHDF; its time steps are steps\n"
        "                             0, 1, ... (none: step 0)\n"
        "  vtk_arrays                 VTK input: the point and cell arrays to convert,\n"
        "                             comma-separated, in this order (default: all)\n"
        "  vtk_isolation              1 (default): every VTK file is read in a process\n"
        "                             of its own, so that a file that crashes the VTK\n"
        "                             library fails the conversion; 0: in-process\n"
        "  vtk_read_ahead             1 (default): the next steps' VTK files are read\n"
        "                             while a step is converted; 0: one step at a time\n"
        "  vtk_reads                  steps' VTK reads in flight at once (default 0:\n"
        "                             from the conversion's memory, the free memory and\n"
        "                             the cores; 1: one)\n"
        "  vtk_shared_nodes           1: an unstructured data set's points are the nodes;\n"
        "                             0 (default): every corner of a cell is a node\n"
        "  start_step, end_step       step range (default 0..0)\n"
        "  n_layer (layer_number)     octree depth, at most 8\n"
        "  element_average (ave_element)  wanted elements per sub-volume\n"
        "  file_type (output_type)    output layout 0, 1 or 2 (default 0)\n"
        "  file_number (output_number)    number of output files of layout 1\n"
        "  component                  write only this component (default -1: all)\n"
        "  nodesearch, avsucd, headfoot, multi_element_type, temp_delete, blocksize\n"
        "  mpi_div, mpi_volume_div, mpi_step_div   the work of zolk_filter_mpi:\n"
        "                             mpi_div 0 sub-volumes, 1 steps, 2 both (default);\n"
        "                             the group counts, -1 (default) to choose them;\n"
        "                             zolk_filter ignores them\n"
        "\n"
        "Output layouts:\n"
        "  0  per sub-volume: coordinate and connectivity files, and per step a\n"
        "     KVSML object file and a value file\n"
        "  1  sub-volumes grouped into file_number files holding geometry and the\n"
        "     values of every step\n"
        "  2  one coordinate and one connectivity file for all sub-volumes, and one\n"
        "     value file per step\n"
        "Every layout also writes the summary file <out_prefix>.svi.\n"
        "\n"
        "Progress goes to FILTER_LOGFILE.0000 (default ./zolk_filter.log.0000), errors\n"
        "to FILTER_ERRFILE.0000 (default ./zolk_filter.err.0000).\n"
        "Exit status: 0 converted, 1 conversion failed, 255 bad command line or\n"
        "parameter file.\n"
        "\n"
        "Inspecting a conversion's output (status 0 done, 1 unreadable or\n"
        "inconsistent, 255 bad command line):\n",
        stdout);
    std::fputs(tools::tools_usage(), stdout);
}

// The version, and on a second line the VTK version the VTK module was
// built against; when the module can not be loaded, that line says why.
void print_version() {
    std::printf("zolk_filter %s\n", ZOLK_VERSION);
    std::string why;
    if (const VtkModule* module = vtk_module(why))
        std::printf("VTK module: built against VTK %s\n", module->vtk_version);
    else
        std::printf("VTK module: can not be loaded: %s\n", why.c_str());
}

// A parameter file too large for memory is unusable like any other.
Status read_parameter_file(const char* path, bool parallel_keys) {
    try {
        return read_filter_param(path, Fparam, parallel_keys);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(parameter file).\n");
        return RC_ERROR;
    }
}

// The line on standard error that sends the user to the reason.
void report_failure() {
    if (error_file_failed())
        std::fprintf(stderr, "zolk_filter: the conversion failed; the reason is above (%s could not be written)\n",
                     message_file_path(LOG_ERROR).c_str());
    else
        std::fprintf(stderr, "zolk_filter: the conversion failed; see %s for the reason\n",
                     message_file_path(LOG_ERROR).c_str());
}

// The lock on the output files; false when another run holds it (the
// message is in the error file).  `held` tells whether this run holds it.
bool lock_output(OutputLock& lock, bool& held) {
    std::string reason;
    held = false;
    switch (lock.acquire(Fparam.out_dir, Fparam.out_prefix, reason)) {
        case OutputLock::Result::held: held = true; return true;
        case OutputLock::Result::busy:
            log_message(LOG_ERROR, "%s; this conversion is refused.\n", reason.c_str());
            return false;
        case OutputLock::Result::unavailable:
            // Nothing can be written there either; the writers report it.
            log_message(LOG_INFO, "#### %s; converting without the lock.\n", reason.c_str());
            return true;
    }
    return true;
}

void report_interrupt() {
    std::fprintf(stderr, "zolk_filter: stopped by signal %d; no summary file was written\n", interrupt_signal());
}

// The peak of the address space (VmPeak of /proc/self/status, in kB), 0
// where the system does not say.
long peak_address_space_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmPeak:", 7) == 0) kb = std::atol(line + 7);
    std::fclose(f);
    return kb;
}

// A process's log line on what it held and sent: its peak resident memory
// and address space, and the bytes it sent to the others.
void log_memory_and_exchange(int rank, int64_t bytes_sent) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    log_message(LOG_INFO,
                "#### process %d: peak resident memory %ld kB, peak address space %ld kB, %lld bytes sent to the "
                "other processes\n",
                rank, static_cast<long>(usage.ru_maxrss), peak_address_space_kb(), static_cast<long long>(bytes_sent));
}

// What a conversion leaves the front end besides its result.
struct ConversionEnd {
    bool ok = false;
    bool failed_here = false;  // a phase failed on this process: its error file holds the reason
    int interrupted_by = 0;    // the signal that stopped it, 0 when none
    bool split_refused = false;
    Conversion::PhaseSeconds seconds;
    int64_t bytes_exchanged = 0;
};

// The reader of the input family, or none (after a message).
std::unique_ptr<InputReader> reader_of_input() {
    try {
        return make_input_reader(Fparam);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(conversion).\n");
        return nullptr;
    }
}

// The conversion with the reader on the processes, with one progress line
// (the first process's).
ConversionEnd run_conversion(InputReader* reader, ParallelRun& processes) {
    Conversion c(Fparam, g_state);
    c.parallel = &processes;
    ProgressReporter progress(processes.rank() == 0 ? 2 : -1);
    c.progress = &progress;
    ConversionEnd end;
    end.ok = processes.all_ok(reader && filter_convert(c, *reader));
    progress.finish();
    end.failed_here = c.failed_here;
    end.interrupted_by = c.interrupted_by;
    end.split_refused = c.split_refused;
    end.seconds = c.seconds;
    end.bytes_exchanged = c.bytes_exchanged;
    return end;
}

// The one set-up of a conversion, for both executables: the reader of the
// input family, and the conversion by it.  A reader that hands files to a
// library that can crash on a malformed one (the VTK reader) reads them in
// the workers of the reading server, which the executable started before
// any thread (filter_io_vtk_isolation.h), so that the crash fails the
// conversion instead of ending the program; when that server could not be
// started, such a conversion is refused.
ConversionEnd convert_input(ParallelRun& processes) {
    std::unique_ptr<InputReader> reader = reader_of_input();
    if (reader && reader->wants_crash_isolation(Fparam) && !VtkReadingServer::get() &&
        !VtkReadingServer::failure().empty()) {
        log_message(LOG_ERROR, "can not start the VTK reading process: %s (vtk_isolation=0 reads without it).\n",
                    VtkReadingServer::failure().c_str());
        ConversionEnd end;
        end.failed_here = true;
        end.ok = processes.all_ok(false);
        return end;
    }
    return run_conversion(reader.get(), processes);
}

// What an interrupt that the conversion does not answer within the grace
// period removes (filter_interrupt.h): the unfinished summaries of every
// pass, and the lock when this process holds it.
void prepare_interrupt_cleanup(const OutputLock* held) {
    std::vector<std::string> paths;
    for (const std::string& prefix : output_names::pass_prefixes(Fparam.out_prefix))
        paths.push_back(path_join(Fparam.out_dir, output_names::partial_summary_file(prefix)));
    if (held) paths.push_back(held->path());
    set_interrupt_cleanup(paths, message_file_path(LOG_ERROR));
}

// The conversion, by one process or as one of several: each reads the
// parameters and the mesh and converts its share; the first holds the lock
// and writes the summary; all end with the same status.
int convert(ParallelRun& processes) {
    const bool together = processes.size() > 1;
    const bool first = processes.rank() == 0;
    if (together) {
        // What can be checked before the mesh is read: the split against the
        // processes and the steps.
        Split split;
        std::string reason;
        const SplitRequest request{Fparam.mpi_div, Fparam.mpi_volume_div, Fparam.mpi_step_div};
        if (!choose_split(request, processes.size(), Fparam.end_step - Fparam.start_step + 1, -1, split, reason)) {
            log_message(LOG_ERROR, "the work cannot be shared among %d processes: %s.\n", processes.size(),
                        reason.c_str());
            if (first) report_failure();
            return EXIT_USAGE;
        }
    }
    OutputLock lock;
    bool held = false;
    if (!processes.all_ok(!first || lock_output(lock, held))) {
        if (first) report_failure();
        return EXIT_CONVERSION_FAILED;
    }
    prepare_interrupt_cleanup(held ? &lock : nullptr);
    log_message(LOG_INFO, "#### %s endian\n", swap_bytes ? "Big" : "Little");
    const ConversionEnd end = convert_input(processes);
    if (together)
        log_message(LOG_INFO,
                    "#### process %d seconds: geometry %.3f, division %.3f, geometry output %.3f, steps %.3f\n",
                    processes.rank(), end.seconds.geometry, end.seconds.division, end.seconds.geometry_output,
                    end.seconds.steps);
    if (together) log_memory_and_exchange(processes.rank(), end.bytes_exchanged);
    if (end.ok) return EXIT_CONVERTED;
    // The reason is in the error file of the first process that failed.
    const int failed = processes.first_failed(end.failed_here);
    if (first) {
        std::fflush(stdout);
        if (interrupt_signal() != 0 || end.interrupted_by != 0) {
            report_interrupt();
        } else {
            const int saved = message_rank;
            message_rank = failed < processes.size() ? failed : 0;
            report_failure();
            message_rank = saved;
        }
    }
    return end.split_refused ? EXIT_USAGE : EXIT_CONVERSION_FAILED;
}

}  // namespace

int zolk_main(int argc, char** argv) { return zolk_main(argc, argv, nullptr); }

int zolk_main(int argc, char** argv, ParallelRun* processes) {
    const bool together = processes && processes->size() > 1;
    const bool first = !together || processes->rank() == 0;
    message_rank = together ? processes->rank() : 0;
    if (argc >= 2 && tools::is_tool_command(argv[1])) {
        if (together) {
            if (first) std::fprintf(stderr, "the inspection commands run as one process: use zolk_filter %s\n", argv[1]);
            return EXIT_USAGE;
        }
        return tools::tools_main(argc, argv);
    }
    close_message_files();  // every run starts with the message files the environment names now
    const char* program = argc > 0 && argv[0] ? argv[0] : "zolk_filter";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        if (first) print_help(program);
        return EXIT_CONVERTED;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        if (first) print_version();
        return EXIT_CONVERTED;
    }
    if (argc != 2) {
        if (first) print_usage(stderr, program);
        return EXIT_USAGE;
    }

    if (!read_parameter_file(argv[1], together)) {
        log_message(LOG_ERROR, "read_filter_param error.\n");
        return EXIT_USAGE;
    }
    SingleProcess alone;
    return convert(together ? *processes : alone);
}
