/*
 * Keeps a journal of sending runs, one JSON object to a line, and reads it back as a list of runs.
 * A writer goes through JournalOpen, JournalWriteStart, JournalNoteSent for the recipients,
 * JournalWriteEnd and JournalClose; recipients gather in the JournalWriter and leave in batches
 * through JournalAppend, which does the locking, the write and the cut back after a failure.
 * Reading runs the other way: JournalReader cuts the file into lines, JournalParseLine turns a
 * line into a typed record, and JournalReadRuns joins the records by run id. CriteriaTable drives
 * the writing, the reading and JournalFirstDifference alike, so the three agree on keys and order.
 */
#include "app/send/SendJournal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <unordered_map>

#include "platform/Cp437.h"
#include "platform/ErrorText.h"
#include "platform/Signals.h"

// ---- JSON text

std::string JsonString(const std::string& bytes, bool cp437) {
  // Without the cp437 flag the bytes decide: what Utf8ToCp437 accepts stays as it is, what it
  // refuses is taken for CP437 and converted. scratch only receives the trial conversion and is
  // dropped.
  std::string text, scratch;
  if (cp437 || !platform::Utf8ToCp437(bytes, &scratch))
    text = platform::Cp437ToUtf8(bytes);
  else
    text = bytes;
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JournalBoardText(const std::string& cp437) { return platform::Cp437ToUtf8(cp437); }

// The same choice as in JsonString, but without quotes or escapes, so the result can be stored in
// a field that is quoted later.
std::string JournalFileText(const std::string& name) {
  std::string scratch;
  return platform::Utf8ToCp437(name, &scratch) ? name : platform::Cp437ToUtf8(name);
}

std::string IsoTime(const platform::DateTime& t, int utcOffsetMinutes) {
  // The sign is taken off first so that the hours and minutes divide as positive numbers: -330
  // gives 330, then 5 and 30, written as -05:30.
  const int offset = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, utcOffsetMinutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  return text;
}

std::string JournalPostDate(int year, int month, int day) {
  char text[24];
  // The remainders hold a part that is too large to its places, so the text keeps the ten
  // characters JournalReadPostStamp asks for: year 2026, month 3, day 7 gives 2026-03-07.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year % 10000, month % 100, day % 100);
  return text;
}

std::string JournalPostTime(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", hour % 100, minute % 100);
  return text;
}

namespace {

// Digits at text[at, at + count), as a number; false when any is no digit.
bool Digits(const std::string& text, size_t at, size_t count, int& out) {
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

// Reads back what JournalPostDate and JournalPostTime write. The sizes are tested before the
// separators are indexed, which the order of the && terms guarantees. On false, out may be partly
// filled and must not be used.
bool JournalReadPostStamp(const JournalStart& start, JournalPostStamp& out) {
  const std::string &d = start.PostDate, &t = start.PostTime;
  return d.size() == 10 && d[4] == '-' && d[7] == '-' && Digits(d, 0, 4, out.Year) && Digits(d, 5, 2, out.Month) &&
         Digits(d, 8, 2, out.Day) && out.Month >= 1 && out.Month <= 12 && out.Day >= 1 && out.Day <= 31 &&
         t.size() == 5 && t[2] == ':' && Digits(t, 0, 2, out.Hour) && Digits(t, 3, 2, out.Minute) && out.Hour <= 23 &&
         out.Minute <= 59;
}

std::string JournalRunId(const platform::DateTime& t) {
  // The time alone would give two runs begun in the same second the same id; the eight hex digits
  // of a random number set them apart.
  std::random_device random;
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d-%08x", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100, static_cast<unsigned>(random()));
  return text;
}

// ---- Digests

void JournalLetterDigest::Line(std::string_view cp437) {
  sha_.Update(cp437);
  // The end mark after each line makes the line breaks part of the digest: "ab", "c" and "a", "bc"
  // would otherwise hash alike.
  sha_.Update("\r");
}

// Names are raised to capitals (ASCII letters only), sorted and freed of doubles, so the digest
// depends on the set of names and not on their order or case: bob, Ann, BOB is hashed as
// "ANN\nBOB\n". The vector is taken by value because it is changed here.
std::string JournalNamesDigest(std::vector<std::string> names) {
  for (std::string& name : names)
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  Sha256 sha;
  for (const std::string& name : names) {
    sha.Update(name);
    sha.Update("\n");
  }
  return sha.HexDigest();
}

// ---- The lines written

namespace {

// json must already be JSON text, as Text, Number and Truth return it; neither it nor the name is
// escaped here.
std::string Field(const char* name, const std::string& json) { return "\"" + std::string(name) + "\":" + json; }
std::string Text(const std::string& utf8) { return JsonString(utf8, false); }
std::string TextOrNull(const std::string& utf8) { return utf8.empty() ? "null" : Text(utf8); }
std::string Number(long long v) { return std::to_string(v); }
std::string Truth(bool v) { return v ? "true" : "false"; }

}  // namespace

std::string JournalStartLine(const JournalStart& s) {
  std::string criteria = "{";
  // Level criteria go out as numbers and the others as strings. ReadStart makes the same choice by
  // row.Kind, so a change of kind here must be matched there.
  for (size_t i = 0; i < CriteriaTable.size(); ++i) {
    const Criterion& row = CriteriaTable[i];
    const JournalCriterion& c = s.Criteria[i];
    criteria += (i ? "," : "") +
                Field(row.JournalKey, row.Kind == CriterionKind::Level ? Number(c.Level) : Text(c.Letters));
  }
  criteria += "}";
  // A list longer than JournalNamesListed is written as null to keep the line short. to_count and
  // to_sha256 still describe it, and they are what JournalFirstDifference compares.
  std::string to = "null";
  if (static_cast<size_t>(s.ToCount) <= JournalNamesListed) {
    to = "[";
    for (size_t i = 0; i < s.To.size(); ++i) to += (i ? "," : "") + Text(s.To[i]);
    to += "]";
  }
  return "{" + Field("type", "\"start\"") + "," + Field("run", Text(s.Run)) + "," +
         Field("resume_of", TextOrNull(s.ResumeOf)) + "," + Field("time", Text(s.Time)) + "," +
         Field("program", Text(s.Program)) + "," + Field("config", Text(s.Config)) + "," +
         Field("board", Text(s.Board)) + "," + Field("mail_area", Text(s.MailArea)) + "," +
         Field("criteria", criteria) + "," + Field("to", to) + "," + Field("to_count", Number(s.ToCount)) + "," +
         Field("to_sha256", TextOrNull(s.ToDigest)) + "," + Field("skip_unknown", Truth(s.SkipUnknown)) + "," +
         Field("sender", Text(s.Sender)) + "," + Field("subject", Text(s.Subject)) + "," +
         Field("post_date", Text(s.PostDate)) + "," + Field("post_time", Text(s.PostTime)) + "," +
         Field("letter", Text(s.Letter)) + "," + Field("letter_sha256", Text(s.LetterDigest)) + "," +
         Field("personalize", Truth(s.Personalize)) + "}";
}

// The keys here are the ones ReadSent asks for; a recipient lacking one of them makes the whole
// line unreadable on the way back.
std::string JournalSentLine(const std::string& run, const std::vector<JournalRecipient>& recipients) {
  std::string list = "[";
  for (size_t i = 0; i < recipients.size(); ++i) {
    const JournalRecipient& r = recipients[i];
    list += std::string(i ? "," : "") + "{" + Field("user", Number(r.User)) + "," + Field("name", Text(r.Name)) + "," +
            Field("number", Number(r.Number)) + "," + Field("record", Number(r.Record)) + "}";
  }
  list += "]";
  return "{" + Field("type", "\"sent\"") + "," + Field("run", Text(run)) + "," + Field("recipients", list) + "}";
}

std::string JournalEndLine(const JournalEnd& e) {
  return "{" + Field("type", "\"end\"") + "," + Field("run", Text(e.Run)) + "," + Field("time", Text(e.Time)) + "," +
         Field("scanned", Number(e.Scanned)) + "," + Field("matched", Number(e.Matched)) + "," +
         Field("notified", Number(e.Notified)) + "," + Field("held_already", Number(e.HeldAlready)) + "," +
         Field("not_stored", Number(e.NotStored)) + "," + Field("stopped", TextOrNull(e.Stopped)) + "," +
         Field("gave_up", TextOrNull(e.GaveUp)) + "," + Field("exit", Number(e.Exit)) + "}";
}

// ---- Appending

namespace {

// Another run holds the lock only for its one write; this waits as the file layer waits
// for a region.
int LockJournal(platform::FileHandle h) {
  // On kErrNone the caller holds both the file lock and the hold on stops, and must give up both.
  // On any other code the hold has already been released. Only a lock violation is tried again;
  // after JournalLockTries of them that code is returned.
  int code = platform::kErrNone;
  for (int tries = 0; tries < JournalLockTries; ++tries) {
    platform::LockTaking();  // no stop of the job while it is held (platform/Signals.h)
    code = platform::Fs().Lock(h, true, 0, 0);
    if (code != platform::kErrNone) platform::LockReleased();
    if (code != platform::kErrLockViolation) return code;
    // A stop does not cut this wait short: the letters are out, and the line that names
    // them is what the stop must still leave behind.
    platform::SleepTicksThroughStop(JournalLockPauseTicks);
  }
  return code;
}

// True when the journal's last byte is a line end. A byte that cannot be read counts as
// none: an empty line costs a reader nothing, a line glued to a fragment costs it the line.
bool EndsInLineEnd(platform::FileHandle h, int64_t length) {
  // length must be above zero, since the byte read is the one at length - 1.
  char last = 0;
  uint32_t done = 0;
  return platform::Fs().Read(h, length - 1, &last, 1, &done) == platform::kErrNone && done == 1 && last == '\n';
}

constexpr uint32_t kTicksPerDay = 0x1800B0;  // the PC timer's count wraps at midnight

// Good for spans under a day: from 0x1800A0 to 0x10 past midnight is 0x10 + 0x1800B0 - 0x1800A0 =
// 0x20 ticks.
uint32_t TicksSince(uint32_t start, uint32_t now) { return now >= start ? now - start : now + kTicksPerDay - start; }

}  // namespace

int JournalOpen(JournalWriter& w, const std::string& name) {
  // The writer is reset before the open, so one still in use has to go through JournalClose first
  // or its handle and waiting recipients are lost.
  w = JournalWriter{};
  const int code = platform::Fs().OpenForAppend(name, &w.Handle);
  if (code != platform::kErrNone) w.Handle = platform::kNoHandle;
  return code;
}

void JournalClose(JournalWriter& w) {
  // Setting the handle to kNoHandle makes a second close do nothing. Waiting recipients are not
  // written here; JournalWriteEnd or JournalFlushSent has to come before.
  if (w.Handle != platform::kNoHandle) platform::Fs().Close(w.Handle);
  w.Handle = platform::kNoHandle;
}

// Adds one line at the end of the file, with the line end in the same write. Each step runs only
// while code is still kErrNone, so the first failure is the one reported. A writer without an open
// handle writes nothing and gets the default outcome.
JournalAppendOutcome JournalAppend(JournalWriter& w, const std::string& text, bool sync) {
  JournalAppendOutcome out;
  if (w.Handle == platform::kNoHandle) return out;
  auto& fs = platform::Fs();
  std::string line = text + "\n";
  int64_t length = 0;
  int code = LockJournal(w.Handle);
  const bool locked = code == platform::kErrNone;
  // A file system that cannot lock at all still gets the line, in its one write.
  if (code == platform::kErrInvalidFunction) code = platform::kErrNone;
  // The length is asked for only after the lock is taken, because it is both the place of the
  // write and the mark to cut back to; another run could have added lines before that.
  if (code == platform::kErrNone) code = fs.Length(w.Handle, &length);
  if (code == platform::kErrNone) {
    // After a fragment such as {"type":"se the new line starts with its own line end, so the
    // fragment stays a separate unreadable line and this one can still be parsed.
    if (length > 0 && !EndsInLineEnd(w.Handle, length)) line.insert(line.begin(), '\n');
    uint32_t done = 0;
    code = fs.Write(w.Handle, length, line.data(), static_cast<uint32_t>(line.size()), &done);
    // A write that reports success but stored fewer bytes is a failure too, or half a line would
    // pass as written.
    if (code == platform::kErrNone && done < line.size()) code = platform::kErrDiskWrite;
    // A network file system may report a failed write only here.
    if (code == platform::kErrNone) code = sync ? fs.Sync(w.Handle) : fs.Commit(w.Handle);
    // Runs while the lock is still held where one was obtained, and takes off whatever part of the
    // line reached the file. CutBack keeps the result apart from the code that caused the cut.
    if (code != platform::kErrNone) out.CutBack = fs.Truncate(w.Handle, length);
  }
  if (locked) {
    // The file lock goes first and the hold on stops second; the other way round a stop could end
    // the job with the journal still locked.
    fs.Lock(w.Handle, false, 0, 0);
    platform::LockReleased();
  }
  out.Code = code;
  return out;
}

// ---- The "sent" lines as the run goes

JournalAppendOutcome JournalWriteStart(JournalWriter& w, const JournalStart& start) {
  // The run id is kept for the "sent" lines that follow, so this call comes before the first
  // JournalNoteSent. It also empties the waiting list and starts the clock for the first batch.
  w.Run = start.Run;
  w.Waiting.clear();
  w.LastSentTicks = platform::TheClock().Ticks();
  return JournalAppend(w, JournalStartLine(start), true);
}

JournalAppendOutcome JournalNoteSent(JournalWriter& w, JournalRecipient recipient) {
  w.Waiting.push_back(std::move(recipient));
  // A batch goes out when it is full or when JournalSentEveryTicks have passed since the last one.
  // The time is looked at only when a recipient is noted, so a quiet stretch writes nothing by
  // itself.
  if (w.Waiting.size() < JournalSentMax &&
      TicksSince(w.LastSentTicks, platform::TheClock().Ticks()) < JournalSentEveryTicks)
    return {};
  return JournalFlushSent(w);
}

JournalAppendOutcome JournalFlushSent(JournalWriter& w) {
  if (w.Waiting.empty()) return {};
  const JournalAppendOutcome out = JournalAppend(w, JournalSentLine(w.Run, w.Waiting), false);
  // A batch that failed is counted in Unwritten and then dropped like a written one; it is not
  // tried again with the next batch.
  if (!out.Ok()) w.Unwritten += static_cast<int64_t>(w.Waiting.size());
  w.Waiting.clear();
  w.LastSentTicks = platform::TheClock().Ticks();
  return out;
}

JournalAppendOutcome JournalWriteEnd(JournalWriter& w, const JournalEnd& end, bool sync) {
  // The waiting recipients go first, so that their line stands before the run's "end" line. The
  // end line is tried even if they failed, but their failure is the one returned, being the
  // earlier.
  const JournalAppendOutcome sent = JournalFlushSent(w);
  const JournalAppendOutcome out = JournalAppend(w, JournalEndLine(end), sync);
  return sent.Ok() ? out : sent;
}

std::string JournalFailureText(const JournalAppendOutcome& outcome) {
  auto words = [](int code) {
    if (code == platform::kErrReadPastEnd) return platform::ErrorText(code) + " (error 100)";
    return platform::ErrorText(code);
  };
  return words(outcome.Code) + (outcome.CutBack == platform::kErrNone
                                    ? " (the log is left as it was)"
                                    : ", and the part written could not be cut back: " + words(outcome.CutBack));
}

// ---- JSON values read

namespace {

// One value of any kind; type tells which of the other fields count. A new one is Null with its
// lists empty, and the reader relies on that because it appends to them.
struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool truth = false;
  bool whole = false;  // a Number that is a whole number within 64 bits
  int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  // An object's members in the order written: keys[i] names values[i] (a vector of pairs
  // would need the type whole before it is).
  std::vector<std::string> keys;
  std::vector<JsonValue> values;

  // A key written twice answers with its first value. The pointer leads into values and holds only
  // as long as that vector is unchanged.
  const JsonValue* Member(std::string_view name) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == name) return &values[i];
    return nullptr;
  }
};

// A strict reader of one JSON value (RFC 8259), nested at most kDepth deep, so that no line
// can take the reader's stack.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  // The text is one object and nothing else.
  bool OneObject(JsonValue& out) {
    // Blanks are allowed on both sides, which also takes care of the \r left on a line that ended
    // in \r\n. Anything else after the closing brace refuses the text.
    Blanks();
    if (Peek() != '{' || !Value(out, 0)) return false;
    Blanks();
    return at_ == s_.size();
  }

 private:
  // The outer object is read at depth 0, so 16 containers inside one another pass and the 17th is
  // refused. A "sent" line needs three: the object, its recipients array and each recipient.
  static constexpr int kDepth = 16;

  // The end of the text reads as '\0', which matches no token, so callers need no test of their
  // own for it.
  char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  void Blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  // Skips blanks even when it answers false, but consumes the character only when it is the one
  // asked for; this lets the callers try ',' and then the closing bracket.
  bool Take(char c) {
    Blanks();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // What follows the word is not looked at here: in "truex" the x is refused by the caller, which
  // finds neither a comma nor a closing bracket.
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool Hex4(uint32_t& out) {
    if (at_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
      out = out << 4 | digit;
    }
    return true;
  }
  // A string's characters, escapes undone; text that is not UTF-8 is no JSON.
  static bool Utf8(const std::string& text) {
    char32_t ch = 0;
    for (size_t i = 0; i < text.size();) {
      const size_t n = platform::DecodeUtf8(text, i, &ch);
      if (n == 0) return false;
      i += n;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    out.clear();
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return Utf8(out);
      if (static_cast<uint8_t>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // The second half of a surrogate pair cannot stand first, and a first half must be
          // followed at once by a second one.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Joins the pair into one character: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          platform::AppendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool NumberValue(JsonValue& out) {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    const size_t digits = at_;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    // Refuses a number without digits, such as a lone minus, and a leading zero: 0 passes and 07
    // does not.
    if (at_ == digits || (s_[digits] == '0' && at_ - digits > 1)) return false;
    bool whole = true;
    if (Peek() == '.') {
      whole = false;
      ++at_;
      const size_t fraction = at_;
      while (Peek() >= '0' && Peek() <= '9') ++at_;
      if (at_ == fraction) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      whole = false;
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      const size_t exponent = at_;
      while (Peek() >= '0' && Peek() <= '9') ++at_;
      if (at_ == exponent) return false;
    }
    // 1.0, 1e3 and a number of 19 digits are valid JSON and do not fail the line here; they only
    // stay without whole, and Fields::Whole refuses them if they stand in a field that is needed.
    out.type = JsonValue::Type::Number;
    // At most 18 digits: a whole number that fits in 64 bits whatever they are.
    out.whole = whole && at_ - digits <= 18;
    if (out.whole) {
      int64_t v = 0;
      for (size_t i = digits; i < at_; ++i) v = v * 10 + (s_[i] - '0');
      out.number = s_[start] == '-' ? -v : v;
    }
    return true;
  }
  // The first character picks the kind, and containers call back in with depth + 1. On false, out
  // may be half filled and the position is anywhere, so a failure has to end the whole reading.
  bool Value(JsonValue& out, int depth) {
    Blanks();
    switch (Peek()) {
      case '{': {
        if (depth >= kDepth) return false;
        ++at_;
        out.type = JsonValue::Type::Object;
        if (Take('}')) return true;
        // After each comma another key is required, so a comma before the closing brace is
        // refused. The empty object was dealt with just above.
        do {
          std::string key;
          if (!String(key) || !Take(':')) return false;
          out.keys.push_back(std::move(key));
          // The value is placed in the vector first and read where it lies. The reference stays
          // good, since the nested call adds only to the child's own lists.
          out.values.emplace_back();
          if (!Value(out.values.back(), depth + 1)) return false;
        } while (Take(','));
        return Take('}');
      }
      case '[': {
        if (depth >= kDepth) return false;
        ++at_;
        out.type = JsonValue::Type::Array;
        if (Take(']')) return true;
        do {
          out.items.emplace_back();
          if (!Value(out.items.back(), depth + 1)) return false;
        } while (Take(','));
        return Take(']');
      }
      case '"': out.type = JsonValue::Type::String; return String(out.text);
      case 't': out.type = JsonValue::Type::Bool; out.truth = true; return Word("true");
      case 'f': out.type = JsonValue::Type::Bool; return Word("false");
      case 'n': out.type = JsonValue::Type::Null; return Word("null");
      default: return NumberValue(out);
    }
  }

  // A view and not a copy: the text has to outlive the reader.
  std::string_view s_;
  size_t at_ = 0;
};

// The fields of a line: each answers false when the field is missing or of another kind.
class Fields {
 public:
  // Only a reference is kept, so the value must live as long as the Fields.
  explicit Fields(const JsonValue& v) : v_(v) {}
  bool Text(const char* name, std::string& out) const {
    const JsonValue* f = v_.Member(name);
    if (!f || f->type != JsonValue::Type::String) return false;
    out = f->text;
    return true;
  }
  // A string or null (empty).
  bool TextOrNull(const char* name, std::string& out) const {
    const JsonValue* f = v_.Member(name);
    if (f && f->type == JsonValue::Type::Null) {
      out.clear();
      return true;
    }
    return Text(name, out);
  }
  // Refuses a number outside the range of the target type instead of cutting it: for a 16-bit
  // unsigned field 70000 answers false and does not become 4464.
  template <typename Int>
  bool Whole(const char* name, Int& out) const {
    const JsonValue* f = v_.Member(name);
    if (!f || f->type != JsonValue::Type::Number || !f->whole) return false;
    if (f->number < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        f->number > static_cast<int64_t>(std::numeric_limits<Int>::max()))
      return false;
    out = static_cast<Int>(f->number);
    return true;
  }
  bool Truth(const char* name, bool& out) const {
    const JsonValue* f = v_.Member(name);
    if (!f || f->type != JsonValue::Type::Bool) return false;
    out = f->truth;
    return true;
  }
  const JsonValue* Member(const char* name) const { return v_.Member(name); }

 private:
  const JsonValue& v_;
};

// May leave s partly filled when it answers false; JournalParseLine then throws the whole record
// away.
bool ReadStart(const Fields& f, JournalStart& s) {
  if (!f.Text("run", s.Run) || !f.TextOrNull("resume_of", s.ResumeOf) || !f.Text("time", s.Time) ||
      !f.Text("program", s.Program) || !f.Text("config", s.Config) || !f.Text("board", s.Board) ||
      !f.Text("mail_area", s.MailArea))
    return false;
  const JsonValue* criteria = f.Member("criteria");
  if (!criteria || criteria->type != JsonValue::Type::Object) return false;
  const Fields c(*criteria);
  for (size_t i = 0; i < CriteriaTable.size(); ++i) {
    const Criterion& row = CriteriaTable[i];
    JournalCriterion& k = s.Criteria[i];
    if (!(row.Kind == CriterionKind::Level ? c.Whole(row.JournalKey, k.Level) : c.Text(row.JournalKey, k.Letters)))
      return false;
  }
  const JsonValue* to = f.Member("to");
  if (!to || (to->type != JsonValue::Type::Null && to->type != JsonValue::Type::Array)) return false;
  // For null the items are empty, so To stays empty while to_count still tells how many names
  // there were.
  for (const JsonValue& name : to->items) {
    if (name.type != JsonValue::Type::String) return false;
    s.To.push_back(name.text);
  }
  return f.Whole("to_count", s.ToCount) && f.TextOrNull("to_sha256", s.ToDigest) &&
         f.Truth("skip_unknown", s.SkipUnknown) && f.Text("sender", s.Sender) && f.Text("subject", s.Subject) &&
         f.Text("post_date", s.PostDate) && f.Text("post_time", s.PostTime) && f.Text("letter", s.Letter) &&
         f.Text("letter_sha256", s.LetterDigest) && f.Truth("personalize", s.Personalize);
}

// One recipient that cannot be read refuses the whole line, so a batch is taken entire or not at
// all.
bool ReadSent(const Fields& f, JournalLine& line) {
  const JsonValue* list = f.Member("recipients");
  if (!f.Text("run", line.Run) || !list || list->type != JsonValue::Type::Array) return false;
  line.Recipients.reserve(list->items.size());
  for (const JsonValue& item : list->items) {
    if (item.type != JsonValue::Type::Object) return false;
    const Fields r(item);
    JournalRecipient p;
    if (!r.Whole("user", p.User) || !r.Text("name", p.Name) || !r.Whole("number", p.Number) ||
        !r.Whole("record", p.Record))
      return false;
    line.Recipients.push_back(std::move(p));
  }
  return true;
}

bool ReadEnd(const Fields& f, JournalEnd& e) {
  return f.Text("run", e.Run) && f.Text("time", e.Time) && f.Whole("scanned", e.Scanned) &&
         f.Whole("matched", e.Matched) && f.Whole("notified", e.Notified) &&
         f.Whole("held_already", e.HeldAlready) && f.Whole("not_stored", e.NotStored) &&
         f.TextOrNull("stopped", e.Stopped) && f.TextOrNull("gave_up", e.GaveUp) && f.Whole("exit", e.Exit);
}

}  // namespace

// ---- The lines read

JournalLine JournalParseLine(std::string_view text) {
  JournalLine line;
  JsonValue v;
  if (text.size() > JournalLineMax || !JsonReader(text).OneObject(v)) {
    line.Kind = JournalLineKind::Unreadable;
    return line;
  }
  // Fields are looked up by name, so their order does not matter and keys not asked for are
  // ignored. A line of another type is kept apart from a broken one: it is Other, not Unreadable.
  const Fields f(v);
  std::string type;
  if (!f.Text("type", type)) return line;  // Other: no line of a run
  bool ok = false;
  if (type == "start") {
    line.Kind = JournalLineKind::Start;
    ok = ReadStart(f, line.Start);
    line.Run = line.Start.Run;
  } else if (type == "sent") {
    line.Kind = JournalLineKind::Sent;
    ok = ReadSent(f, line);
  } else if (type == "end") {
    line.Kind = JournalLineKind::End;
    ok = ReadEnd(f, line.End);
    line.Run = line.End.Run;
  } else {
    return line;
  }
  // Replaced as a whole, so that no half-read run id or recipient is left in a line marked
  // Unreadable.
  if (!ok) line = JournalLine{JournalLineKind::Unreadable, {}, {}, {}, {}};
  return line;
}

// Called once the buffer is used up, as it overwrites the old bytes. It answers false both at the
// end of the file and on a read error; error_ tells the two apart.
bool JournalReader::FillBuffer() {
  if (atEnd_ || error_ != platform::kErrNone) return false;
  constexpr uint32_t kChunk = 1 << 20;
  buffer_.resize(kChunk);
  uint32_t done = 0;
  const int code = platform::Fs().Read(handle_, position_, buffer_.data(), kChunk, &done);
  if (code != platform::kErrNone) {
    error_ = code;
    buffer_.clear();
    return false;
  }
  buffer_.resize(done);
  at_ = 0;
  position_ += done;
  if (done == 0) atEnd_ = true;
  return done > 0;
}

// Puts a line together from as many chunks as it spans. Unreadable lines are counted and still
// returned; false means the end of the file or a read error, to be told apart by Error().
bool JournalReader::Next(JournalLine& line) {
  for (;;) {
    std::string text;
    bool tooLong = false, any = false;
    for (;;) {
      if (at_ == buffer_.size() && !FillBuffer()) {
        // After a read error the piece gathered so far is dropped, since the rest of its line is
        // unknown. At the plain end of the file it is passed on as a last line.
        if (error_ != platform::kErrNone || !any) return false;
        break;  // a last line without its line end
      }
      any = true;
      const char* begin = buffer_.data() + at_;
      const size_t left = buffer_.size() - at_;
      const void* found = std::memchr(begin, '\n', left);
      const size_t piece = found ? static_cast<size_t>(static_cast<const char*>(found) - begin) : left;
      // Past JournalLineMax the gathered text is freed, but the scan goes on to the line end, so
      // memory stays bounded and the next line starts in the right place.
      if (!tooLong && text.size() + piece > JournalLineMax) {
        tooLong = true;
        std::string().swap(text);
      }
      if (!tooLong) text.append(begin, piece);
      at_ += piece;
      if (found) {
        ++at_;
        break;
      }
    }
    // Blank lines are nothing a reader needs (an append after a byte that could not be read
    // starts with a line end of its own).
    if (!tooLong && text.find_first_not_of(" \t\r") == std::string::npos) continue;
    line = tooLong ? JournalLine{JournalLineKind::Unreadable, {}, {}, {}, {}} : JournalParseLine(text);
    if (line.Kind == JournalLineKind::Unreadable) ++unreadable_;
    return true;
  }
}

int JournalOpenRead(const std::string& name, platform::FileHandle* out) {
  *out = platform::kNoHandle;
  // A name that is no plain file is refused before any open is tried, under the same code as a
  // denied access.
  if (!platform::NotPlainFileText(name).empty()) return platform::kErrAccessDenied;
  return platform::Fs().OpenNoFollow(name, false, out);
}

// ---- The runs of a journal

bool JournalRun::Unfinished() const { return ResumedBy.empty() && (!Ended || End.Exit != JournalExitDone); }

const JournalRun* JournalRuns::Find(const std::string& run) const {
  // Searched from the end, so an id that occurs twice gives its latest run, as byId does in
  // JournalReadRuns. The pointer holds until Runs changes.
  for (size_t i = Runs.size(); i-- > 0;)
    if (Runs[i].Start.Run == run) return &Runs[i];
  return nullptr;
}

int JournalReadRuns(platform::FileHandle handle, JournalRuns& out) {
  out = JournalRuns{};
  // Holds indexes and not pointers, because Runs moves its elements as it grows.
  std::unordered_map<std::string, size_t> byId;  // the latest run of each id
  JournalReader reader(handle);
  JournalLine line;
  while (reader.Next(line)) {
    if (line.Kind == JournalLineKind::Unreadable) continue;
    if (line.Kind == JournalLineKind::Other) {
      ++out.Other;
      continue;
    }
    if (line.Kind == JournalLineKind::Start) {
      // The resumed run has to stand earlier in the journal; an id not yet seen is passed over. If
      // a run was resumed twice, the later resumption is the one kept.
      if (!line.Start.ResumeOf.empty()) {
        auto taken = byId.find(line.Start.ResumeOf);
        if (taken != byId.end()) out.Runs[taken->second].ResumedBy = line.Start.Run;
      }
      byId[line.Start.Run] = out.Runs.size();
      out.Runs.push_back(JournalRun{});
      out.Runs.back().Start = std::move(line.Start);
      continue;
    }
    // A "sent" or "end" line belongs to a run only after that run's "start" line; without one it
    // is counted as an orphan and its contents are not used.
    auto found = byId.find(line.Run);
    if (found == byId.end()) {
      ++out.Orphans;
      continue;
    }
    JournalRun& run = out.Runs[found->second];
    if (line.Kind == JournalLineKind::End) {
      // A second "end" line of the same run replaces the first.
      run.Ended = true;
      run.End = std::move(line.End);
    } else {
      run.Recipients += static_cast<int64_t>(line.Recipients.size());
      // Recipients counts everyone listed, Stored only those with a number other than 0: numbers
      // 12, 0, 13 add three to the first and two to the second.
      for (const JournalRecipient& r : line.Recipients)
        if (r.Number != 0) ++run.Stored;
    }
  }
  out.Unreadable = reader.Unreadable();
  // On a read error, out still holds the runs gathered up to that point, so the caller must look
  // at the code before taking the list as complete.
  return reader.Error();
}

// Compares the settings in a fixed order and returns words for the first that differs, or an empty
// text when the compared ones agree. Run id, times, program, config and the letter's file name are
// left out; the letter counts by its digest.
std::string JournalFirstDifference(const JournalStart& run, const JournalStart& now) {
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  auto letters = [](const std::string& s) { return s.empty() ? std::string("none") : s; };
  auto differs = [](const std::string& what, const std::string& then, const std::string& nowText) {
    return what + ": " + then + " in the run, " + nowText + " now";
  };
  auto given = [](bool v) { return std::string(v ? "given" : "not given"); };
  const JournalCriteria &a = run.Criteria, &b = now.Criteria;
  if (run.Board != now.Board) return differs("the board", quoted(run.Board), quoted(now.Board));
  if (run.MailArea != now.MailArea) return differs("the MAIL area", quoted(run.MailArea), quoted(now.MailArea));
  for (size_t i = 0; i < CriteriaTable.size(); ++i) {
    const Criterion& row = CriteriaTable[i];
    const std::string option = std::string("--") + row.Option;
    if (row.Kind == CriterionKind::Level) {
      if (a[i].Level != b[i].Level) return differs(option, std::to_string(a[i].Level), std::to_string(b[i].Level));
    } else if (a[i].Letters != b[i].Letters) {
      return differs(option, letters(a[i].Letters), letters(b[i].Letters));
    }
  }
  // Compared by count and digest, because the names themselves are missing from the journal when
  // the list was long. With equal counts the text reads "2 names in the run, other names now".
  if (run.ToCount != now.ToCount || run.ToDigest != now.ToDigest) {
    auto names = [](int64_t n) { return n == 0 ? std::string("none") : std::to_string(n) + (n == 1 ? " name" : " names"); };
    const std::string what = run.ToCount == now.ToCount ? "other names" : names(now.ToCount);
    return differs("--to and --to-list", names(run.ToCount), what);
  }
  if (run.SkipUnknown != now.SkipUnknown) return differs("--skip-unknown", given(run.SkipUnknown), given(now.SkipUnknown));
  if (run.Sender != now.Sender) return differs("--from", quoted(run.Sender), quoted(now.Sender));
  if (run.Subject != now.Subject) return differs("--subject", quoted(run.Subject), quoted(now.Subject));
  if (run.Personalize != now.Personalize)
    return differs("--personalize", given(run.Personalize), given(now.Personalize));
  // Twelve characters of each digest are enough to show here, as the comparison itself was made on
  // the whole of both.
  if (run.LetterDigest != now.LetterDigest)
    return "--letter: the letter as stored is not the run's (SHA-256 " + run.LetterDigest.substr(0, 12) +
           "... in the run, " + now.LetterDigest.substr(0, 12) + "... now)";
  return {};
}
