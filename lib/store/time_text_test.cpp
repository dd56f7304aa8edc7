#include "store/time_text.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace tarno::store {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TimeText, FormatsTruncatedMillisAndClampsBeforeEpoch) {
  base::SystemTime t{
      std::chrono::duration_cast<base::SystemTime::duration>(seconds(1'700'000'000) + nanoseconds(999'999'999))};
  EXPECT_EQ(format_utc_timestamp(t), "2023-11-14T22:13:20.999Z");
  EXPECT_EQ(format_utc_timestamp(base::SystemTime{} - seconds(1)), "1970-01-01T00:00:00.000Z");
}

TEST(TimeText, RecognisesOnlyTheStoredForm) {
  struct Case {
    const char* text;
    bool timestamp;
  };
  const Case cases[] = {
      {"2024-02-29T23:59:59.999Z", true},  {"2023-02-29T00:00:00.000Z", false}, {"2024-01-01T24:00:00.000Z", false},
      {"2024-01-01T00:00:60.000Z", false}, {"2024-01-01T00:60:00.000Z", false}, {"2024-01-01T00:00:00Z", false},
      {"2024-01-01t00:00:00.000z", false}, {"2024-01-01T00:00:00.000+", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_utc_timestamp(c.text), c.timestamp);
  }
  struct DayCase {
    const char* text;
    bool valid;
  };
  const DayCase days[] = {{"2024-02-29", true},  {"2023-02-29", false}, {"2024-04-31", false}, {"0000-01-01", true},
                          {"2024-13-01", false}, {"2024-1-01", false},  {"2024/01/01", false}, {"9999-12-31", true}};
  for (const DayCase& d : days) {
    SCOPED_TRACE(d.text);
    EXPECT_EQ(is_iso_date(d.text), d.valid);
  }
}

TEST(TimeText, LocalDayFollowsTimeZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(local_day_of_timestamp("2024-03-31T23:30:00.000Z"), "2024-04-01");
  EXPECT_EQ(local_day_of_timestamp("2024-03-31"), std::nullopt);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_day_of_timestamp("2024-03-31T23:30:00.000Z"), "2024-03-31");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(TimeText, CleansDisplayText) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"long text is cut", std::string(250, 'a'), std::string(200, 'a')},
      {"only invisible and blanks", "\u200B \u200B\u00A0 ", ""},
      {"bidi override around name", "\u202EKobo\u202C ", "Kobo"},
      {"controls dropped",
       "a\x01"
       "b\x7f"
       "c\u0085d\uFEFF",
       "abcd"},
      {"cut before trim", std::string(199, ' ') + "xy", "x"},
      {"plain", "  Reader 7 ", "Reader 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_display_text(c.in), c.out);
  }
}

TEST(TimeText, ChecksBookmarks) {
  struct Case {
    const char* name;
    std::string locator;
    double fraction;
    bool ok;
  };
  const Case cases[] = {
      {"empty locator", "", 0.5, false},
      {"2049 bytes", std::string(2049, 'x'), 0.5, false},
      {"2048 bytes", std::string(2048, 'x'), 0.5, true},
      {"above one", "epubcfi(/6/4)", 1.0000001, false},
      {"not a number", "epubcfi(/6/4)", std::nan(""), false},
      {"infinite", "epubcfi(/6/4)", std::numeric_limits<double>::infinity(), false},
      {"zero", "epubcfi(/6/4)", 0.0, true},
      {"one", "epubcfi(/6/4)", 1.0, true},
      {"control char", "a\nb", 0.5, false},
      {"C1 char", "a\u0090b", 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = bookmark_valid(c.locator, c.fraction);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().display(), "library.invalid: bookmark");
    }
  }
}

}  // namespace
}  // namespace tarno::store
