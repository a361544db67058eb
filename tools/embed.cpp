// Build-time tool: writes a C++ source that holds one file's bytes, or the bytes of several
// files one after the other (an asset served as one reply but kept as separate sources), or a
// table of the files of one folder by name (the page's files, each served on its own).
// usage: embed INPUT OUTPUT SYMBOL [MORE_INPUT...]
//        embed --folder DIR OUTPUT SYMBOL NAME...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readInto(const std::string& input, std::string& data) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed: cannot read %s\n", input.c_str());
    return false;
  }
  data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// An array named array of the bytes, with a 0 after them.
void writeBytes(std::string& out, const std::string& array, const std::string& data) {
  out += "alignas(16) static const unsigned char " + array + "[" + std::to_string(data.size() + 1) + "] = {";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out += '\n';
    auto c = static_cast<unsigned char>(data[i]);
    out += "0x";
    out += hex[c >> 4];
    out += hex[c & 15];
    out += ',';
  }
  out += "0};\n";
}

std::string view(const std::string& array, std::size_t size) {
  return "std::string_view(reinterpret_cast<const char*>(" + array + "), " + std::to_string(size) + ")";
}

bool save(const char* path, const std::string& out) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << out;
  return static_cast<bool>(o);
}

const char* kHeader =
    "// Generated at build time; do not edit.\n#include <cstddef>\n#include <string_view>\n"
    "#include <utility>\nnamespace vq::embedded {\n";

// The files of one folder as a table of {name, bytes}, and its length.
int embedFolder(int argc, char** argv) {
  const std::string dir = argv[2];
  const std::string symbol = argv[4];
  std::string out = kHeader;
  std::string table;
  for (int i = 5; i < argc; ++i) {
    std::string data;
    if (!readInto(dir + "/" + argv[i], data)) return 1;
    const std::string array = "file" + std::to_string(i - 5);
    writeBytes(out, array, data);
    table += "    {\"" + std::string(argv[i]) + "\", " + view(array, data.size()) + "},\n";
  }
  const std::string count = std::to_string(argc - 5);
  out += "extern const std::pair<std::string_view, std::string_view> " + symbol + "[];\n";
  out += "extern const std::size_t " + symbol + "_count;\n";
  out += "const std::pair<std::string_view, std::string_view> " + symbol + "[] = {\n" + table + "};\n";
  out += "const std::size_t " + symbol + "_count = " + count + ";\n}\n";
  return save(argv[3], out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "--folder") return embedFolder(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: embed INPUT OUTPUT SYMBOL [MORE_INPUT...]\n       embed --folder DIR OUTPUT SYMBOL NAME...\n");
    return 2;
  }
  std::vector<const char*> inputs = {argv[1]};
  inputs.insert(inputs.end(), argv + 4, argv + argc);
  std::string data;
  for (const char* input : inputs) {
    if (!readInto(input, data)) return 1;
  }
  std::string out = kHeader;
  out.reserve(data.size() * 5 + 512);
  writeBytes(out, "bytes", data);
  out += "extern const std::string_view ";
  out += argv[3];
  out += ";\nconst std::string_view ";
  out += argv[3];
  out += "(" + view("bytes", data.size()) + ");\n}\n";
  return save(argv[2], out) ? 0 : 1;
}
