/*
 * Passes the command line on to PatsweepMain and returns its result as the exit status.
 */
#include "driver.h"

int main(int argc, char** argv) { return patsweep::PatsweepMain(argc, argv); }
