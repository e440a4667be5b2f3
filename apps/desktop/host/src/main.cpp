/*
 * Hands the process arguments to k27::run and returns its result as the exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return k27::run(argc, argv); }
