/*
 * Program entry: hands the arguments to vexmira_main and returns its exit code.
 */
#include "shell/startup.h"

int main(int argc, char** argv) { return vx::vexmira_main(argc, argv); }
