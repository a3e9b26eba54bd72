/*
 * Turns I/O events into an ordered list of calls, then replays that list to build the directories
 * a power loss could leave. The replay holds synced bytes in `durable` and the indexes of calls
 * not yet synced in `pending`; a sync applies calls from the second to the first. An image starts
 * from the durable state and lets a random part of the pending calls land on it. The choices come
 * from the caller's generator, so the same recording, moment and generator state give the same
 * image.
 */
#include "support/power_loss.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include <gtest/gtest.h>

namespace dravino::testing {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> path_of_descriptor(int fd) {
  std::array<char, 4096> target;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long path without an error and adds no terminator, so a result that fills the
  // buffer counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) == target.size()) return std::nullopt;
  return fs::path(std::string(target.data(), static_cast<size_t>(n)));
}

void apply(std::vector<uint8_t>& file, const RecordedCall& call) {
  if (call.kind == RecordedCall::Kind::Truncate) {
    file.resize(call.offset);
  } else if (call.kind == RecordedCall::Kind::Write) {
    // A write past the end leaves zeros in the gap, and one inside the file must not shorten it:
    // 10 bytes at 200 in a 100-byte file make it 210 long, with 100 to 199 zero.
    file.resize(std::max<uint64_t>(file.size(), call.offset + call.bytes.size()));
    std::ranges::copy(call.bytes, file.begin() + static_cast<std::ptrdiff_t>(call.offset));
  }
}

// The units of `size` bytes a write or a truncation changes, from the
// file's length before it.
std::pair<uint64_t, uint64_t> units_touched(const RecordedCall& call, uint64_t length_before, uint64_t size) {
  uint64_t from = call.offset;
  uint64_t to = call.offset + call.bytes.size();
  if (call.kind == RecordedCall::Kind::Truncate) {
    // A truncation changes what lies between the two lengths, whether it cuts the file or extends
    // it.
    from = std::min(length_before, call.offset);
    to = std::max(length_before, call.offset);
  }
  // A half-open range, rounded down at the start and up at the end: 100 bytes written at 500 in
  // 512-byte units give {0, 2}, units 0 and 1.
  return {from / size, (to + size - 1) / size};
}

// The bytes of unit `u` of `file` (fewer at its end).
std::vector<uint8_t> unit_of(const std::vector<uint8_t>& file, uint64_t u, uint64_t size) {
  // Both bounds stop at the file's length, so a unit wholly past the end comes back empty.
  const uint64_t from = std::min<uint64_t>(file.size(), u * size);
  const uint64_t to = std::min<uint64_t>(file.size(), from + size);
  return {file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Lays `bytes` as unit `u` of `file`: past their end the unit reads as
// zeros, as a file extended later reads where it once ended.
void put_unit(std::vector<uint8_t>& file, uint64_t u, uint64_t size, const std::vector<uint8_t>& bytes) {
  const uint64_t at = u * size;
  // This can round the file up to a whole unit, so callers set the real length once their units
  // are laid.
  file.resize(std::max<uint64_t>(file.size(), at + size));
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
  std::ranges::copy(bytes, file.begin() + static_cast<std::ptrdiff_t>(at));
}

// What lands whole: the cache's pages, as the kernel writes them back, or
// the device's sectors, which a write cut short lands some of.
uint64_t landing_unit(std::mt19937_64& random) { return (random() & 1) != 0 ? CACHE_PAGE_SIZE : SECTOR_SIZE; }

RecordedCall recorded(RecordedCall::Kind kind, std::string file, uint64_t offset = 0) {
  RecordedCall call;
  call.kind = kind;
  call.file = std::move(file);
  call.offset = offset;
  return call;
}

bool coin(std::mt19937_64& random) { return (random() & 1) != 0; }

size_t uniform(std::mt19937_64& random, size_t n) {
  return std::uniform_int_distribution<size_t>(0, n)(random);  // 0 .. n
}

}  // namespace

// The directory is resolved because it is compared with paths read from /proc, which have no
// symbolic links left in them. `replaced_` is the last member, so the hook goes in once the others
// are built. Recorders whose lives overlap must end in reverse order, since each puts back the
// hook it found.
PowerLossRecorder::PowerLossRecorder(fs::path directory)
    : directory_(fs::weakly_canonical(directory)), replaced_(kernel::set_io_hook(this)) {}

PowerLossRecorder::~PowerLossRecorder() { kernel::set_io_hook(replaced_); }

std::optional<std::string> PowerLossRecorder::entry_of(int fd) {
  auto path = path_of_descriptor(fd);
  if (!path || path->parent_path() != directory_) return std::nullopt;
  return path->filename().string();
}

// The hook runs before the call it reports, so whether an open created its file is known only
// later. Each later event or query settles the question by looking for the file; an open that
// failed leaves no Create.
void PowerLossRecorder::note_creation() {
  if (!opening_) return;
  std::error_code ec;
  if (fs::exists(directory_ / *opening_, ec)) calls_.push_back(recorded(RecordedCall::Kind::Create, *opening_));
  opening_.reset();
}

size_t PowerLossRecorder::now() {
  note_creation();
  return calls_.size();
}

const std::vector<RecordedCall>& PowerLossRecorder::calls() {
  note_creation();
  return calls_;
}

int PowerLossRecorder::before(const kernel::IoEvent& event) {
  using kernel::IoCall;
  // Comes before the new event is handled, so that a file's Create stands ahead of the first write
  // to it.
  note_creation();
  switch (event.call) {
    case IoCall::Open: {
      fs::path path(event.name);
      if (event.fd >= 0) {
        auto at = path_of_descriptor(event.fd);
        if (!at) return 0;
        // A relative name starts at the directory descriptor; an absolute one replaces that path
        // in the join.
        path = *at / path;
      }
      path = fs::weakly_canonical(fs::absolute(path));
      std::error_code ec;
      if (path.parent_path() == directory_ && !fs::exists(path, ec)) opening_ = path.filename().string();
      return 0;
    }
    case IoCall::Write: {
      auto entry = entry_of(event.fd);
      if (!entry) return 0;
      if (event.offset < 0) {
        ADD_FAILURE() << "a write at the file's position in " << *entry << " is not modelled";
        return 0;
      }
      RecordedCall call = recorded(RecordedCall::Kind::Write, *entry, static_cast<uint64_t>(event.offset));
      call.bytes.reserve(event.length);
      // The pieces are joined, so the replay sees one write at one offset.
      for (auto piece : event.pieces) call.bytes.insert(call.bytes.end(), piece.begin(), piece.end());
      calls_.push_back(std::move(call));
      return 0;
    }
    case IoCall::Truncate:
      if (auto entry = entry_of(event.fd)) {
        calls_.push_back(recorded(RecordedCall::Kind::Truncate, *entry, static_cast<uint64_t>(event.offset)));
      }
      return 0;
    case IoCall::SyncData:
    case IoCall::SyncAll:
      // Both kinds of sync are recorded alike, so a data sync also makes the file's length durable
      // in the replay.
      if (auto entry = entry_of(event.fd)) calls_.push_back(recorded(RecordedCall::Kind::Sync, *entry));
      return 0;
    case IoCall::SyncDirectory:
      if (path_of_descriptor(event.fd) == directory_) calls_.push_back(recorded(RecordedCall::Kind::SyncDirectory, {}));
      return 0;
    case IoCall::Remove:
      if (path_of_descriptor(event.fd) == directory_) {
        ADD_FAILURE() << "removing " << event.name << " is not modelled";
      }
      return 0;
    case IoCall::Read:
    case IoCall::MakeDirectory:
    case IoCall::Lock:
      return 0;
  }
  return 0;
}

const char* landing_name(Landing landing) {
  switch (landing) {
    case Landing::Lost: return "lost";
    case Landing::Torn: return "torn";
    case Landing::Reordered: return "reordered";
  }
  return "?";
}

CrashImage CrashPoint::image(Landing landing, std::mt19937_64& random) const {
  const auto& calls = *calls_;
  // The pending creations land in order up to a random one.
  CrashImage files;
  for (const auto& name : entries) files[name] = durable.at(name);
  std::vector<std::string> created;
  for (size_t i : pending) {
    if (calls[i].kind == RecordedCall::Kind::Create) created.push_back(calls[i].file);
  }
  // Keeps the first 0 to all of the creations: with three pending, a draw of 2 keeps the first
  // two, so no file appears without those created before it.
  created.resize(uniform(random, created.size()));
  // The bytes may already be synced although the name was not.
  for (const auto& name : created) files[name] = durable.at(name);
  // Each file's pending writes and truncations land on their own.
  for (auto& [name, bytes] : files) {
    std::vector<const RecordedCall*> changes;
    for (size_t i : pending) {
      if (calls[i].file == name && calls[i].kind != RecordedCall::Kind::Create) changes.push_back(&calls[i]);
    }
    // One unit size holds for all of this file's changes, as the unit numbers below are counted in
    // it.
    const uint64_t unit = landing_unit(random);
    if (landing == Landing::Reordered) {
      // The file has the length it had after any of the changes, or its
      // synced one. Every unit a change touched holds the version it had
      // after any of them, or its synced one, but none older than a
      // truncation that cut it and whose length landed: the blocks that it
      // freed no longer hold what they held.
      const size_t landed = uniform(random, changes.size());
      std::vector<uint8_t> memory = bytes;
      uint64_t length = memory.size();
      std::map<uint64_t, std::vector<std::vector<uint8_t>>> versions;
      std::map<uint64_t, size_t> oldest;  // by unit: the first version it may hold
      for (size_t c = 0; c < changes.size(); ++c) {
        const uint64_t before = memory.size();
        apply(memory, *changes[c]);
        if (c < landed) length = memory.size();
        const auto [first, end] = units_touched(*changes[c], before, unit);
        for (uint64_t u = first; u < end; ++u) {
          versions[u].push_back(unit_of(memory, u, unit));
          // The size after the push is this truncation's version number, counted from 1. If a unit
          // is written, truncated and written again, and the truncation's length landed, `oldest`
          // is 2 and the draw below is 2 or 3: neither the synced bytes nor the first write can
          // return.
          if (c < landed && changes[c]->kind == RecordedCall::Kind::Truncate) oldest[u] = versions[u].size();
        }
      }
      for (const auto& [u, list] : versions) {
        const size_t from = oldest.contains(u) ? oldest[u] : 0;
        // Version 0 is the synced one, already in `bytes`, so only k > 0 lays anything.
        if (size_t k = from + uniform(random, list.size() - from); k > 0) put_unit(bytes, u, unit, list[k - 1]);
      }
      // Units may have been laid past the landed length, or stop short of it; this cuts the file
      // or fills it with zeros.
      bytes.resize(length);
      continue;
    }
    // Those before a random one land whole, in order.
    const size_t cut = uniform(random, changes.size());
    for (size_t i = 0; i < cut; ++i) apply(bytes, *changes[i]);
    if (landing != Landing::Torn || cut == changes.size()) continue;
    const RecordedCall& torn = *changes[cut];
    if (torn.kind != RecordedCall::Kind::Write) {
      // A truncation has no units to tear, so it lands whole or not at all.
      if (coin(random)) apply(bytes, torn);
      continue;
    }
    // A proper part of the write's units, when it has two or more.
    std::vector<uint8_t> whole = bytes;
    const uint64_t length = whole.size();
    apply(whole, torn);
    const auto [first, end] = units_touched(torn, length, unit);
    std::vector<bool> lands(end - first);
    for (size_t u = 0; u < lands.size(); ++u) lands[u] = coin(random);
    // The remainder is 0 when no unit or every unit lands; one flip then makes 0 of 4 into 1, or 4
    // of 4 into 3. The size test comes first and keeps an empty range from dividing by zero.
    if (lands.size() > 1 && std::ranges::count(lands, true) % lands.size() == 0) {
      lands[uniform(random, lands.size() - 1)].flip();
    }
    for (uint64_t u = first; u < end; ++u) {
      if (lands[u - first]) put_unit(bytes, u, unit, unit_of(whole, u, unit));
    }
    // The length lands apart from the data: a write that extended the file may lose its new tail,
    // or show zeros where a unit did not land.
    bytes.resize(coin(random) ? whole.size() : length);
  }
  return files;
}

void for_each_crash_point(const std::vector<RecordedCall>& calls,
                          const std::function<void(const CrashPoint&)>& visit) {
  CrashPoint point;
  // The point refers to the recording, and one point is updated through the whole walk. A visitor
  // that keeps state must copy it, and a copy can build images only while `calls` lives.
  point.calls_ = &calls;
  for (size_t i = 0; i <= calls.size(); ++i) {
    const bool end = i == calls.size();
    if (end || calls[i].kind == RecordedCall::Kind::Sync || calls[i].kind == RecordedCall::Kind::SyncDirectory) {
      // The visit comes before the sync takes effect: for create, write, sync the moments are 2,
      // with both calls pending, and 3, with the create still pending.
      point.moment = i;
      visit(point);
    }
    if (end) break;
    const RecordedCall& call = calls[i];
    switch (call.kind) {
      case RecordedCall::Kind::Create:
        // image() looks up every created name in `durable`, so the file needs an entry before its
        // first sync.
        point.durable.try_emplace(call.file);
        point.pending.push_back(i);
        break;
      case RecordedCall::Kind::Write:
      case RecordedCall::Kind::Truncate: point.pending.push_back(i); break;
      case RecordedCall::Kind::Sync:
        // The predicate applies each call as it removes it, in recorded order, since a later write
        // may cover an earlier one. Creations stay, because syncing a file does not make its name
        // durable.
        std::erase_if(point.pending, [&](size_t p) {
          const RecordedCall& done = calls[p];
          if (done.file != call.file || done.kind == RecordedCall::Kind::Create) return false;
          apply(point.durable[call.file], done);
          return true;
        });
        break;
      case RecordedCall::Kind::SyncDirectory:
        // Only names become durable here; writes to the files wait for their own sync.
        std::erase_if(point.pending, [&](size_t p) {
          if (calls[p].kind != RecordedCall::Kind::Create) return false;
          point.entries.push_back(calls[p].file);
          return true;
        });
        break;
    }
  }
}

void write_image(const CrashImage& image, const fs::path& directory) {
  fs::create_directories(directory);
  for (const auto& [name, bytes] : image) {
    std::ofstream file(directory / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace dravino::testing
