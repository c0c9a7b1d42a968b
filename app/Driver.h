// The program's entry and spine: start-up, the three phases and every way out.
#pragma once

int LetterdropMain(int argc, char** argv);
