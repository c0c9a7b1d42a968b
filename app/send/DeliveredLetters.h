// What a resumed run takes as delivered: the board, not the journal, says who holds the
// run's letter, since a journal loses its last second to a kill and its unsynced lines to a
// power cut, and the letter that was in flight may be on the board only in part.
//
// A user holds the letter when the open MAIL area has a header in use addressed to the
// user's name, from the run's sender, with its subject, post date and post time, that is
// linked where the board's readers find it and whose text is the run's letter, byte for
// byte as a post stores it. Linked: on the area chain, walked as a reader walks it from the
// area's first message, with a number the status block has reached (the status block is a
// post's last write, after the member record), or else in the letter chain of the name's
// member. A link from the header before is not enough: a batch cut off after its headers
// leaves them linked to each other, off the chain, and a later run that takes their numbers
// again brings the status block past them. A header of the run that fails any of these
// (the letter in flight, damaged or never linked) is no delivery: that user gets the letter
// again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/AreaFiles.h"

class DeliveredLetters {
 public:
  // Reads every header of the open area's header file once, under the file's lock for as
  // long as the reading takes (in large reads, as the area checker copies it), and keeps
  // the run's: in use, from run's FromName, with its Subject, PostDate and PostTime. Also
  // what links to each header, for Holds. False when the lock could not be had (after the
  // file layer's report).
  bool Find(const MessageHeader& run);
  // Headers of the run found.
  size_t Count() const { return letters_.size(); }
  // True when a header of the run to that name is left to look at: only then is a stream
  // worth making for Holds (a personalized letter costs one).
  bool MayHold(const std::string& name) const;
  // True when the user of that name holds the letter whose stored text is stream (see
  // above); the header that says so is not counted for another user of the same name.
  bool Holds(const std::string& name, const std::vector<uint8_t>& stream);
  void Clear();

 private:
  struct Letter {
    uint64_t nameHash = 0;
    int32_t record = 0, number = 0, text = 0;
    bool taken = false;
  };
  bool Linked(const Letter& l, const std::string& name);

  MessageHeader run_;
  std::vector<Letter> letters_;      // by nameHash
  // By header record: the number that the NextLetter of a header leading there names, and
  // whether the area chain from its first message reaches it.
  std::vector<int32_t> letterLinks_;
  std::vector<bool> onAreaChain_;
  int32_t lastNumber_ = 0;  // the status block's when the headers were read
};
