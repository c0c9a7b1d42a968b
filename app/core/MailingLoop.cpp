#include "app/core/MailingLoop.h"

#include "common/Text.h"

MessageHeader MailingHeader(const std::string& sender, const std::string& subject) {
  MessageHeader header;
  header.SetFromName(sender);
  header.SetSubject(subject);
  uint8_t time[2], date[3];
  PackTime(time);
  PackDate(date);
  header.SetPostTime(time);
  header.SetPostDate(date);
  return header;
}

