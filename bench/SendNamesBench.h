// The look-up of letterdrop-send's name lists at scale (SendNamesBench.cpp).
#pragma once

// Registers the cases: a tiny one for --smoke, else the 1,000,000-name ones.
void RegisterSendNamesBenchmarks(bool smoke);
