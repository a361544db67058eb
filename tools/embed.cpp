// Build-time tool: writes a C++ source that holds one file's bytes, or the bytes of several
// files one after the other (an asset served as one reply but kept as separate sources).
// usage: embed INPUT OUTPUT SYMBOL [MORE_INPUT...]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: embed INPUT OUTPUT SYMBOL [MORE_INPUT...]\n");
    return 2;
  }
  std::vector<const char*> inputs = {argv[1]};
  inputs.insert(inputs.end(), argv + 4, argv + argc);
  std::string data;
  for (const char* input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "embed: cannot read %s\n", input);
      return 1;
    }
    data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string out;
  out.reserve(data.size() * 5 + 512);
  out += "// Generated at build time; do not edit.\n#include <string_view>\nnamespace vq::embedded {\n";
  out += "alignas(16) static const unsigned char bytes[" + std::to_string(data.size() + 1) + "] = {";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out += '\n';
    auto c = static_cast<unsigned char>(data[i]);
    out += "0x";
    out += hex[c >> 4];
    out += hex[c & 15];
    out += ',';
  }
  out += "0};\nextern const std::string_view ";
  out += argv[3];
  out += ";\nconst std::string_view ";
  out += argv[3];
  out += "(reinterpret_cast<const char*>(bytes), " + std::to_string(data.size()) + ");\n}\n";
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
