// Build-time tool: writes a C++ source that holds one file's bytes.
// usage: embed INPUT OUTPUT SYMBOL
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed INPUT OUTPUT SYMBOL\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
