/*
 * Turns a stored, compressed line back into readable text, one byte at a time. Each byte passes
 * through the stages Put, Unfolded, Expanded and Out in that order, so what one stage produces is
 * read as codes by the next. The state between bytes lives in the decoder, and Finish has to close
 * each line to report its errors and clear that state.
 */
#include "tools/areacheck/LineDecode.h"

#include <array>

namespace areacheck {

namespace {

constexpr unsigned char RunMarker = 0x01;
constexpr unsigned char FlagSpaces = 2;
constexpr unsigned char FlagDigrams = 4;
constexpr size_t MaxLineLength = 255;

// Index = code byte. 13 (carriage return) and 26 (end of file) are never codes.
constexpr std::array<std::string_view, 32> Digrams = {
    "",   "",   "",   "th", "he", "in", "es", "re", "an", "te", "er", "or", "to",  "",    "le",  "CR",
    "se", "ou", "at", "is", "nd", "il", "en", "co", "ed", "ti", "",   "it", "the", "you", "and", "ing"};

}  // namespace

std::string_view DigramString(unsigned char code) { return code < Digrams.size() ? Digrams[code] : std::string_view(); }

DecodedLine DecodeLine(std::string_view stored) {
  LineDecoder decoder;
  for (char c : stored) decoder.Put(static_cast<unsigned char>(c));
  return decoder.Finish();
}

void LineDecoder::Put(unsigned char stored) {
  if (!started_) {
    started_ = true;
    if (stored == FlagSpaces || stored == FlagDigrams || stored == (FlagSpaces | FlagDigrams)) {
      flag_ = stored;
      return;
    }
  }
  // The unfolded pair may itself complete a run triple: after flag 6, the bytes 0x01 0x85 give the
  // count 32 (the space) and the byte 5, so "in" comes out 32 times, 64 bytes.
  if ((flag_ & FlagSpaces) && stored >= 0x80) {
    Unfolded(' ');
    Unfolded(static_cast<unsigned char>(stored - 0x80));
  } else {
    Unfolded(stored);
  }
}

// Run triples are read from the bytes after the spaces are unfolded.
void LineDecoder::Unfolded(unsigned char b) {
  if (pending_ == 0) {
    if (b == RunMarker)
      pending_ = 1;
    else
      Expanded(b);
  } else if (pending_ == 1) {
    count_ = b;
    pending_ = 2;
  } else {
    pending_ = 0;
    // A count of 0 stands for 13: 0x01 0x00 '-' gives thirteen dashes.
    for (int i = count_ == 0 ? 13 : count_; i > 0; --i) Expanded(b);
  }
}

// Digram codes are read from the bytes after the runs are expanded, run bytes included.
void LineDecoder::Expanded(unsigned char b) {
  std::string_view s = (flag_ & FlagDigrams) ? DigramString(b) : std::string_view();
  if (s.empty()) {
    Out(static_cast<char>(b));
  } else {
    for (char c : s) Out(c);
  }
}

void LineDecoder::Out(char c) {
  // Counted past keep_ as well, so Finish can still report an overlong line whose text was cut.
  ++length_;
  if (text_.size() < keep_) text_ += c;
}

DecodedLine LineDecoder::Finish() {
  DecodedLine out;
  if (pending_ != 0) {
    out.error = "run marker at the end of the line without its count and byte";
    const int cut = pending_;
    pending_ = 0;
    Expanded(RunMarker);
    if (cut == 2) Expanded(count_);
  }
  if (out.error.empty() && length_ > MaxLineLength)
    out.error = "decodes to " + std::to_string(length_) + " bytes, more than 255";
  out.text = std::move(text_);
  *this = LineDecoder(keep_);
  return out;
}

}  // namespace areacheck
