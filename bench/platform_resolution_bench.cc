// Cost per name of deleting every entry of a directory by its DOS name: one directory read
// for the whole run, so the cost per name stays flat as the directory grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "drives/drive_map.h"
#include "file_services/host_dos_files.h"
#include "names/directory_index.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch_drive() {
  return fs::canonical("/proc/self/exe").parent_path() / "bench_scratch" / "drive_c";
}

// Half valid 8.3 names, half long names that need aliases. Returns the DOS paths.
std::vector<std::string> populate(const fs::path& temp, int count) {
  std::vector<std::string> host_names;
  for (int i = 0; i < count; ++i) {
    std::string name = i % 2 ? "F" : "a long scratch name ";
    name += std::to_string(i);
    name += i % 2 ? ".TXT" : ".data";
    host_names.push_back(std::move(name));
    int fd = open((temp / host_names.back()).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) close(fd);
  }
  std::vector<std::string> dos_paths;
  for (const cw::DosNaming& naming : cw::dos_names_of(host_names))
    dos_paths.push_back("C:\\TEMP\\" + naming.dos_name);
  return dos_paths;
}

void BM_DeleteEveryEntryByName(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path drive = scratch_drive();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(drive);
    fs::create_directories(drive / "TEMP");
    std::vector<std::string> names = populate(drive / "TEMP", count);
    cw::DriveMap drives;
    drives.map('C', drive.string());
    state.ResumeTiming();

    cw::HostDosFiles files(drives);
    for (const std::string& name : names) files.delete_files(name);
  }
  state.SetItemsProcessed(state.iterations() * count);
  fs::remove_all(drive.parent_path());
}
BENCHMARK(BM_DeleteEveryEntryByName)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One read of a directory into the index and a look-up of every entry by its DOS name,
// with nothing deleted: the part of resolution that is not the file system's.
void BM_IndexAndFindEveryEntry(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path drive = scratch_drive();
  fs::remove_all(drive);
  fs::create_directories(drive / "TEMP");
  std::vector<std::string> names;
  for (std::string& path : populate(drive / "TEMP", count)) names.push_back(path.substr(8));
  const int dir_fd = open((drive / "TEMP").c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t found = 0;
  for (auto _ : state) {
    const cw::DirectoryIndex index = cw::DirectoryIndex::read(dir_fd);
    for (const std::string& name : names) found += index.find(name) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  close(dir_fd);
  state.SetItemsProcessed(state.iterations() * count);
  fs::remove_all(drive.parent_path());
}
BENCHMARK(BM_IndexAndFindEveryEntry)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A purge's DOS path made absolute and shaped, as delete-files does for every entry.
void BM_MakeAbsolute(benchmark::State& state) {
  const std::string names[] = {"C:\\WINDOWS\\TEMP\\F0000123.DAT",
                               "C:\\WINDOWS\\TEMP\\~K3F9A2Q.TMP"};
  std::size_t parts = 0;
  for (auto _ : state)
    for (const std::string& name : names)
      parts += cw::make_absolute(name, cw::PathForm::kShaped, cw::Wildcards::kAllowed, [](char) {
                 return true;
               }).directories.size();
  benchmark::DoNotOptimize(parts);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MakeAbsolute);

}  // namespace
