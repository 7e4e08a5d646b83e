/*
 * Starts the program by handing the command line to kq::run.
 */
#include "lib/run.h"

int main(int argc, char** argv) { kq::run(argc, argv); }
