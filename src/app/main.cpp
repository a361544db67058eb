#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/platform.h"

// Splits the program name off the argument list, falling back to a fixed name, and runs startUp.
int main(int argc, char** argv) {
  std::vector<std::string> args = vq::platform::commandLine(argc, argv);
  std::string program = args.empty() ? "velquora" : args.front();
  if (!args.empty()) args.erase(args.begin());
  return vq::startUp(program, args);
}
