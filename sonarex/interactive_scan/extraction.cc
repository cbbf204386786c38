#include "interactive_scan/extraction.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "extract/naming.h"
#include "extract/new_file.h"
#include "formats/registry.h"
#include "interactive_scan/scan_pass.h"
#include "interactive_scan/signatures.h"

namespace sonarex {

namespace {

// Bytes copied between two looks at the progress bar and at Esc.
constexpr int64_t kCopyPiece = int64_t{8} << 20;

std::string TypeAndNumber(const Find& find) {
  return std::string(find.type()) + " #" + std::to_string(find.number);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (name.empty() || name.front() == '/' || folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name that cannot be a file's: no file name part, or a zero byte.
bool IsBadName(const std::string& path) {
  const std::string last = path.substr(path.rfind('/') + 1);
  return last.empty() || last == "." || last == ".." || path.find('\0') != std::string::npos;
}

std::string Uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// How the offer of one find ended (kStopped: its copy stopped by Esc).
enum class Outcome { kSaved, kStopped, kFailed, kAskAgain };

class Extraction {
 public:
  Extraction(ScanContext& ctx, const std::string& folder, std::string_view base)
      : ctx_(ctx),
        user_(ctx.user()),
        fs_(ctx.files().fs()),
        folder_(folder),
        base_(base),
        scanned_(ctx.files().Descriptor(kScannedFile)),
        scanned_name_(FormScanFileName(folder, base)) {}

  void Run() {
    for (const Find& find : ctx_.finds()) Offer(find);
    ctx_.SetStatus(std::string(messages::kSaved) + std::to_string(saved_) +
                   std::string(messages::kSkipped) + std::to_string(skipped_) +
                   std::string(messages::kFailed) + std::to_string(failed_) + ".");
  }

 private:
  void Offer(const Find& find) {
    if (skip_all_) {
      ++skipped_;
      return;
    }
    // With the Depack box, a packed module is depacked before it is offered,
    // to be offered as the MOD it is saved as; one that does not depack (or
    // is cut) is saved as it is.
    mod_.clear();
    if (find.id->format->depack != nullptr && user_.OptionValue(kDepackBox) == 1) Depack(find);
    const formats::Format& saved_as = mod_.empty() ? *find.id->format : formats::Mod();
    std::string name = Proposal(find, saved_as);
    bool ask = !save_all_;
    for (;;) {
      if (ask) {
        const PromptAnswer answer =
            user_.Prompt(ExtractPrompt(find, user_.ShowName(folder_), mod_.size()),
                         Title(find), name);
        if (answer.button == PromptButton::kSkipAll) skip_all_ = true;
        if (answer.button == PromptButton::kSaveAll) save_all_ = true;
        if (answer.button == PromptButton::kCancel || answer.button == PromptButton::kSkipAll ||
            answer.name.empty()) {
          ++skipped_;
          return;
        }
        name = OutputName(answer.name, saved_as);
      }
      switch (Save(find, Join(folder_, name))) {
        case Outcome::kSaved:
          ++saved_;
          return;
        case Outcome::kStopped:
          // Esc also ends Save all: the next find is offered again.
          save_all_ = false;
          ctx_.SetStatus(std::string(messages::kCopyStopped) + TypeAndNumber(find) +
                         std::string(messages::kCopyStoppedEnd));
          ++skipped_;
          return;
        case Outcome::kFailed:
          // The status line no longer says "Extracting" while the next find
          // is offered.
          ctx_.SetStatus(TypeAndNumber(find) + std::string(messages::kNotSaved));
          ++failed_;
          return;
        case Outcome::kAskAgain:
          ask = true;
          break;
      }
    }
  }

  // The name --extract gives the find, numbered when taken in the folder:
  // stem.ext, stem-2.ext, stem-3.ext, ...
  std::string Proposal(const Find& find, const formats::Format& saved_as) {
    const std::string stem = ModuleStem(*find.id->format, find.title, base_, find.number);
    const std::string ext(saved_as.extension);
    int& next = numbers_[stem + '\n' + ext];
    next = std::max(next, 1);
    for (;; ++next) {
      std::string name = next == 1 ? stem + ext : stem + "-" + std::to_string(next) + ext;
      struct stat st {};
      if (fs_.Stat(Join(folder_, name), &st) != 0) return name;
    }
  }

  // The Scan error box for a failure to create or write `path`: Retry goes
  // back to the prompt with the name to change.
  Outcome OutputFailed(FileError error, const std::string& path) {
    return ctx_.ErrorBox(error, path) == kButtonRetry ? Outcome::kAskAgain : Outcome::kFailed;
  }

  // Asks before `path` is replaced; No is focused.
  bool ReplaceAllowed(const Find& find, const std::string& path) {
    std::string text = user_.ShowName(path);
    text += messages::kExists;
    return user_.MessageBox(text, kTypeYesNo | kFocusSecond, Title(find)) == kButtonYes;
  }

  static std::string Title(const Find& find) {
    return std::string(messages::kExtractTitle) + std::string(find.type());
  }

  Outcome Save(const Find& find, const std::string& path) {
    if (IsBadName(path)) return OutputFailed(FileError::kBadFileName, path);
    // The scanned file is never a target, under whatever name.
    if (ctx_.files().NamesOpenFile(path)) return OutputFailed(FileError::kAlreadyOpen, path);
    bool replace = false;
    struct stat st {};
    if (fs_.Stat(path, &st) == 0) {
      if (S_ISDIR(st.st_mode)) return OutputFailed(FileError::kAccessError, path);
      if (!ReplaceAllowed(find, path)) return Outcome::kAskAgain;
      replace = true;
    }

    ctx_.SetStatus(std::string(messages::kExtracting) + TypeAndNumber(find) +
                   std::string(messages::kExtractingEnd));
    user_.Flush();
    NewFile out(fs_);
    if (const int err = out.Begin(FolderOf(path)); err != 0) {
      return OutputFailed(FileErrorFromErrno(err, path), path);
    }
    const std::optional<Outcome> copied = Copy(find, out, path);
    if (copied) {
      out.Abandon();
      return *copied;
    }
    int err = out.CommitAs(path, replace);
    if (err == EEXIST && !replace) {
      // A file of that name turned up while the module was copied.
      if (!ReplaceAllowed(find, path)) return Outcome::kAskAgain;
      err = out.CommitAs(path, true);
    }
    if (err != 0) return OutputFailed(FileErrorFromErrno(err, path), path);
    ctx_.SetStatus(std::string(messages::kDone));
    return Outcome::kSaved;
  }

  // The MOD a whole packed find depacks to, into mod_ (left empty when it
  // does not, when it is too large to be one, or when its bytes cannot be
  // read: the copy then reports that).
  void Depack(const Find& find) {
    if (find.truncated() || find.in_file > formats::kMaxDepackBytes) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(find.in_file));
    size_t got = 0;
    if (fs_.ReadUpTo(scanned_, find.start, bytes, &got) != 0 || got < bytes.size()) return;
    std::string reason;
    if (!find.id->format->depack(bytes, &mod_, &reason)) mod_.clear();
  }

  // Copies the find's bytes into `out`, a piece at a time with the progress
  // bar and a look at Esc between pieces (or writes the MOD it depacked to).
  // Nothing when all were copied; else how the offer ends (the caller
  // removes the temporary file).
  std::optional<Outcome> Copy(const Find& find, NewFile& out, const std::string& path) {
    if (!mod_.empty()) {
      if (const int err = out.Write(mod_); err != 0) {
        return OutputFailed(FileErrorFromErrno(err, path), path);
      }
      ctx_.SetProgress(FullProgressText());
      return std::nullopt;
    }
    if (buffer_.empty()) buffer_.resize(size_t{1} << 20);
    int64_t done = 0;
    while (done < find.in_file) {
      ctx_.SetProgress(ProgressText(find.in_file - done, find.in_file));
      if (user_.StopRequested()) return Outcome::kStopped;
      const int64_t piece = std::min(kCopyPiece, find.in_file - done);
      const CopyResult r = CopyInto(out, scanned_, find.start + done, piece, buffer_);
      done += r.copied;
      if (r.read_error != 0) {
        // Retry reads on from where the copy stopped.
        if (ctx_.ErrorBox(FileErrorFromErrno(r.read_error, scanned_name_), scanned_name_) !=
            kButtonRetry) {
          return Outcome::kFailed;
        }
        continue;
      }
      if (r.write_error != 0) return OutputFailed(FileErrorFromErrno(r.write_error, path), path);
      if (r.copied < piece) break;  // the scanned file has shrunk: what it holds is saved
    }
    ctx_.SetProgress(FullProgressText());
    return std::nullopt;
  }

  ScanContext& ctx_;
  ScanUser& user_;
  FileSystem& fs_;
  const std::string& folder_;
  const std::string base_;
  const int scanned_;
  const std::string scanned_name_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> mod_;  // the MOD the find on offer depacked to, or empty
  std::map<std::string, int> numbers_;  // per name and extension, the first number not yet seen taken
  bool save_all_ = false;
  bool skip_all_ = false;
  int64_t saved_ = 0;
  int64_t skipped_ = 0;
  int64_t failed_ = 0;
};

}  // namespace

std::string PromptTitle(const Find& find) {
  const std::string_view title = TrimPads(find.title);
  if (title.empty()) return std::to_string(find.number);
  std::string shown(title);
  std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return shown;
}

std::string ExtractPrompt(const Find& find, std::string_view shown_folder, size_t depacked) {
  std::string prompt(messages::kPromptStart);
  prompt += TypeAndNumber(find) + " (" + PromptTitle(find);
  prompt += messages::kPromptEnd;
  prompt += "\r\n";
  prompt += messages::kPromptOffset;
  prompt += std::to_string(find.start);
  prompt += messages::kPromptLength;
  prompt += std::to_string(find.length);
  if (find.truncated()) {
    prompt += messages::kPromptInFile;
    prompt += std::to_string(find.in_file);
    prompt += messages::kPromptInFileEnd;
  }
  if (depacked != 0) {
    prompt += messages::kPromptDepacked;
    prompt += std::to_string(depacked);
  }
  prompt += ".\r\n";
  prompt += messages::kPromptFolder;
  prompt += shown_folder;
  return prompt;
}

std::string OutputName(std::string_view answer, const formats::Format& format) {
  std::string name(answer);
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    name += Uppercase(format.extension);
  }
  return name;
}

void ExtractFinds(ScanContext& ctx, const std::string& folder, std::string_view base) {
  Extraction(ctx, folder, base).Run();
  ctx.files().CloseAll();
}

}  // namespace sonarex
