#include "cli/judge.h"

#include <algorithm>

#include "cli/cli_texts.h"
#include "cli/id_search.h"
#include "extract/naming.h"
#include "files/file_error.h"
#include "find/module_ids.h"
#include "formats/registry.h"

namespace sonarex::cli {

namespace {

// The check of the header of the find of `id` at `start`: 0 or the errno of
// a failed read.
int CheckFind(const ModuleId& id, int64_t start, const ByteSource& source, formats::Check* check) {
  int err = 0;
  *check =
      id.format->check(*id.id, start, source.size(), [&](int64_t offset, std::span<uint8_t> out) {
        err = source.ReadAt(offset, out);
        return err == 0;
      });
  return err;
}

}  // namespace

int ExamineBytes(const ByteSource& source, int64_t start, const formats::Check& check, bool hash,
                 bool info, CopyBuffer& buffer, Examined* out) {
  // A truncated module is read up to the end of the file.
  const int64_t length = std::min(check.length, std::max<int64_t>(0, source.size() - start));
  const bool load = info && length <= kMaxInfoBytes;
  if (!hash && !load) return 0;
  std::vector<uint8_t> bytes;
  if (load) bytes.reserve(static_cast<size_t>(length));
  util::Sha256 sha;
  const RangeRead got = source.Read(start, length, sha, load ? &bytes : nullptr, buffer);
  if (got.error != 0) return got.error;
  out->hashed = hash;
  if (hash) out->digest = sha.Finish();
  if (load) out->info = LoadInfo(bytes);
  return 0;
}

int64_t SettledFinds::Footprint() const {
  int64_t bytes = std::ssize(finds) * int64_t{sizeof(std::optional<SettledFind>)};
  for (const auto& f : finds) {
    if (f.has_value()) {
      bytes += static_cast<int64_t>(f->check.reason.capacity() + f->check.title.capacity() +
                                    f->examined.info.tracker.capacity());
    }
  }
  return bytes;
}

std::unique_ptr<SettledFinds> SettleFinds(std::span<const uint8_t> bytes,
                                          const std::vector<find::IdHit>& hits, bool info) {
  auto settled = std::make_unique<SettledFinds>();
  settled->finds.resize(hits.size());
  const ByteSource source(bytes);
  CopyBuffer unused;  // bytes in memory are read in place
  FindPlaces places;
  bool hashed_truncated = false;
  for (size_t i = 0; i < hits.size(); ++i) {
    const ModuleId& id = ModuleIds()[static_cast<size_t>(hits[i].id)];
    const int64_t start = hits[i].position - id.offset;
    if (!places.First(id, start) || hits[i].screened) continue;
    SettledFind& find = settled->finds[i].emplace();
    CheckFind(id, start, source, &find.check);
    const formats::Check& check = find.check;
    if (check.not_a_find || !check.valid) continue;
    const bool hash = !check.truncated || !hashed_truncated;
    if (check.truncated) hashed_truncated = true;
    ExamineBytes(source, start, check, hash, info, unused, &find.examined);
  }
  return settled;
}

Judge::Judge(const Settings& settings, Reporter& reporter, ModuleWriter* writer, const Plan* plan)
    : s_(settings), reporter_(reporter), writer_(writer), plan_(plan) {}

void Judge::Begin(Thing* thing, int64_t from, int64_t to) {
  thing_ = thing;
  counts_ = {};
  failed_ = false;
  from_ = from;
  to_ = to;
  order_.Clear();
  places_ = {};
  hashed_truncated_ = false;
  open_ = false;
}

void Judge::Failed(const std::string& what, const std::string& text) {
  reporter_.Message(what, text);
  failed_ = true;
}

void Judge::OnHit(const find::IdHit& hit) {
  if (failed_ || stopped_) return;
  order_.Add(hit, [this](const find::IdHit& h) { OnFind(h); });
}

void Judge::End() {
  order_.ReleaseAll([this](const find::IdHit& hit) { OnFind(hit); });
}

void Judge::OnFind(const find::IdHit& hit, const SettledFind* settled) {
  if (failed_ || stopped_) return;
  const ModuleId& id = ModuleIds()[static_cast<size_t>(hit.id)];
  const int64_t start = hit.position - id.offset;
  // The finds to come start here or later.
  if (open_ && start >= open_end_) {
    open_ = false;
    reporter_.Settled();
  }
  if (!places_.First(id, start)) return;
  if (start < from_ || start >= to_) return;  // another range's
  // A format found without an ID, or by a common word, has finds only
  // where its check passes.
  if (hit.screened && OnlyModulesAreFinds(id)) return;
  if (hit.screened && !s_.all) {
    ++counts_.chance;
    return;
  }
  ByteSource& bytes = thing_->bytes;
  const auto id_end = hit.position + static_cast<int64_t>(id.bytes.size());
  if (id_end > bytes.size()) bytes.Grow(id_end);  // the file grew

  formats::Check own;
  if (settled == nullptr) {
    if (const int err = CheckFind(id, start, bytes, &own); err != 0) {
      Failed(thing_->name, texts::FailureText(err, thing_->name));
      return;
    }
  }
  const formats::Check& check = settled != nullptr ? settled->check : own;
  if (check.not_a_find) return;
  const bool numbered = check.valid || !HasShortId(id);
  FindRef find{&id, 0, start};
  if (numbered) {
    find.number = ++counts_.numbered;
    if (check.valid) {
      ++counts_.modules;
      if (check.truncated) ++counts_.truncated;
    } else {
      ++counts_.rejected;
    }
  } else {
    ++counts_.chance;
  }
  // Rejected finds are counted; --all lists them.
  if (!check.valid && (s_.mode != Mode::kList || !s_.all)) return;
  if (s_.mode != Mode::kList) {
    Extract(find, check);
    return;
  }
  Facts facts;
  if (check.valid) {
    if (!Examine(find, check, &facts, settled)) return;
    NoteOverlap(find, check);
  }
  reporter_.Listed(*thing_, {.find = find,
                             .check = &check,
                             .sha256 = std::move(facts.sha256),
                             .first = facts.first,
                             .info = &facts.info});
}

void Judge::Passed(int64_t position) {
  order_.Release(position, [this](const find::IdHit& hit) { OnFind(hit); });
  if (open_ && position - MaxIdOffset() >= open_end_) {
    open_ = false;
    reporter_.Settled();
  }
}

void Judge::NoteOverlap(const FindRef& find, const formats::Check& check) {
  if (open_ && find.start < open_end_) reporter_.Overlap(open_find_, find);
  open_ = check.length > 0;
  open_end_ = find.start + check.length;
  open_find_ = find;
}

void Judge::NoteDigest(const util::Sha256::Digest& digest, const FindRef& find, Facts* facts) {
  facts->sha256 = util::Sha256::Hex(digest);
  facts->first =
      duplicates_.FirstOf(digest, FindPlace{thing_->top, thing_->member, find.start, find.number});
  if (facts->first != nullptr) ++counts_.duplicates;
}

// --list: reads a valid find's bytes (up to the end of the file) for its
// digest and, with --info, loads them in the module player; false after
// reporting a failed read. A truncated find reaches the end of the file, so
// the later truncated finds of a file lie inside the first one's bytes: only
// the first is hashed, the others get no digest (and no duplicate mark),
// which keeps the bytes hashed to about the file's size plus the whole
// modules' own bytes. `settled`: the look ahead did all this, and what it
// found is taken.
bool Judge::Examine(const FindRef& find, const formats::Check& check, Facts* facts,
                    const SettledFind* settled) {
  const bool hash = !check.truncated || !hashed_truncated_;
  if (check.truncated) hashed_truncated_ = true;
  Examined own;
  if (settled == nullptr) {
    const int err = ExamineBytes(thing_->bytes, find.start, check, hash, s_.info, buffer_, &own);
    if (err != 0) {
      Failed(thing_->name, texts::FailureText(err, thing_->name));
      return false;
    }
  }
  const Examined& examined = settled != nullptr ? settled->examined : own;
  if (examined.hashed) NoteDigest(examined.digest, find, facts);
  if (s_.info) {
    facts->info = examined.info;
    if (!facts->info.loaded) ++counts_.not_loaded;
  }
  return true;
}

// Copies a valid find into a new file, hashed as it is copied; a duplicate
// (and, with --info, a module the player cannot load) is then dropped again.
void Judge::Extract(FindRef find, const formats::Check& check) {
  const Thing& thing = *thing_;
  // --plan: the plan's hit numbers, and only its first copies are written.
  const Plan::Entry* planned = nullptr;
  if (plan_ != nullptr) {
    planned = plan_->Find(thing.top, thing.member, find.start, find.id->format->type);
    if (planned != nullptr && planned->hit > 0) find.number = planned->hit;
  }
  NoteOverlap(find, check);
  if (plan_ != nullptr && (planned == nullptr || planned->first)) {
    // The summary counts the truncated modules among those written.
    if (check.truncated) --counts_.truncated;
    if (planned != nullptr) ++counts_.duplicates;
    reporter_.Skipped(thing, find,
                      planned != nullptr ? NotWritten::kDuplicate : NotWritten::kNotInPlan,
                      planned != nullptr ? &*planned->first : nullptr);
    return;
  }
  const formats::Format& format = *find.id->format;
  const std::string stem = ModuleStem(format, check.title, thing.base, find.number);
  // A truncated module is copied up to the end of the file.
  const int64_t length =
      std::min(check.length, std::max<int64_t>(0, thing.bytes.size() - find.start));
  const bool load = s_.info && length <= kMaxInfoBytes;
  ModuleWriter::Copy copy(writer_->fs());
  if (s_.depack && format.depack != nullptr) {
    writer_->DepackModule(thing.bytes, find.start, length, !check.truncated, format, buffer_, &copy);
  } else {
    writer_->CopyModule(thing.bytes, find.start, length, load, buffer_, &copy);
  }
  const std::string ext(copy.depacked ? formats::Mod().extension : format.extension);
  const CopyResult& copied = copy.result;
  if (copied.read_error != 0) {
    copy.file.Abandon();
    Failed(thing.name, texts::FailureText(copied.read_error, thing.name));
    return;
  }
  const auto skip = [&](NotWritten why, const FindPlace* first) {
    copy.file.Abandon();
    // The summary counts the truncated modules among those written.
    if (check.truncated) --counts_.truncated;
    reporter_.Skipped(thing, find, why, first);
  };
  Facts facts;
  if (copied.write_error == 0 && planned != nullptr) {
    const std::string digest = util::Sha256::Hex(copy.sha.Finish());
    if (!planned->sha256.empty() && digest != planned->sha256) {
      copy.file.Abandon();
      Failed(thing.name, texts::Fill(texts::kNotAsPlanned, std::to_string(find.start)));
      return;
    }
    if (s_.info) {
      if (load) facts.info = LoadInfo(copy.bytes);
      if (!facts.info.loaded) {
        ++counts_.not_loaded;
        skip(NotWritten::kNotLoaded, nullptr);
        return;
      }
    }
  } else if (copied.write_error == 0) {
    NoteDigest(copy.sha.Finish(), find, &facts);
    const bool duplicate = facts.first != nullptr && !s_.keep_duplicates;
    if (s_.info && !duplicate) {
      if (load) facts.info = LoadInfo(copy.bytes);
      if (!facts.info.loaded) ++counts_.not_loaded;
    }
    if (duplicate) {
      skip(NotWritten::kDuplicate, facts.first);
      return;
    }
    if (s_.info && !facts.info.loaded) {
      skip(NotWritten::kNotLoaded, nullptr);
      return;
    }
  }
  int err = copy.begin_error != 0 ? copy.begin_error : copied.write_error;
  if (err == 0 && copied.copied == 0 && length > 0) {
    // The file shrank to before the module: there is nothing to write.
    copy.file.Abandon();
    Failed(thing.name, texts::Fill(texts::kModuleGone, std::to_string(find.start)));
    return;
  }
  std::string path;
  if (err == 0) err = writer_->Commit(&copy, stem, ext, &path);
  if (err != 0) {
    copy.file.Abandon();
    const std::string& dir = writer_->dir();
    Failed(dir + "/" + stem + ext, texts::FailureText(err, dir + "/"));
    stopped_ = true;
    return;
  }
  ++counts_.written;
  // The file may have shrunk since it was checked: what was copied is what
  // is reported.
  if (copied.copied < check.length && !check.truncated) ++counts_.truncated;
  reporter_.Wrote(thing, find, path, copied.copied, check.length, facts.first, copy.note);
}

}  // namespace sonarex::cli
