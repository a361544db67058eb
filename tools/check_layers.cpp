// The include check: every include line of ours under a source folder must point down the
// layer table (src/layers.txt), and no chain of includes may come back to where it began.
//
//   check_layers <source folder> <layer table>
//
// Prints one line per fault, "file:line: what", and ends with status 1 when there is any; else
// one line saying what was checked, status 0. Run by ctest on src/ and on small fixtures that
// hold one fault each, so a check that stopped catching anything would fail too.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Table {
  std::vector<std::string> order;  // as written
  std::map<std::string, std::set<std::string>> uses;
};

std::vector<std::string> faults;

void fault(const std::string& where, const std::string& what) { faults.push_back(where + ": " + what); }

std::string joined(const std::set<std::string>& names) {
  if (names.empty()) return "nothing of ours";
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

Table readTable(const fs::path& file) {
  Table t;
  std::ifstream in(file);
  if (!in) {
    fault(file.string(), "cannot be read");
    return t;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string head;
    if (!(words >> head)) continue;
    const std::string where = file.string() + ":" + std::to_string(n);
    if (head.back() != ':') {
      fault(where, "expected \"folder: folders it may include\"");
      continue;
    }
    head.pop_back();
    if (t.uses.count(head)) fault(where, head + " is listed twice");
    t.order.push_back(head);
    auto& uses = t.uses[head];
    for (std::string used; words >> used;) uses.insert(used);
  }
  for (const auto& name : t.order) {
    for (const auto& used : t.uses[name]) {
      if (!t.uses.count(used)) fault(file.string(), name + " uses " + used + ", which is not a layer of the table");
      if (used == name) fault(file.string(), name + " names itself");
    }
  }
  return t;
}

// A chain that comes back to where it began, found by a depth-first walk; empty when none.
template <class Next>
std::vector<std::string> findCycle(const std::vector<std::string>& nodes, Next next) {
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> found;
  std::function<bool(const std::string&)> walk = [&](const std::string& n) {
    state[n] = 1;
    path.push_back(n);
    for (const auto& m : next(n)) {
      if (state[m] == 1) {
        found.assign(std::find(path.begin(), path.end(), m), path.end());
        found.push_back(m);
        return true;
      }
      if (state[m] == 0 && walk(m)) return true;
    }
    path.pop_back();
    state[n] = 2;
    return false;
  };
  for (const auto& n : nodes) {
    if (state[n] == 0 && walk(n)) return found;
  }
  return {};
}

std::string chain(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " -> ") + n;
  return out;
}

// The file named by a line that reads #include "name" (spaces allowed around the #); empty for
// any other line.
std::string quotedInclude(const std::string& line) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  const std::string word = "include";
  if (i == std::string::npos || line.compare(i, word.size(), word) != 0) return {};
  i = line.find_first_not_of(" \t", i + word.size());
  if (i == std::string::npos || line[i] != '"') return {};
  const std::size_t end = line.find('"', i + 1);
  return end == std::string::npos ? std::string{} : line.substr(i + 1, end - i - 1);
}

bool isSource(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <source folder> <layer table>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const Table table = readTable(argv[2]);

  // The table itself must point one way.
  auto tableCycle = findCycle(table.order, [&](const std::string& n) {
    auto it = table.uses.find(n);
    return it == table.uses.end() ? std::set<std::string>{} : it->second;
  });
  if (!tableCycle.empty()) fault(argv[2], "the layers lean on each other: " + chain(tableCycle));

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.is_directory() && !table.uses.count(entry.path().filename().string())) {
      fault(entry.path().string(), "a folder that is not in the layer table");
    }
  }
  if (ec) fault(root.string(), "cannot be read: " + ec.message());

  // Every include line of ours, file by file (paths relative to the source folder, with "/").
  std::map<std::string, std::vector<std::string>> includes;
  std::size_t lines = 0;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (entry.is_regular_file() && isSource(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string rel = file.lexically_relative(root).generic_string();
    const std::string layer = rel.substr(0, rel.find('/'));
    std::ifstream in(file);
    std::string line;
    auto& mine = includes[rel];
    for (int n = 1; std::getline(in, line); ++n) {
      const std::string target = quotedInclude(line);
      if (target.empty()) continue;
      const auto slash = target.find('/');
      // An include without a folder names a file of no layer of ours (a generated one).
      if (slash == std::string::npos) continue;
      const std::string to = target.substr(0, slash);
      if (!fs::is_directory(root / to)) continue;  // not ours
      ++lines;
      if (fs::exists(root / target)) mine.push_back(target);
      const std::string where = (root / rel).generic_string() + ":" + std::to_string(n);
      auto it = table.uses.find(layer);
      if (it == table.uses.end()) continue;  // reported with its folder above
      if (to != layer && !it->second.count(to)) {
        fault(where, layer + " may not include " + target + " (" + layer + " may use " + joined(it->second) + ")");
      }
    }
  }

  // No chain of includes between files comes back to its start, within a layer or across.
  std::vector<std::string> names;
  for (const auto& [name, _] : includes) names.push_back(name);
  auto fileCycle = findCycle(names, [&](const std::string& n) {
    auto it = includes.find(n);
    return it == includes.end() ? std::vector<std::string>{} : it->second;
  });
  if (!fileCycle.empty()) fault((root / fileCycle.front()).generic_string(), "include cycle: " + chain(fileCycle));

  for (const auto& f : faults) std::cout << f << "\n";
  if (!faults.empty()) {
    std::cout << faults.size() << " include fault(s); the allowed includes are in " << argv[2] << "\n";
    return 1;
  }
  std::cout << "layers: " << table.order.size() << " folders, " << files.size() << " files, " << lines
            << " includes of ours, every one pointing down " << argv[2] << "\n";
  return 0;
}
