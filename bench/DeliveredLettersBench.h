// What a resumed letterdrop-send pays to learn who holds the letter (DeliveredLettersBench.cpp).
#pragma once

// Registers the cases: a small area for --smoke, else one of 1,000,000 headers.
void RegisterDeliveredLettersBenchmarks(bool smoke);
