#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace strings {

// An unbuffered stream that appends to a string, which must outlive it.
class OStringStream : private std::streambuf, public std::ostream {
 public:
  explicit OStringStream(std::string* target) : std::ostream(this), target_(target) {}

 private:
  using Traits = std::char_traits<char>;

  Traits::int_type overflow(Traits::int_type c) override {
    if (c != Traits::eof()) target_->push_back(Traits::to_char_type(c));
    return Traits::not_eof(c);
  }

  std::streamsize xsputn(const char* text, std::streamsize size) override {
    target_->append(text, size);
    return size;
  }

  std::string* target_;
};

}  // namespace strings
