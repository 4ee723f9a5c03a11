#include "update/rfc3339.h"

#include <cstdio>
#include <cstdlib>

namespace tarvo::update {
namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool digits(std::size_t count, int& out) {
    if (at_ + count > text_.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    out = value;
    return true;
  }
  bool literal(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool one_of(std::string_view chars, char& which) {
    if (at_ < text_.size() && chars.find(text_[at_]) != std::string_view::npos) {
      which = text_[at_++];
      return true;
    }
    return false;
  }
  bool done() const { return at_ == text_.size(); }
  bool peek_digit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
  char next() { return text_[at_++]; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  if (text.empty()) return std::unexpected("premature end of input");
  Reader r(text);
  DateTime d;
  char sep = 0;
  if (!r.digits(4, d.year) || !r.literal('-') || !r.digits(2, d.month) || !r.literal('-') || !r.digits(2, d.day))
    return std::unexpected("invalid format of the date part");
  if (!r.one_of("Tt ", sep)) return std::unexpected("invalid separator between date and time");
  if (!r.digits(2, d.hour) || !r.literal(':') || !r.digits(2, d.minute) || !r.literal(':') || !r.digits(2, d.second))
    return std::unexpected("invalid format of the time part");
  if (r.literal('.')) {
    if (!r.peek_digit()) return std::unexpected("invalid fraction of a second");
    std::uint32_t nanos = 0;
    int count = 0;
    while (r.peek_digit()) {
      const int digit = r.next() - '0';
      if (count < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(digit);
        ++count;
      }
    }
    for (; count < 9; ++count) nanos *= 10;
    d.nanosecond = nanos;
  }
  char zone = 0;
  if (!r.one_of("Zz+-", zone)) return std::unexpected("invalid or missing time-zone offset");
  if (zone == '+' || zone == '-') {
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om))
      return std::unexpected("invalid format of the time-zone offset");
    if (oh > 23 || om > 59) return std::unexpected("time-zone offset out of range");
    d.offset_seconds = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  }
  if (!r.done()) return std::unexpected("trailing characters after the date-time");
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in(d.year, d.month))
    return std::unexpected("the date is not a calendar date");
  if (d.hour > 23 || d.minute > 59 || d.second > 60) return std::unexpected("the time is out of range");
  return d;
}

std::expected<std::string, std::string> format_rfc3339(const DateTime& d) {
  if (d.year < 0 || d.year > 9999 || d.offset_seconds % 60 != 0) return std::unexpected("Failed to format date");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  std::string out = buffer;
  if (d.nanosecond != 0) {
    std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(d.nanosecond));
    std::string fraction = buffer;
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  if (d.offset_seconds == 0) {
    out += "Z";
  } else {
    const int minutes = std::abs(d.offset_seconds) / 60;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", d.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    out += buffer;
  }
  return out;
}

}  // namespace tarvo::update
