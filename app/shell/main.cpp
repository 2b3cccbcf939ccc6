// Program entry.
#include "app/shell/program.h"

// Passes the arguments on unchanged; program_main's return value becomes the process exit code.
int main(int argc, char** argv) { return ost::program_main(argc, argv); }
