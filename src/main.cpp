/*
 * Hands the command line to run, whose result becomes the exit code.
 */
#include "app/run.h"

int main(int argc, char** argv) { return zv::app::run(argc, argv); }
