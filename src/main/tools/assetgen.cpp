// Writes the C++ source of the embedded asset table: every file under a directory,
// Brotli-compressed, under its absolute path, plus files embedded as they are.
//
//   tolvi-assetgen --assets DIR [--file NAME=PATH]... --out FILE.cpp

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::string mime_type;
  std::string compressed;
  std::size_t size = 0;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

std::string mime_type(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},        {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".wasm", "application/wasm"},
  };
  auto found = kTypes.find(path.extension().string());
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

bool compress(const std::string& plain, BrotliEncoderMode mode, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = 16;
  out.assign(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// A string literal (split over lines) that holds exactly these bytes.
void write_literal(std::ostream& out, std::string_view bytes) {
  out << "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      ++column;
    } else {
      // Always three octal digits, so a following digit cannot join the escape.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << "\"";
}

int fail(const std::string& message) {
  std::cerr << "tolvi-assetgen: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path assets_dir;
  fs::path out_path;
  std::vector<std::pair<std::string, fs::path>> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return fail("missing value after " + std::string(arg));
    std::string value = argv[++i];
    if (arg == "--assets") {
      assets_dir = value;
    } else if (arg == "--out") {
      out_path = value;
    } else if (arg == "--file") {
      auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return fail("--file needs NAME=PATH");
      files.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      return fail("unknown argument " + std::string(arg));
    }
  }
  if (assets_dir.empty() || out_path.empty()) return fail("--assets and --out are required");

  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(assets_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    fs::path relative = fs::relative(it->path(), assets_dir);
    Entry entry;
    entry.path = "/" + relative.generic_string();
    entry.mime_type = mime_type(it->path());
    std::string plain;
    if (!read_file(it->path(), plain)) return fail("cannot read " + it->path().string());
    entry.size = plain.size();
    std::string_view ext = entry.mime_type;
    BrotliEncoderMode mode =
        ext.starts_with("font/") ? BROTLI_MODE_FONT
        : ext.starts_with("text/") || ext.ends_with("json") || ext.ends_with("svg+xml")
            ? BROTLI_MODE_TEXT
            : BROTLI_MODE_GENERIC;
    if (!compress(plain, mode, entry.compressed)) return fail("cannot compress " + entry.path);
    entries.push_back(std::move(entry));
  }
  if (ec) return fail("cannot list " + assets_dir.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (std::none_of(entries.begin(), entries.end(),
                   [](const Entry& e) { return e.path == "/index.html"; }))
    return fail(assets_dir.string() + " has no index.html");

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + out_path.string());
  out << "// Generated by tolvi-assetgen from " << assets_dir.filename().string()
      << ". Do not edit.\n"
      << "#include \"main/assets.hpp\"\n\n"
      << "namespace tolvi::shell {\n\nnamespace {\n\n"
      << "using namespace std::string_view_literals;\n\n"
      << "constexpr Asset kTable[] = {\n";
  for (const Entry& entry : entries) {
    out << "    {";
    write_literal(out, entry.path);
    out << "sv, \"" << entry.mime_type << "\"sv,\n     ";
    write_literal(out, entry.compressed);
    out << "sv,\n     " << entry.size << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const Asset> embedded_assets() { return kTable; }\n\n"
      << "std::string_view embedded_file(std::string_view name) {\n";
  for (const auto& [name, path] : files) {
    std::string bytes;
    if (!read_file(path, bytes)) return fail("cannot read " + path.string());
    out << "  if (name == ";
    write_literal(out, name);
    out << "sv) return ";
    write_literal(out, bytes);
    out << "sv;\n";
  }
  out << "  return {};\n}\n\n}  // namespace tolvi::shell\n";
  out.close();
  if (!out) return fail("cannot write " + out_path.string());
  return 0;
}
