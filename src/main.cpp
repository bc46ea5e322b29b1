#include "config/conf.h"

int main(int argc, char** argv) {
  config::InitCommandLineArguments(argc, argv);
  return 0;
}
