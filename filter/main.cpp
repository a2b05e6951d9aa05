#include "filter_main.h"

int main(int argc, char** argv) { return zolk_main(argc, argv); }
