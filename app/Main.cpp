/*
 * Hands the arguments to LetterdropMain and returns its result as exit code.
 */
#include "app/Driver.h"

int main(int argc, char** argv) { return LetterdropMain(argc, argv); }
