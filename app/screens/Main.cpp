/*
 * Program entry: fills closed standard descriptors before LetterdropMain, whose result becomes the
 * exit code.
 */
#include "app/screens/Driver.h"
#include "platform/StandardDescriptors.h"

int main(int argc, char** argv) {
  platform::FillClosedStandardDescriptors();
  return LetterdropMain(argc, argv);
}
