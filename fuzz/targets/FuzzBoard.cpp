/*
 * Gives each fuzz run a fresh board: an emptied scratch directory as current directory, a virtual
 * clock, an in-memory console and the program's modules started in order. A target builds a
 * FuzzBoard, writes its files, calls Run, and lets the destructor run the exit chain and look for
 * files left open. The directory, clock and saved values are process-wide statics, so only one
 * board may live at a time. The free functions cut inputs into parts, damage them with pokes and
 * report findings by aborting.
 */
#include "fuzz/targets/FuzzBoard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "areas/Ems.h"
#include "areas/RecordStore.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/Multitasker.h"
#include "files/UserFile.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/ProcessEnv.h"
#include "tools/boardbuilder/BoardBytes.h"
#include "tools/boardbuilder/BoardFiles.h"

namespace fs = std::filesystem;

namespace fuzz {
namespace {

// Few pages: a run never needs many, and starting the manager sizes a table by them.
constexpr int32_t kEmsPages = 64;

// The directory lives as long as the process; every run empties it first.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path p = fs::temp_directory_path() / ("letterdrop-fuzz-" + std::to_string(rd()));
      std::error_code ec;
      // False when the name already exists, so a directory made by someone else is never adopted;
      // another random name is tried.
      if (fs::create_directory(p, ec)) {
        path_ = p.string();
        return;
      }
    }
    throw std::runtime_error("no scratch directory for the fuzz run");
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void Empty() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Made at first use and removed at normal process exit. An abort skips the destructor, so the
// files of a failing run stay on disk.
ScratchDir& Scratch() {
  static ScratchDir dir;
  return dir;
}

platform::VirtualClock& TheVirtualClock() {
  static platform::VirtualClock clock;
  return clock;
}

fs::path& SavedDir() {
  static fs::path saved;
  return saved;
}

// The casts come before the shifts because a top byte of 0x80 or more would not fit a signed int
// when shifted by 24.
uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Volatile, so the compiler must keep the reads that Consume makes.
volatile uint64_t g_sink = 0;

// By PokeValue.
const uint32_t kPokeValues[] = {0, 0x7FFFFFFF, 0x80000000, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 256, 1024, 8332};

// Descriptors open in this process; a run must leave as many as it found, or a module
// kept a file open past its exit handler.
int OpenDescriptors() {
  std::error_code ec;
  int n = 0;
  // The iterator's own descriptor is counted as well, but in both counts, so it cancels out. Where
  // the directory cannot be read the count is 0.
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

int& DescriptorsAtStart() {
  static int n = 0;
  return n;
}

}  // namespace

// Each part is a 32-bit little-endian length and its bytes. kAbsentPart means no file, while
// length 0 means an empty one. Parts the input ends before stay absent.
std::vector<std::optional<Bytes>> SplitInput(const uint8_t* data, size_t size, size_t parts) {
  std::vector<std::optional<Bytes>> out(parts);
  size_t at = 0;
  for (size_t i = 0; i < parts; ++i) {
    if (size - at < 4) break;
    uint32_t length = Little32(data + at);
    at += 4;
    if (length == kAbsentPart) continue;
    // A length beyond the input is cut: 10 with 3 bytes left gives a part of 3.
    size_t take = std::min<size_t>(length, size - at);
    out[i] = Bytes(data + at, data + at + take);
    at += take;
  }
  return out;
}

Bytes JoinParts(const std::vector<std::optional<Bytes>>& parts) {
  Bytes out;
  for (const auto& part : parts) {
    uint32_t length = part ? static_cast<uint32_t>(part->size()) : kAbsentPart;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
    if (part) out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

// Pokes apply in order, so one that changes a file's header moves the records later pokes address.
// An incomplete poke at the end is ignored, and absent files stay absent.
void ApplyPokes(const uint8_t* pokes, size_t size, const std::vector<std::optional<Bytes>*>& files) {
  if (files.empty()) return;
  size = std::min(size, kMaxPokes * kPokeSize);
  for (size_t at = 0; at + kPokeSize <= size; at += kPokeSize) {
    std::optional<Bytes>& file = *files[pokes[at] % files.size()];
    if (!file) continue;
    Bytes& b = *file;
    int64_t base = 0;
    // Record 0 means the file's start. Others are placed by the header as it now stands: with
    // record size 160 and data offset 512, record 3 starts at 512 + 2 * 160 = 832. The sum is
    // 64-bit because a damaged header can make it negative or very large.
    if (const uint8_t record = pokes[at + 1]; record != 0) {
      if (b.size() < 12) continue;
      const int64_t recordSize = b[2] | b[3] << 8;
      const int64_t dataOffset = static_cast<int32_t>(Little32(&b[4]));
      base = dataOffset + (record - 1) * recordSize;
    }
    const int64_t position = base + pokes[at + 2];
    // The step is the signed high half of the byte, -8 to 7: 0x90 is -112, which shifts to -7.
    // Added unsigned, it wraps, so base 0 with step -1 writes 0xFFFFFFFF.
    const int step = static_cast<int8_t>(pokes[at + 4]) >> 4;
    const uint32_t value = kPokeValues[pokes[at + 3] % std::size(kPokeValues)] + static_cast<uint32_t>(step);
    // Each byte is checked by itself, so a value across the end is written in part and the file
    // never grows.
    for (int64_t i = 0; i < 4; ++i)
      if (position + i >= 0 && position + i < static_cast<int64_t>(b.size()))
        b[static_cast<size_t>(position + i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

Bytes Poke(uint8_t file, uint8_t record, uint8_t offset, PokeValue base, int step) {
  return {file, record, offset, base, static_cast<uint8_t>((step & 0xF) << 4)};
}

FuzzBoard::FuzzBoard() {
  ScratchDir& dir = Scratch();
  dir.Empty();
  // Counted before any module starts, so whatever they open and keep shows up in the destructor.
  DescriptorsAtStart() = OpenDescriptors();
  SavedDir() = fs::current_path();
  fs::current_path(dir.Path());

  platform::ResetExitChain();
  platform::ConsoleStartMemory();
  // A new clock value each time, so no run inherits the time an earlier one reached.
  TheVirtualClock() = platform::VirtualClock();
  platform::SetClock(&TheVirtualClock());
  platform::SetFileSystem(nullptr);
  platform::ClearEnvOverrides();
  platform::SetEnvOverride("SLBBS", std::nullopt);
  platform::ClearHeapOverride();

  // The driver's order, so that the exit chain runs in the program's own order.
  DetectMultitasker();
  ConfigInit();
  FileLayerInit();
  UserFilesInit();
  EmsReset();
  EmsSetPageLimit(kEmsPages);
  EmsStart();
  RecordStoreStart();
}

FuzzBoard::~FuzzBoard() {
  // The exit handlers must run before the descriptors are counted, since they close the modules'
  // files.
  platform::RunExitChain();
  platform::ResetExitChain();
  CloseConfig();
  RecordStoreReset();
  EmsReset();
  platform::SetClock(nullptr);
  std::error_code ec;
  fs::current_path(SavedDir(), ec);
  int left = OpenDescriptors();
  if (left > DescriptorsAtStart()) {
    std::fprintf(stderr, "fuzz run left %d file(s) open\n", left - DescriptorsAtStart());
    std::abort();
  }
}

const std::string& FuzzBoard::Dir() const { return Scratch().Path(); }

std::string FuzzBoard::PathOf(const std::string& name) const { return Dir() + "/" + name; }

void FuzzBoard::WriteFile(const std::string& name, const std::optional<Bytes>& bytes) const {
  if (bytes) board::WriteFileBytes(PathOf(name), *bytes);
}

// Fills Config in memory without a CONFIG.SL2, and sets MultiNode and DelayMethod by hand because
// LoadConfig is not called.
void FuzzBoard::UseConfig(int16_t nodeCount) const {
  board::ConfigSpec plan;
  plan.dataPath = Dir() + "/";
  plan.nodeCount = nodeCount;
  board::Bytes image = board::BuildConfig(plan);
  std::copy(image.begin(), image.end(), Config.bytes.begin());
  MultiNode = Config.NodeCount() > 1;
  DelayMethod = Config.DelayMethodByte();
}

// A program exit or running out of keys is a normal end of a run; other exceptions pass through.
// Code after the throw inside reader is skipped, so results must be left in captured variables.
void FuzzBoard::Run(const std::function<void()>& reader) const {
  try {
    reader();
  } catch (const platform::ProgramExit&) {
  } catch (const platform::KeysExhausted&) {
  }
}

platform::VirtualClock& FuzzBoard::Clock() const { return TheVirtualClock(); }

// Does not return, and callers rely on that to stop before using data that failed a check.
void Finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void Consume(const std::string& s) {
  for (unsigned char c : s) g_sink = g_sink + c;
}

void Consume(int64_t v) { g_sink = g_sink + static_cast<uint64_t>(v); }

}  // namespace fuzz
