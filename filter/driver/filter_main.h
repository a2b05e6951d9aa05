// The program entry: command line, parameter file, dispatch by input format.
#pragma once

// Exit statuses of the process.
constexpr int EXIT_CONVERTED = 0;        // the conversion succeeded
constexpr int EXIT_CONVERSION_FAILED = 1;// a reader, the driver or a writer failed; see the error file
constexpr int EXIT_USAGE = 255;          // wrong command line or unusable parameter file (-1)

class ParallelRun;

// Runs the whole program as the executable does and returns its exit status.
int zolk_main(int argc, char** argv);
// The same as one of several processes (the MPI executable); with one
// process, exactly the program above.
int zolk_main(int argc, char** argv, ParallelRun* processes);
