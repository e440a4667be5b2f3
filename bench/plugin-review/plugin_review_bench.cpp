// The review's throughput: POST /plugins/preview of a local plugin folder against the real
// kernel, measured beside `sha256sum` over the same files in the same run (the cost of merely
// reading and hashing them). Prints both medians and their ratio, then the time of a 200-file
// plugin's review. Target: ratio <= 3, the small plugin well under a second.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel_process.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using k27::test::KernelProcess;
using k27::test::TempDir;

namespace {

// Markdown-like lines, so the text rules have real work (no findings).
std::vector<std::string> make_plugin(const fs::path& root, int files, size_t total_bytes) {
  // The fixed seed and the raw generator output make each run write the same text, so timings from
  // separate runs compare the same input.
  std::mt19937 rng(27);
  const char* words[] = {"corta", "el", "clip", "con", "cuidado", "video", "render", "frame", "usa", "la", "plantilla",
                         "exporta", "audio", "texto", "color", "ritmo"};
  std::vector<std::string> paths;
  // Integer division: the default 20 MB over 2000 files gives 20971520 / 2000 = 10485 bytes. Lines
  // are written whole, so a file ends at or slightly above this size.
  const size_t per_file = total_bytes / static_cast<size_t>(files);
  for (int i = 0; i < files; ++i) {
    // Spreads the files over at most 50 folders: file 51 becomes skills/s1/part51.md. The running
    // number in the name keeps paths unique within a folder.
    const fs::path p = root / ("skills/s" + std::to_string(i % 50)) / ("part" + std::to_string(i) + ".md");
    fs::create_directories(p.parent_path());
    std::string text;
    text.reserve(per_file + 80);
    while (text.size() < per_file) {
      for (int w = 0; w < 12; ++w) {
        // The modulus has to match the number of entries in `words`.
        text += words[rng() % 16];
        text += ' ';
      }
      text += '\n';
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(p, std::ios::binary) << text;
    paths.push_back(p.string());
  }
  return paths;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With the five samples taken in `main` this is index 2, the true middle. The vector is a copy,
  // so the caller's order stays as it was.
  return v[v.size() / 2];
}

double time_sha256sum(const std::vector<std::string>& paths, const fs::path& list_file) {
  {
    // The enclosing block closes the list, and so flushes it, before the command below opens it.
    std::ofstream list(list_file);
    for (const auto& p : paths) list << p << '\0';
  }
  // `-0` matches the NUL separators written above. xargs may split a long list over several
  // sha256sum processes, and their start-up counts in the time, as does the shell's.
  const std::string cmd = "xargs -0 sha256sum < '" + list_file.string() + "' > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");
  return seconds_since(t0);
}

double time_preview(KernelProcess& kernel, const fs::path& folder) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = kernel.api("POST", "/plugins/preview", {{"source", {{"kind", "local"}, {"path", folder.string()}}}});
  // The clock stops before the status check, so printing an error adds nothing to the sample.
  const double s = seconds_since(t0);
  if (r.status != 200) std::fprintf(stderr, "preview failed: %d %s\n", r.status, r.body.c_str());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const size_t mb = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 20;
  TempDir home, data;
  const fs::path big = fs::path(data.path()) / "big";
  const fs::path small = fs::path(data.path()) / "small";
  // The shift turns megabytes into bytes: 20 << 20 is 20971520.
  const auto big_paths = make_plugin(big, files, mb << 20);
  make_plugin(small, 200, 2u << 20);

  KernelProcess kernel(home.path());
  std::string error;
  if (!kernel.start(error)) {
    std::fprintf(stderr, "kernel: %s\n", error.c_str());
    return 1;
  }
  time_preview(kernel, big);  // warm the page cache and the kernel
  time_sha256sum(big_paths, fs::path(data.path()) / "list");
  std::vector<double> review, baseline;
  for (int i = 0; i < 5; ++i) {
    // Baseline and review alternate, so a slow spell on the machine tends to affect both medians
    // rather than one.
    baseline.push_back(time_sha256sum(big_paths, fs::path(data.path()) / "list"));
    review.push_back(time_preview(kernel, big));
  }
  std::vector<double> small_runs;
  for (int i = 0; i < 5; ++i) small_runs.push_back(time_preview(kernel, small));

  const double r = median(review), b = median(baseline);
  std::printf("plugin review: %d files, %zu MB\n", files, mb);
  std::printf("  preview (HTTP, real kernel) median %.1f ms\n", r * 1000);
  std::printf("  sha256sum over the same files median %.1f ms\n", b * 1000);
  std::printf("  ratio %.2f (target <= 3)\n", r / b);
  std::printf("200-file plugin (2 MB) preview median %.1f ms (target well under 1000 ms)\n", median(small_runs) * 1000);
  return 0;
}
