// Placeholder until the real entry point lands.
#include "filter_main.h"
int zolk_main(int, char**) { return EXIT_USAGE; }
