/*
 * Sets up termination signals before running the program, so later threads inherit the mask.
 */
#include "app/Driver.h"
#include "app/Signals.h"

int main(int argc, char** argv) {
    sampling::HandleTerminationSignals();
    return sampling::RunProgram(argc, argv);
}
