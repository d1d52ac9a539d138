// Build step: compresses every file of a page build folder with brotli into one blob and writes the C++
// source of its AssetTable (entries in slot order, the bucket seeds of the perfect-hash index).
//
//   qx_asset_pack <folder> <out.cpp> <out.bin> <function>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets/perfect_hash.h"

namespace fs = std::filesystem;
using qx::shell::asset_bucket;
using qx::shell::asset_slot;

namespace {

struct File {
  std::string key;
  fs::path path;
  std::string stream;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

// Seeds per bucket such that every key lands in its own slot; buckets with more keys are placed first.
std::vector<std::uint32_t> build_index(const std::vector<File>& files, std::vector<std::size_t>& slot_of) {
  const std::size_t n = files.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 1) / 2);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[asset_bucket(files[i].key, buckets)].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  std::vector<std::uint32_t> seeds(buckets, 0);
  std::vector<bool> taken(n, false);
  slot_of.assign(n, 0);
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    for (std::uint32_t seed = 0;; ++seed) {
      if (seed == 50'000'000) throw std::runtime_error("no perfect hash found");
      std::vector<std::size_t> slots;
      bool ok = true;
      for (std::size_t i : members[b]) {
        std::size_t s = asset_slot(files[i].key, seed, n);
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      seeds[b] = seed;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        taken[slots[k]] = true;
        slot_of[members[b][k]] = slots[k];
      }
      break;
    }
  }
  return seeds;
}

std::string cpp_string(const std::string& s) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
    }
  }
  out << '"';
  return out.str();
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::cerr << "usage: qx_asset_pack <folder> <out.cpp> <out.bin> <function>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string function = argv[4];
  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    files.push_back({"/" + fs::relative(item.path(), root).generic_string(), item.path(), {}});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Quality 11 is slow on the large scripts; compress files side by side.
  std::vector<std::thread> workers;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::exception_ptr failure;
  std::mutex failure_lock;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = t; i < files.size(); i += threads) {
        try {
          files[i].stream = compress(read_file(files[i].path));
        } catch (...) {
          std::lock_guard lock(failure_lock);
          failure = std::current_exception();
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);

  std::vector<std::size_t> slot_of;
  const auto seeds = build_index(files, slot_of);

  std::ofstream bin(argv[3], std::ios::binary | std::ios::trunc);
  std::vector<std::size_t> offset(files.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    offset[i] = at;
    bin.write(files[i].stream.data(), static_cast<std::streamsize>(files[i].stream.size()));
    at += files[i].stream.size();
  }
  bin.close();
  if (!bin) throw std::runtime_error("cannot write the blob");

  std::vector<std::size_t> in_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) in_slot[slot_of[i]] = i;

  const std::string blob = "qx_asset_blob_" + function;
  std::ostringstream cpp;
  cpp << "// Generated by qx_asset_pack; do not edit.\n#include \"shell/assets/asset_table.h\"\n\n";
  // The blob goes in through the assembler: a C++ array literal of megabytes compiles slowly.
  const std::string bin_path = cpp_string(fs::absolute(argv[3]).string());
  cpp << "asm(\".section .rodata\\n.balign 16\\n.globl " << blob << "\\n.hidden " << blob << "\\n"
      << blob << ":\\n.incbin \\\"" << bin_path.substr(1, bin_path.size() - 2)
      << "\\\"\\n.byte 0\\n.previous\\n\");\n";
  // The compiler cache sees only the source, not the blob it includes: a digest of the blob in the
  // source makes a changed blob a different source.
  std::uint64_t digest = 14695981039346656037ull;
  for (const auto& f : files)
    for (unsigned char c : f.stream) digest = (digest ^ c) * 1099511628211ull;
  cpp << "extern \"C\" const unsigned char " << blob << "[];\n\nnamespace qx::shell {\nnamespace {\n";
  cpp << "[[maybe_unused]] const char blob_digest[] = \"" << std::hex << digest << std::dec << "\";\n";
  if (files.empty()) {
    cpp << "}  // namespace\n\nconst AssetTable& " << function
        << "() {\n  static const AssetTable table{{}, {}};\n  return table;\n}\n}  // namespace qx::shell\n";
  } else {
    cpp << "const AssetEntry entries[] = {\n";
    for (std::size_t s = 0; s < files.size(); ++s) {
      const File& f = files[in_slot[s]];
      cpp << "    {{" << cpp_string(f.key) << ", " << f.key.size() << "}, {" << blob << " + "
          << offset[in_slot[s]] << ", " << f.stream.size() << "}},\n";
    }
    cpp << "};\nconst std::uint32_t seeds[] = {";
    for (std::size_t b = 0; b < seeds.size(); ++b) cpp << (b ? ", " : "") << seeds[b] << "u";
    cpp << "};\n}  // namespace\n\nconst AssetTable& " << function
        << "() {\n  static const AssetTable table{entries, seeds};\n  return table;\n}\n}  // namespace "
           "qx::shell\n";
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << cpp.str();
  if (!out) throw std::runtime_error("cannot write the source");
  return 0;
} catch (const std::exception& e) {
  std::cerr << "qx_asset_pack: " << e.what() << "\n";
  return 1;
}
