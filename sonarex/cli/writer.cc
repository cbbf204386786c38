#include "cli/writer.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/cli_texts.h"

namespace sonarex::cli {

int ModuleWriter::MakeFolder(bool* exists) const {
  *exists = false;
  std::error_code ec;
  if (std::filesystem::is_directory(dir_, ec)) return 0;
  if (std::filesystem::exists(dir_, ec)) {
    *exists = true;
    return ENOTDIR;
  }
  std::filesystem::create_directories(dir_, ec);
  if (ec || !std::filesystem::is_directory(dir_, ec)) {
    const int err = ec ? ec.value() : ENOTDIR;
    return err == ENOENT ? ENOTDIR : err;
  }
  return 0;
}

void ModuleWriter::CopyModule(const ByteSource& source, int64_t start, int64_t length, bool keep,
                              CopyBuffer& buffer, Copy* copy) {
  if (keep) copy->bytes.reserve(static_cast<size_t>(length));
  copy->begin_error = copy->file.Begin(dir_);
  if (copy->begin_error == 0) {
    const auto seen = [&](std::span<const uint8_t> got) {
      copy->sha.Update(got);
      if (keep) copy->bytes.insert(copy->bytes.end(), got.begin(), got.end());
    };
    copy->result = source.CopyTo(copy->file, start, length, buffer, seen);
  } else {
    const RangeRead read =
        source.Read(start, length, copy->sha, keep ? &copy->bytes : nullptr, buffer);
    copy->result.copied = read.read;
    copy->result.read_error = read.error;
  }
}

void ModuleWriter::DepackModule(const ByteSource& source, int64_t start, int64_t length,
                                bool whole, const formats::Format& format, CopyBuffer& buffer,
                                Copy* copy) {
  if (length > formats::kMaxDepackBytes) {
    CopyModule(source, start, length, /*keep=*/false, buffer, copy);
    copy->note = texts::Fill(texts::kNotDepacked, std::string(texts::kTooLargeToDepack));
    return;
  }
  copy->begin_error = copy->file.Begin(dir_);
  const RangeRead read = source.Read(start, length, copy->sha, &copy->bytes, buffer);
  copy->result.copied = read.read;
  copy->result.read_error = read.error;
  if (copy->begin_error != 0 || read.error != 0) return;
  std::vector<uint8_t> mod;
  std::string why(texts::kCutNotDepacked);
  if (whole && read.read == length && format.depack(copy->bytes, &mod, &why)) {
    copy->depacked = true;
    copy->note = texts::Fill(texts::kDepacked, std::to_string(mod.size()));
    copy->bytes.swap(mod);
  } else {
    copy->note = texts::Fill(texts::kNotDepacked, why);
  }
  copy->result.write_error = copy->file.Write(copy->bytes);
}

int ModuleWriter::Commit(Copy* copy, const std::string& stem, const std::string& ext,
                         std::string* path) {
  return copy->file.Commit(stem, ext, path, &numbers_);
}

}  // namespace sonarex::cli
