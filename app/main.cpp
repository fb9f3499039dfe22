/*
 * Passes the command line to RunProgram, whose result becomes the exit status.
 */
#include "app/Driver.h"

int main(int argc, char** argv) { return sampling::RunProgram(argc, argv); }
