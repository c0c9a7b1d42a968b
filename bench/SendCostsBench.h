// letterdrop-send's costs that grow with the board, and --personalize's (SendCostsBench.cpp).
#pragma once

// Registers the cases: small ones for --smoke, else the 1,000,000-user and 50,000-user ones.
void RegisterSendCostsBenchmarks(bool smoke);
