// Arbitrary bytes as SERVERS.INI: loaded, saved and loaded again, in a directory of its own
// (see own_directory.hpp). What loads must be a list of whole entries that saves as one line
// each, followed by the lines kept after the fiftieth entry, and loads back the same; a list or
// kept line that holds a NUL byte is refused and leaves the file as it was. The same bytes
// are loaded once more behind a long first entry that puts the reader's 64 KiB refill inside
// them (when the first byte has its top bit set, at the offset its other bits choose): the
// entries after it must be the same.
//   build-fuzz/servers_ini_fuzz -dict=fuzz/servers.dict -artifact_prefix=./
//     build-fuzz/corpus/servers_ini fuzz/corpus/servers_ini
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "own_directory.hpp"
#include "settings/settings.hpp"

namespace {

using settings::Servers;

// The size of the reader's buffer: the refill that the padded load puts inside the input.
constexpr std::size_t kReaderBuffer = 64 * 1024;

// The longest line the list keeps.
constexpr std::size_t kLineKept = 1024;

struct Loaded {
  std::vector<settings::ServerEntry> entries;
  std::vector<std::string> kept;
};

std::string ReadFile() {
  std::string bytes;
  std::FILE* file = std::fopen(settings::kServersFile, "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

// Loads the file and checks what any list must be: whole entries in slots 1 to ServerCount,
// empty slots after them, no field holding what would end it in the file.
Loaded Load() {
  settings::LoadServerList();
  if (Servers.ServerCount < 0 || Servers.ServerCount > settings::kServerSlots) __builtin_trap();
  Loaded loaded;
  for (int n = 1; n <= settings::kServerSlots; ++n) {
    const settings::ServerEntry& entry = Servers.ServerList[n];
    if (n > Servers.ServerCount) {
      if (!entry.address.empty() || !entry.description.empty()) __builtin_trap();
      continue;
    }
    const std::string& address = entry.address;
    if (address.find_first_of(",\r\n") != std::string::npos) __builtin_trap();
    if (!address.empty() && (address.front() == ' ' || address.front() == '\t' || address.back() == ' ')) {
      __builtin_trap();
    }
    if (entry.description.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    loaded.entries.push_back(entry);
  }
  loaded.kept = Servers.KeptLines;
  if (!loaded.kept.empty() && Servers.ServerCount != settings::kServerSlots) __builtin_trap();
  for (const std::string& line : loaded.kept) {
    if (line.size() > kLineKept || line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  return loaded;
}

bool SameEntries(const std::vector<settings::ServerEntry>& a, std::size_t aFrom,
                 const std::vector<settings::ServerEntry>& b, std::size_t bFrom, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const auto& x = a[aFrom + k];
    const auto& y = b[bFrom + k];
    if (x.address != y.address || x.description != y.description) return false;
  }
  return true;
}

std::string SavedLines(const Loaded& loaded) {
  std::string lines;
  for (const auto& entry : loaded.entries) lines += entry.address + "," + entry.description + "\r\n";
  for (const auto& line : loaded.kept) lines += line + "\r\n";
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::EnterOwnDirectory(argc, argv, "servers-ini-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static fuzz::QuietPlatform machine;
  support::StartFresh(machine);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  fuzz::WriteInputFile(settings::kServersFile, input);
  const Loaded first = Load();
  if (size == 0 && access(settings::kServersFile, F_OK) == 0) __builtin_trap();

  // The save: one line per entry, then the kept lines; refused, with the file left as it was,
  // when anything it would write holds a NUL byte.
  const std::string expected = SavedLines(first);
  if (expected.find('\0') != std::string::npos) {
    if (settings::SaveServerList()) __builtin_trap();
    if (ReadFile() != input) __builtin_trap();
  } else {
    if (!settings::SaveServerList()) std::abort();
    const std::string saved = ReadFile();
    if (saved != expected) __builtin_trap();

    // What was saved loads back the same, and saves to the same bytes again.
    if (!saved.empty()) {
      const Loaded again = Load();
      if (again.entries.size() != first.entries.size() || again.kept != first.kept ||
          !SameEntries(again.entries, 0, first.entries, 0, first.entries.size())) {
        __builtin_trap();
      }
      if (!settings::SaveServerList()) std::abort();
      if (ReadFile() != saved) __builtin_trap();
    }
  }

  // Behind a first entry that ends just before the refill at the chosen offset of the input,
  // for inputs whose first byte has its top bit set (reading 64 KiB more costs time).
  if (size > 0 && (data[0] & 0x80) != 0) {
    const std::size_t at = (data[0] & 0x7F) % (size + 1);
    const std::size_t padding = kReaderBuffer - at;  // the whole first line, CR LF included
    std::string padded = "pad," + std::string(padding - 6, 'x') + "\r\n";
    padded += input;
    fuzz::WriteInputFile(settings::kServersFile, padded);
    const Loaded behind = Load();
    const std::size_t shown = std::min(first.entries.size(), static_cast<std::size_t>(settings::kServerSlots - 1));
    if (behind.entries.size() != shown + 1 || !SameEntries(behind.entries, 1, first.entries, 0, shown)) {
      __builtin_trap();
    }
  }

  fuzz::EmptyDirectory();
  return 0;
}
