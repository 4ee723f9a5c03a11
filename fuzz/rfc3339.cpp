// A release date as an update server may send it. A date that reads is a calendar date with a
// time in range; what is written from it reads back to the same instant, given in the same
// offset, and writes the same text again. A refused text gives a message.
#include "support.h"

#include "update/rfc3339.h"

namespace {

using namespace tarvo;

bool same(const update::DateTime& a, const update::DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.nanosecond == b.nanosecond && a.offset_seconds == b.offset_seconds;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const auto read = update::parse_rfc3339(input);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  const update::DateTime& d = *read;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  FUZZ_CHECK(d.year >= 0 && d.year <= 9999 && d.month >= 1 && d.month <= 12);
  FUZZ_CHECK(d.day >= 1 && d.day <= kDays[d.month - 1] + (d.month == 2 && leap(d.year) ? 1 : 0));
  FUZZ_CHECK(d.hour <= 23 && d.minute <= 59 && d.second <= 60 && d.nanosecond <= 999'999'999U);
  FUZZ_CHECK(d.offset_seconds % 60 == 0 && d.offset_seconds > -86'400 && d.offset_seconds < 86'400);

  const auto written = update::format_rfc3339(d);
  FUZZ_CHECK(written.has_value());
  // The written text is the input up to the spelling of "T", "Z", a zero offset and the fraction.
  FUZZ_CHECK(written->substr(0, 10) == input.substr(0, 10) && written->substr(11, 8) == input.substr(11, 8));
  const auto again = update::parse_rfc3339(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*again, d));
  FUZZ_CHECK(update::format_rfc3339(*again) == *written);
  return 0;
}
