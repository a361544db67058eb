#include <string>
#include <vector>

#include "app/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vq::startUp(argc > 0 ? argv[0] : "velquora", args);
}
