// The command-line parser on argv built from the input split at NUL bytes. It returns its
// outcome (the program exits on it later), so nothing here leaves the process. Rules: errors and
// help come with the usage text; error messages quote values as printable UTF-8; and the options
// it reads, written back as a command line, read the same again.
//
// Input: the arguments after the program name, separated by NUL bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "base/quote_text.h"
#include "base/unicode.h"
#include "check.h"

using vq::Options;
using vq::ParsedOptions;

namespace {

// Printable, valid UTF-8 with no control character: what a terminal shows as written.
bool printable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = vq::unicode::decodeAt(s, i);
    if (!d.valid || d.cp < 0x20 || d.cp == 0x7f || (d.cp >= 0x80 && d.cp < 0xa0)) return false;
    i += d.size;
  }
  return true;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + " | ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!in.empty()) {
    for (std::size_t i = 0;;) {
      std::size_t nul = in.find('\0', i);
      args.emplace_back(in.substr(i, nul == std::string_view::npos ? std::string_view::npos : nul - i));
      if (nul == std::string_view::npos) break;
      i = nul + 1;
    }
  }
  const std::string shown = joined(args);

  ParsedOptions p = vq::parseOptions("velquora", args);
  const std::string usage = vq::usageText("velquora");
  if (p.outcome != ParsedOptions::Outcome::Run) {
    VQ_FUZZ_CHECK(p.errorOutput.ends_with(usage), shown);
    VQ_FUZZ_CHECK(p.exitStatus() == (p.outcome == ParsedOptions::Outcome::Help ? 0 : 2), shown);
    // An error names its fault on a line of its own before the usage.
    if (p.outcome == ParsedOptions::Outcome::Error) {
      std::string_view line(p.errorOutput.data(), p.errorOutput.size() - usage.size());
      VQ_FUZZ_CHECK(line.size() > 1 && line.ends_with("\n"), shown);
    }
    for (const auto& a : args) VQ_FUZZ_CHECK(printable(vq::quoteText(a)), a);
    return 0;
  }

  // The files are the arguments after the options, untouched.
  const Options& o = p.options;
  VQ_FUZZ_CHECK(o.files.size() <= args.size(), shown);
  for (std::size_t k = 0; k < o.files.size(); ++k) {
    VQ_FUZZ_CHECK(o.files[k] == args[args.size() - o.files.size() + k], shown);
  }

  std::vector<std::string> canon = {"-port",
                                    std::to_string(o.port),
                                    "--discovery-port=" + std::to_string(o.discoveryPort),
                                    "-name",
                                    o.name,
                                    "-dir",
                                    o.dir,
                                    "--config",
                                    o.config,
                                    std::string("-no-open=") + (o.noOpen ? "true" : "false"),
                                    std::string("-auto-accept=") + (o.autoAccept ? "1" : "0"),
                                    "--"};
  canon.insert(canon.end(), o.files.begin(), o.files.end());
  ParsedOptions q = vq::parseOptions("velquora", canon);
  VQ_FUZZ_CHECK(q.outcome == ParsedOptions::Outcome::Run, shown);
  const Options& o2 = q.options;
  VQ_FUZZ_CHECK(o2.port == o.port && o2.discoveryPort == o.discoveryPort && o2.name == o.name && o2.dir == o.dir &&
                    o2.config == o.config && o2.noOpen == o.noOpen && o2.autoAccept == o.autoAccept &&
                    o2.files == o.files,
                shown);
  return 0;
}
