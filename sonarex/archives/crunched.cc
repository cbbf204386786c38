#include "archives/crunched.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archives/decruncher.h"
#include "archives/member_file.h"
#include "archives/texts.h"
#include "util/shared_library.h"

namespace sonarex::archives {

namespace {

#define SONAREX_DECRUNCHER_FUNCTIONS(X) \
  X(sonarex_crunched_open)              \
  X(sonarex_crunched_raw_size)          \
  X(sonarex_crunched_packed_size)       \
  X(sonarex_crunched_decrunch)          \
  X(sonarex_crunched_close)

struct DecruncherLibrary {
#define SONAREX_POINTER(name) decltype(&::name) name = nullptr;
  SONAREX_DECRUNCHER_FUNCTIONS(SONAREX_POINTER)
#undef SONAREX_POINTER

  template <typename Resolve>
  void ForEach(Resolve resolve) {
#define SONAREX_RESOLVE(name) name = reinterpret_cast<decltype(name)>(resolve(#name));
    SONAREX_DECRUNCHER_FUNCTIONS(SONAREX_RESOLVE)
#undef SONAREX_RESOLVE
  }
};

// The decruncher lies in lib/sonarex/ beside the program's bin/ folder, in
// the build folder as where it is installed.
const std::string& DecruncherPath() {
  static const std::string path = [] {
    char program[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    std::string folder = n > 0 ? std::string(program, static_cast<size_t>(n)) : "";
    folder = folder.substr(0, folder.rfind('/') + 1);
    return folder + "../lib/sonarex/sonarex-decruncher.so";
  }();
  return path;
}

const DecruncherLibrary* Decruncher(std::string* error) {
  return util::LoadedTable<DecruncherLibrary>(DecruncherPath().c_str(), "SONAREX_DECRUNCHER",
                                              error);
}

// Crunched data opened by the decruncher; closed with it.
class Opened {
 public:
  Opened(const DecruncherLibrary& lib, std::span<const uint8_t> bytes, bool whole, bool verify)
      : lib_(lib),
        status_(lib.sonarex_crunched_open(bytes.data(), bytes.size(), whole, verify, &open_)) {}
  ~Opened() {
    if (open_ != nullptr) lib_.sonarex_crunched_close(open_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  int status() const { return status_; }
  std::optional<int64_t> raw_size() const { return Known(lib_.sonarex_crunched_raw_size(open_)); }
  std::optional<int64_t> packed_size() const {
    return Known(lib_.sonarex_crunched_packed_size(open_));
  }
  // The decrunched bytes, valid while it is open; *status as the call's.
  std::span<const uint8_t> Decrunch(bool verify, int* status) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    *status = lib_.sonarex_crunched_decrunch(open_, verify, &bytes, &size);
    return {bytes, size};
  }

 private:
  static std::optional<int64_t> Known(int64_t size) {
    return size < 0 ? std::nullopt : std::optional<int64_t>(size);
  }

  const DecruncherLibrary& lib_;
  sonarex_crunched* open_ = nullptr;
  const int status_;
};

// The first `length` bytes of the source's file; false when they cannot all
// be read (the scan of the file itself reports why).
bool ReadFile(const Source& source, uint8_t* out, int64_t length) {
  return source.ReadAt(out, static_cast<size_t>(length), 0) == length;
}

}  // namespace

CrunchedFile::CrunchedFile(const ArchiveKind& kind, const Source& source, std::string* unavailable)
    : kind_(kind) {
  const DecruncherLibrary* lib = Decruncher(unavailable);
  if (lib == nullptr) return;
  const int64_t length = std::min(source.size, kMaxCrunchedBytes);
  whole_ = length == source.size;
  if (source.memory != nullptr) {
    bytes_ = {source.memory, static_cast<size_t>(length)};
  } else if (source.preloaded >= length) {
    bytes_ = {source.buffer.get(), static_cast<size_t>(length)};  // a small file, read whole
  } else {
    owned_.reset(new uint8_t[static_cast<size_t>(length)]);
    if (!ReadFile(source, owned_.get(), length)) return;
    bytes_ = {owned_.get(), static_cast<size_t>(length)};
  }
  {
    const Opened opened(*lib, bytes_, whole_, /*verify=*/false);
    // Damage that the header's read already meets shows when it is
    // decrunched.
    if (opened.status() != SONAREX_CRUNCHED_NOT_TAKEN) {
      header_ = Header::kTaken;
      if (opened.status() == SONAREX_CRUNCHED_OK) {
        raw_size_ = opened.raw_size();
        packed_size_ = opened.packed_size();
      }
      return;
    }
  }
  if (!whole_) return;
  // A header taken with more bytes behind the file's (zero bytes, up to the
  // most the library takes) whose sizes reach past its end: the file is a
  // crunched one cut short. calloc's pages are untouched until written.
  const std::unique_ptr<uint8_t, decltype(&std::free)> longer(
      static_cast<uint8_t*>(std::calloc(static_cast<size_t>(kMaxCrunchedBytes), 1)), &std::free);
  if (longer == nullptr) return;
  std::memcpy(longer.get(), bytes_.data(), bytes_.size());
  const Opened opened(*lib, {longer.get(), static_cast<size_t>(kMaxCrunchedBytes)},
                      /*whole=*/false, /*verify=*/false);
  if (opened.status() != SONAREX_CRUNCHED_OK) return;  // not the start of one either
  const std::optional<int64_t> packed = opened.packed_size();
  if (packed && *packed > std::ssize(bytes_)) {
    header_ = Header::kCutShort;
    packed_size_ = packed;
    raw_size_ = opened.raw_size();
  }
}

CrunchedFile::~CrunchedFile() = default;

CrunchedFile::Result CrunchedFile::Decrunch(const ArchiveLimits& limits, TempUse& temp_use) {
  Result result;
  const DecruncherLibrary& lib = *Decruncher(nullptr);
  int err = 0;  // of the member's file
  const auto attempt = [&](bool verify) {
    Opened opened(lib, bytes_, whole_, verify);
    if (opened.status() != SONAREX_CRUNCHED_OK) return opened.status();
    int status = SONAREX_CRUNCHED_OK;
    const std::span<const uint8_t> bytes = opened.Decrunch(verify, &status);
    if (status != SONAREX_CRUNCHED_OK) return status;
    Release();  // needed no more: memory for the copy
    result.file = std::make_unique<MemberFile>(limits, temp_use);
    err = result.file->Reserve(std::ssize(bytes));
    if (err == 0) err = result.file->Append(bytes.data(), bytes.size());
    if (err == 0) err = result.file->Finish();
    return status;
  };
  const std::string name(kind_.name);
  int status = attempt(/*verify=*/true);
  if (status == SONAREX_CRUNCHED_CHECK_FAILED) {
    // The bytes as they decrunch are scanned all the same, and the damage
    // reported after them (a module in them may be whole).
    status = attempt(/*verify=*/false);
    if (status == SONAREX_CRUNCHED_OK) {
      result.damage = texts::CrunchedFailsCheck(name);
      return result;
    }
  }
  if (status == SONAREX_CRUNCHED_OK && err != 0) {
    result.file.reset();
    result.problem = texts::Failure(err);
    result.failed = true;
  }
  if (status == SONAREX_CRUNCHED_OK) return result;
  result.file.reset();
  result.failed = true;
  result.problem = status == SONAREX_CRUNCHED_NO_MEMORY ? std::string(texts::kNoMemory)
                                                       : texts::CrunchedDoesNotDecrunch(name);
  return result;
}

void CrunchedFile::Release() {
  if (owned_ == nullptr) return;
  owned_.reset();
  bytes_ = {};
}

void UnpackCrunched(CrunchedFile& file, const std::string& member, const ArchiveLimits& limits,
                    TempUse& temp_use, Inflation& inflation, const MemberLook& look,
                    const std::atomic<bool>* delivering,
                    const std::function<bool(Unpacked&&)>& hand) {
  Unpacked u;
  u.member = member;
  const int64_t read = std::max<int64_t>(1, std::ssize(file.bytes()));
  if (file.header() == CrunchedFile::Header::kCutShort) {
    u.problem = texts::CrunchedCutShort(read, file.packed_size().value_or(0));
    u.failed = true;
    hand(std::move(u));
    return;
  }
  // The decrunched size, as the header gives it, is held to the limits
  // before a byte is decrunched (and, where it gives none, once it is);
  // libancient gives the bytes in memory, all at once.
  inflation.SetProgress(read, 0);
  const auto refused = [&](int64_t size) {
    std::string why = RefusedBySize(size, limits);
    if (why.empty()) why = inflation.Bomb(size, limits, /*more=*/size);
    return why;
  };
  if (const std::optional<int64_t> raw = file.raw_size()) {
    u.problem = refused(*raw);
    if (u.problem.empty() && *raw > limits.memory) {
      u.problem = texts::TooLargeToDecrunch(*raw);
    }
  }
  if (!u.problem.empty()) {
    hand(std::move(u));
    return;
  }
  CrunchedFile::Result decrunched = file.Decrunch(limits, temp_use);
  u.problem = std::move(decrunched.problem);
  u.failed = decrunched.failed;
  u.damage = std::move(decrunched.damage);
  std::unique_ptr<MemberFile> bytes = std::move(decrunched.file);
  if (u.problem.empty()) u.problem = refused(bytes->size());
  if (u.problem.empty()) {
    inflation.AddOwn(bytes->size(), /*skipped=*/false, limits);
    if (look && bytes->in_memory() && !delivering->load(std::memory_order_relaxed)) {
      u.looked = true;
      if (!look(bytes->memory(), &u.hits, &u.notes)) bytes->Drop();
    }
    u.file = std::move(bytes);
  }
  hand(std::move(u));
}

}  // namespace sonarex::archives
