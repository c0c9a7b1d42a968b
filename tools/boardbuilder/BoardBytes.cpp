/*
 * Assembles record-file images in memory, reads them back and alters files on disk. A caller fills
 * a RecordFile, computes links with BuildTree, stores them with ApplyTree and flattens the result
 * with BuildRecordFile. From then on RecordOf and WalkTree find their way by the size and offset
 * fields inside the flat image. Records have to be in the RecordFile before ApplyTree or
 * FreeRecordsInChain run, because both address them by number. The file functions at the end keep
 * no state between calls; their error texts depend on errno being read straight after the failing
 * call.
 */
#include "tools/boardbuilder/BoardBytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace board {

namespace {

// Grows but does not shrink, so fields can be put in any order and skipped bytes read as zero.
void Grow(Bytes& b, size_t end) {
  if (b.size() < end) b.resize(end, 0);
}

}  // namespace

// ---- fields ---------------------------------------------------------------------------------

void PutU8(Bytes& b, size_t offset, uint8_t v) {
  Grow(b, offset + 1);
  b[offset] = v;
}

void PutU16(Bytes& b, size_t offset, uint16_t v) {
  // Putting at offset 3 of an empty buffer makes it 5 bytes long, the first three zero.
  Grow(b, offset + 2);
  // 0x1234 is stored as 34 12.
  b[offset] = static_cast<uint8_t>(v & 0xFF);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void PutI16(Bytes& b, size_t offset, int16_t v) { PutU16(b, offset, static_cast<uint16_t>(v)); }

void PutI32(Bytes& b, size_t offset, int32_t v) {
  Grow(b, offset + 4);
  // The shifts work on the unsigned value, so -2 becomes 0xFFFFFFFE and is stored as FE FF FF FF.
  uint32_t u = static_cast<uint32_t>(v);
  for (size_t i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

// v must be a different buffer from b: growing b would change v's size in the middle of the copy.
void PutBytes(Bytes& b, size_t offset, const Bytes& v) {
  Grow(b, offset + v.size());
  std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A read past the end yields 0 instead of failing. The wider Gets are built on this one, so a
// truncated image reads as zeros where its bytes are gone.
uint8_t GetU8(const Bytes& b, size_t offset) { return offset < b.size() ? b[offset] : 0; }

uint16_t GetU16(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>(GetU8(b, offset) | (GetU8(b, offset + 1) << 8));
}

int16_t GetI16(const Bytes& b, size_t offset) { return static_cast<int16_t>(GetU16(b, offset)); }

int32_t GetI32(const Bytes& b, size_t offset) {
  uint32_t u = 0;
  // The byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 as a plain
  // int would run into the sign bit.
  for (size_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(GetU8(b, offset + i)) << (8 * i);
  return static_cast<int32_t>(u);
}

void PutPString(Bytes& b, size_t offset, const std::string& text, size_t maxLength) {
  // The count has to fit in one byte, so 255 is the ceiling even when maxLength is larger; the
  // room reserved is still maxLength + 1.
  size_t n = std::min(text.size(), std::min<size_t>(maxLength, 255));
  Grow(b, offset + 1 + maxLength);
  // Clears the whole field first, so neither filler bytes nor a longer earlier string remain
  // behind the text.
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(offset),
            b.begin() + static_cast<std::ptrdiff_t>(offset + 1 + maxLength), 0);
  b[offset] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) b[offset + 1 + i] = static_cast<uint8_t>(text[i]);
}

std::string GetPString(const Bytes& b, size_t offset) {
  // The stored count alone sets the length. A count of 200 in a 25-character field returns 200
  // characters, taken from the following fields and then as zeros past the buffer.
  size_t n = GetU8(b, offset);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(GetU8(b, offset + 1 + i)));
  return s;
}

// ---- attribute sets -------------------------------------------------------------------------

uint32_t Attributes(const std::string& letters) {
  uint32_t bits = 0;
  for (char c : letters) {
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // A is bit 1 and X is bit 24; bit 0 has no letter. "AC" gives 2 | 8 = 10.
    if (u >= 'A' && u <= 'X') bits |= 1u << (u - 'A' + 1);
  }
  return bits;
}

// Letters come out once each in ascending order, so "ca" passed through Attributes and back is
// "AC". Bits 0 and 25 to 31 are dropped.
std::string AttributeLetters(uint32_t bits) {
  std::string s;
  for (int flag = 1; flag <= 24; ++flag)
    if (bits & (1u << flag)) s.push_back(static_cast<char>('A' + flag - 1));
  return s;
}

void PutAttributes(Bytes& b, size_t offset, uint32_t bits) { PutI32(b, offset, static_cast<int32_t>(bits)); }

uint32_t GetAttributes(const Bytes& b, size_t offset) { return static_cast<uint32_t>(GetI32(b, offset)); }

// ---- key orders -----------------------------------------------------------------------------

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

int CompareKeys(KeyOrder order, const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x, y;
    if (order == KeyOrder::Exact) {
      x = static_cast<uint8_t>(a[i]);
      y = static_cast<uint8_t>(b[i]);
    } else {
      uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
      // Folding is done on the unsigned byte, before the signed reading below. The byte 0x80 then
      // counts as -128 and sorts before 'A', whereas Exact sorts it after 'z'.
      if (ca >= 'a' && ca <= 'z') ca = static_cast<uint8_t>(ca - 32);
      if (cb >= 'a' && cb <= 'z') cb = static_cast<uint8_t>(cb - 32);
      x = static_cast<int8_t>(ca);
      y = static_cast<int8_t>(cb);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // Every shared byte is equal here, so length decides: "AB" comes before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- shared record file images --------------------------------------------------------------

Bytes BuildRecordFile(const RecordFile& f) {
  // A smaller offset would let the records overlap the header fields. The check also rules out
  // negative values before the cast to size_t.
  if (f.dataOffset < static_cast<int32_t>(FileHeaderSize))
    throw std::invalid_argument("dataOffset below the 12-byte header");
  size_t data = static_cast<size_t>(f.dataOffset);
  Bytes out;
  out.reserve(data + f.records.size() * f.recordSize);
  out.resize(data, 0);
  PutU16(out, 0, f.headerWord0);
  PutU16(out, 2, f.recordSize);
  PutI32(out, 4, f.dataOffset);
  PutI32(out, 8, f.freeHead);
  size_t ownerRoom = data - FileHeaderSize;
  std::copy_n(f.ownerArea.begin(), std::min(ownerRoom, f.ownerArea.size()), out.begin() + FileHeaderSize);
  for (const Bytes& r : f.records) {
    size_t start = out.size();
    // Each record takes exactly recordSize bytes whatever its own length, which keeps record n at
    // dataOffset + (n - 1) * recordSize, the position RecordOf computes.
    out.resize(start + f.recordSize, 0);
    std::copy_n(r.begin(), std::min<size_t>(r.size(), f.recordSize), out.begin() + static_cast<std::ptrdiff_t>(start));
  }
  return out;
}

Bytes FreeRecord(size_t recordSize, int32_t nextFree) {
  // Built with at least 6 bytes so that the mark and the link fit, then cut to the wanted size. A
  // record size of 4 keeps the mark and only half of the link.
  Bytes r(std::max<size_t>(recordSize, 6), 0);
  r[0] = FreeRecordMark;
  r[1] = 0;
  PutI32(r, 2, nextFree);
  r.resize(recordSize);
  return r;
}

void AppendFreeRecords(RecordFile& f, int count) {
  if (count <= 0) return;
  int32_t last = static_cast<int32_t>(f.records.size());
  for (int i = 1; i <= count; ++i) {
    // With 3 records, an empty chain and count 2, record 4 links to 5, record 5 links to 0 and the
    // free head becomes 4.
    int32_t link = (i == count) ? f.freeHead : last + i + 1;
    f.records.push_back(FreeRecord(f.recordSize, link));
  }
  f.freeHead = last + 1;
}

void FreeRecordsInChain(RecordFile& f, const std::vector<int32_t>& recordNumbers) {
  // Runs backwards because each record is pushed onto the front of the chain. For {2, 5} with free
  // head 7, record 5 links to 7, then 2 links to 5, and 2 is the new head. The numbers must be
  // distinct, as a repeated one would close the chain into a loop.
  for (size_t i = recordNumbers.size(); i-- > 0;) {
    int32_t n = recordNumbers[i];
    // Numbers later in the list have already been freed when this throws.
    if (n < 1 || n > static_cast<int32_t>(f.records.size()))
      throw std::out_of_range("free record number outside the file");
    Bytes& r = f.records[static_cast<size_t>(n - 1)];
    // Makes room for the mark and link even in a short record. Bytes from 6 on keep their old
    // content.
    r.resize(std::max<size_t>(f.recordSize, 6), 0);
    r[0] = FreeRecordMark;
    r[1] = 0;
    PutI32(r, 2, f.freeHead);
    f.freeHead = n;
  }
}

// ---- trees ----------------------------------------------------------------------------------

TreeLinks BuildTree(std::vector<TreeKey> keys, KeyOrder order, TreeShape shape) {
  TreeLinks t;
  int32_t maxRecord = 0;
  // The link vectors are indexed by record number, so they span the highest record and not just
  // the key count. Records without a key keep 0, which means no child; keyed records must
  // therefore be numbered from 1.
  for (const TreeKey& k : keys) maxRecord = std::max(maxRecord, k.record);
  t.left.assign(static_cast<size_t>(maxRecord) + 1, 0);
  t.right.assign(static_cast<size_t>(maxRecord) + 1, 0);
  if (keys.empty()) return t;

  if (shape == TreeShape::InsertionOrder) {
    // Iterative insertion: sorted input gives a list as deep as the key count.
    t.root = keys[0].record;
    // Points into keys, which this branch neither sorts nor resizes, so the pointers stay valid
    // until the return.
    std::vector<const std::string*> keyOf(static_cast<size_t>(maxRecord) + 1, nullptr);
    keyOf[static_cast<size_t>(keys[0].record)] = &keys[0].key;
    for (size_t i = 1; i < keys.size(); ++i) {
      const TreeKey& k = keys[i];
      keyOf[static_cast<size_t>(k.record)] = &k.key;
      int32_t node = t.root;
      for (;;) {
        // Equal keys go right, so the first of equal keys is met first by a search.
        bool goLeft = CompareKeys(order, k.key, *keyOf[static_cast<size_t>(node)]) < 0;
        std::vector<int32_t>& side = goLeft ? t.left : t.right;
        // A zero link is a vacant place, and the new record goes there. Keys B, A, C in records 1,
        // 2, 3 give root 1 with left child 2 and right child 3.
        if (side[static_cast<size_t>(node)] == 0) {
          side[static_cast<size_t>(node)] = k.record;
          break;
        }
        node = side[static_cast<size_t>(node)];
      }
    }
    return t;
  }

  // The stable sort keeps equal keys in the order given, so the leftmost of them is also the first
  // one supplied.
  std::stable_sort(keys.begin(), keys.end(),
                   [order](const TreeKey& a, const TreeKey& b) { return CompareKeys(order, a.key, b.key) < 0; });
  // Balanced: the median of each range is the subtree root. Depth is log2(n), so recursion
  // is safe even for very large files.
  std::function<int32_t(size_t, size_t)> build = [&](size_t lo, size_t hi) -> int32_t {
    if (lo >= hi) return 0;
    // Five distinct keys take index 2 as root, then index 1 for the left range 0..1 and index 4
    // for the right range 3..4.
    size_t mid = lo + (hi - lo) / 2;
    // Among equal keys take the leftmost as the subtree root so that equal keys lie to its
    // right, as an insertion would have placed them.
    while (mid > lo && CompareKeys(order, keys[mid - 1].key, keys[mid].key) == 0) --mid;
    int32_t node = keys[mid].record;
    t.left[static_cast<size_t>(node)] = build(lo, mid);
    t.right[static_cast<size_t>(node)] = build(mid + 1, hi);
    return node;
  };
  t.root = build(0, keys.size());
  return t;
}

void ApplyTree(RecordFile& f, const TreeLinks& links, int32_t keyCount) {
  // The index header starts at byte 0 of the owner area, which BuildRecordFile places at file
  // offset 12. The root put at 0 and the count put at 8 are therefore read back at 12 and 20.
  if (f.ownerArea.size() < IndexHeaderSize) f.ownerArea.resize(IndexHeaderSize, 0);
  PutI32(f.ownerArea, 0, links.root);
  PutI32(f.ownerArea, 8, keyCount);
  for (size_t n = 1; n < links.left.size(); ++n) {
    if (n > f.records.size()) break;
    Bytes& r = f.records[n - 1];
    if (!r.empty() && r[0] == FreeRecordMark && links.left[n] == 0 && links.right[n] == 0)
      continue;  // a free record keeps its chain link in bytes 2..5
    // Zero links are written too, which clears whatever a leaf's record held there. PutI32
    // lengthens a record that is too short for them.
    PutI32(r, TreeLeftOffset, links.left[n]);
    PutI32(r, TreeRightOffset, links.right[n]);
  }
}

int32_t IndexRoot(const Bytes& file) { return GetI32(file, 12); }
int32_t IndexKeyCount(const Bytes& file) { return GetI32(file, 20); }

Bytes RecordOf(const Bytes& file, int32_t n) {
  uint16_t size = GetU16(file, 2);
  // Positions are computed in 64 bits, since a record number times the size can exceed 32 bits.
  // With size 100 and data offset 24, record 3 occupies bytes 224 to 323.
  int64_t data = GetI32(file, 4);
  if (n < 1 || size == 0 || data < 0) return {};
  int64_t pos = data + static_cast<int64_t>(n - 1) * size;
  if (pos + size > static_cast<int64_t>(file.size())) return {};
  return Bytes(file.begin() + pos, file.begin() + pos + size);
}

bool WalkTree(const Bytes& file, std::vector<int32_t>& inOrder) {
  inOrder.clear();
  uint16_t size = GetU16(file, 2);
  int64_t data = GetI32(file, 4);
  if (size == 0 || data < static_cast<int64_t>(FileHeaderSize) || data > static_cast<int64_t>(file.size()))
    return false;
  // A partial record at the end does not count: 250 bytes of data at size 100 make 2 records, and
  // a link to record 3 is refused.
  int64_t count = (static_cast<int64_t>(file.size()) - data) / size;
  std::vector<uint8_t> seen(static_cast<size_t>(count) + 1, 0);
  // Explicit stack: a degenerate tree may be as deep as the file is long.
  std::vector<int32_t> stack;
  int32_t node = IndexRoot(file);
  auto visit = [&](int32_t n) -> bool {
    // The range test has to come first because it guards the index into seen. A record is marked
    // when a link to it is followed, so a second link to it ends the walk whether it closes a loop
    // or merely shares a child. This also bounds the walk by the record count.
    if (n < 0 || n > count || seen[static_cast<size_t>(n)]) return false;
    seen[static_cast<size_t>(n)] = 1;
    return true;
  };
  if (node != 0 && !visit(node)) return false;
  while (node != 0 || !stack.empty()) {
    while (node != 0) {
      stack.push_back(node);
      int32_t left = GetI32(RecordOf(file, node), TreeLeftOffset);
      if (left != 0 && !visit(left)) return false;
      node = left;
    }
    // No left child remains, so the top of the stack is next in order. Root 2 with children 1 and
    // 3 stacks 2 and 1, then yields 1, 2, 3.
    node = stack.back();
    stack.pop_back();
    inOrder.push_back(node);
    int32_t right = GetI32(RecordOf(file, node), TreeRightOffset);
    if (right != 0 && !visit(right)) return false;
    node = right;
  }
  return true;
}

// ---- files ----------------------------------------------------------------------------------

std::string ErrorWords(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return "access denied";
    case ENOENT: return "no such file";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "path not found";
    case ENOSPC:
    case EDQUOT: return "disk full";
    default: return err != 0 ? std::strerror(err) : "error";
  }
}

namespace {

// Why the last open, read or write failed, in the words the board's programs use.
std::string Why() { return ErrorWords(errno); }

// Fails with the line and the system's error number of the moment.
[[noreturn]] void Failed(const std::string& line, bool written = false) {
  // Saved before any string is built here, because library calls may overwrite errno.
  const int err = errno;
  throw BoardFileError(line + ErrorWords(err), err, written);
}

}  // namespace

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  // Truncates an existing file and follows a symbolic link at the path, unlike WriteNewFile.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Failed("cannot create " + path + ": ");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Forces buffered bytes out now, so that a full disk shows in the stream state; a failure during
  // destruction would go unreported.
  out.flush();
  if (!out) Failed("cannot write " + path + ": ", true);
}

void WriteNewFile(const std::string& path, const Bytes& bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Looks at the name itself, so a link to a directory counts as a link and is removed, while a
  // real directory is refused.
  const fs::file_status there = fs::symlink_status(path, ec);
  if (fs::is_directory(there)) throw BoardFileError("cannot create " + path + ": is a directory", EISDIR);
  // remove takes the name away, never what a link names.
  if (fs::exists(there) && !fs::remove(path, ec) && ec)
    throw BoardFileError("cannot replace " + path + ": " + ErrorWords(ec.value()), ec.value());
  // "x": created exclusively, so nothing at the name is followed.
  std::FILE* out = std::fopen(path.c_str(), "wbx");
  if (!out && errno == EEXIST) throw BoardFileError("cannot create " + path + ": put there meanwhile", EEXIST);
  if (!out) Failed("cannot create " + path + ": ");
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Closing flushes the last buffered bytes and can fail although fwrite succeeded. It runs after
  // a short write as well, so the handle is released either way.
  if (std::fclose(out) != 0) written = false;
  if (!written) Failed("cannot write " + path + ": ", true);
}

void MakeDirectoriesBelow(const std::string& base, const std::string& dir) {
  namespace fs = std::filesystem;
  // The comparison works on path text alone: with base "b", the dir "b/x/../y" leaves just "y" to
  // create, and "b/../z" begins with ".." and is refused below.
  const fs::path root = fs::path(base).lexically_normal();
  const fs::path rel = fs::path(dir).lexically_normal().lexically_relative(root);
  fs::path at = root;
  for (const fs::path& part : rel) {
    if (part == "." || part.empty()) continue;
    if (part == "..") throw BoardFileError(dir + " does not lie below " + base, 0);
    at /= part;
    // Each level is examined before the next is appended, so a link is noticed before anything is
    // created underneath it.
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(at, ec);
    if (fs::is_symlink(there))
      throw BoardFileError(at.string() + " is a symbolic link: nothing is written through it", 0);
    if (fs::is_directory(there)) continue;
    if (fs::exists(there)) throw BoardFileError(at.string() + " is not a directory", ENOTDIR);
    if (!fs::create_directory(at, ec) && ec)
      throw BoardFileError("cannot create the directory " + at.string() + ": " + ErrorWords(ec.value()), ec.value());
  }
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + ": " + Why());
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return b;
}

void PokeBytes(const std::string& path, size_t offset, const Bytes& bytes) {
  // Opening for both input and output without truncation needs an existing file and keeps the
  // bytes around the poke.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) throw std::runtime_error("cannot open " + path + ": " + Why());
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot poke " + path);
}

void PokeU16(const std::string& path, size_t offset, uint16_t v) {
  Bytes b;
  PutU16(b, 0, v);
  PokeBytes(path, offset, b);
}

void PokeI32(const std::string& path, size_t offset, int32_t v) {
  Bytes b;
  PutI32(b, 0, v);
  PokeBytes(path, offset, b);
}

// This changes the header field only. The records stay where they were, so readers that use the
// header now compute other positions for record 2 and up.
void SetRecordSize(const std::string& path, uint16_t recordSize) { PokeU16(path, 2, recordSize); }
void SetDataOffset(const std::string& path, int32_t dataOffset) { PokeI32(path, 4, dataOffset); }
void SetFreeHead(const std::string& path, int32_t freeHead) { PokeI32(path, 8, freeHead); }
void SetIndexRoot(const std::string& path, int32_t root) { PokeI32(path, 12, root); }
void SetIndexKeyCount(const std::string& path, int32_t count) { PokeI32(path, 20, count); }

void SetTreeLink(const std::string& path, int32_t record, bool right, int32_t target) {
  Bytes head = ReadFileBytes(path);
  uint16_t size = GetU16(head, 2);
  int64_t data = GetI32(head, 4);
  // The position comes from the header as it is now, so links should be set before the size or
  // data offset is poked. For size 100, data offset 24, record 3 and the right link it is 24 + 200
  // + 5 = 229.
  int64_t pos =
      data + static_cast<int64_t>(record - 1) * size + static_cast<int64_t>(right ? TreeRightOffset : TreeLeftOffset);
  PokeI32(path, static_cast<size_t>(pos), target);
}

// A length above the current size extends the file with zeros instead.
void TruncateFile(const std::string& path, size_t length) { std::filesystem::resize_file(path, length); }

void ShiftModifiedTime(const std::string& path, int seconds) {
  // Works from the file's present time, not the clock, so repeated shifts add up.
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(seconds));
}

}  // namespace board
