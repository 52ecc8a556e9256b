// The program's entry: runs the driver and ends through the one exit path, which runs the
// exit function, restores the terminal and flushes standard output.
#include "console/messages.h"
#include "driver/main_driver.h"

int main(int argc, char** argv) { EndProgram(RunDriver(argc, argv)); }
