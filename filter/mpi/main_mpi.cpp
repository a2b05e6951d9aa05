// The converter as one of several MPI processes: mpirun -np R
// zolk_filter_mpi params.txt.  With one process it is the serial converter.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "driver/filter_main.h"
#include "filter_io_vtk/filter_io_vtk_isolation.h"
#include "io/filter_interrupt.h"
#include "mpi/mpi_processes.h"
#include "parallel/thread_wait.h"

// The processes exchange only a few small messages (the agreements of the
// phases, the steps' value ranges for the summary), so the message layer
// that starts fastest is the right one.  Open MPI's own choice first tries
// the layers of the high-speed fabrics (libfabric, UCX), which adds about
// 0.2 s to every start; unless the user chose a layer (OMPI_MCA_pml, which
// mpirun's --mca pml also sets), the plain one, ob1 over shared memory and
// TCP, is taken.
void choose_message_layer() {
    if (!std::getenv("OMPI_MCA_pml")) setenv("OMPI_MCA_pml", "ob1", 0);
}

int main(int argc, char** argv) {
    choose_thread_waiting(argv);  // before MPI is started
    // Every process's own VTK reading server, forked before MPI starts its
    // threads and before the interrupt handlers.
    vtk_start_reading_server(argc, argv);
    choose_message_layer();
    // The conversion may use threads, but only the main thread calls MPI.
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        std::fprintf(stderr, "zolk_filter_mpi: MPI could not be started\n");
        return 1;
    }
    install_interrupt_handlers();
    int status = 0;
    {
        MpiProcesses processes(MPI_COMM_WORLD);
        status = zolk_main(argc, argv, &processes);
    }
    MPI_Finalize();
    if (const int sig = interrupt_signal(); sig != 0) end_by_signal(sig);
    return status;
}
