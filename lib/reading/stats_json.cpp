// The wire form of the statistics: member names as keys, absent optionals left out.
#include "reading/stats.h"

namespace tarno::reading {
namespace {

using Json = nlohmann::json;

template <class T>
void put(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

Json desk_json(const DeskBook& b) {
  Json j = {{"id", b.id}, {"title", b.title}, {"authors", b.authors}};
  put(j, "cover", b.cover);
  j["coverCrop"] = b.coverCrop;
  j["progress"] = b.progress;
  j["origin"] = b.origin;
  put(j, "originName", b.originName);
  put(j, "lastReadAt", b.lastReadAt);
  j["pages"] = b.pages;
  return j;
}

Json finished_json(const FinishedBook& b) {
  Json j = {{"id", b.id}, {"title", b.title}, {"authors", b.authors}};
  put(j, "cover", b.cover);
  j["coverCrop"] = b.coverCrop;
  put(j, "startedAt", b.startedAt);
  put(j, "finishedAt", b.finishedAt);
  j["pages"] = b.pages;
  put(j, "published", b.published);
  put(j, "daysRead", b.daysRead);
  j["origin"] = b.origin;
  put(j, "originName", b.originName);
  return j;
}

Json spine_json(const SpineBook& b) {
  Json j = {{"id", b.id}, {"title", b.title}, {"authors", b.authors}, {"pages", b.pages}, {"format", b.format}};
  put(j, "cover", b.cover);
  return j;
}

Json entries_json(const std::vector<PortraitEntry>& entries) {
  Json out = Json::array();
  for (const PortraitEntry& e : entries) {
    Json j = {{"key", e.key}, {"label", e.label}, {"count", e.count}};
    put(j, "id", e.id);
    out.push_back(std::move(j));
  }
  return out;
}

Json highlight_json(const BookHighlight& h) {
  Json j = {{"id", h.id}, {"title", h.title}, {"authors", h.authors}};
  put(j, "cover", h.cover);
  j["coverCrop"] = h.coverCrop;
  j["pages"] = h.pages;
  put(j, "daysRead", h.daysRead);
  put(j, "publishedYear", h.publishedYear);
  put(j, "finishedAt", h.finishedAt);
  return j;
}

Json summary_json(const StatsSummary& s) {
  Json j = {{"totalBooks", s.totalBooks},
            {"finishedCount", s.finishedCount},
            {"readingCount", s.readingCount},
            {"pagesRead", s.pagesRead},
            {"shelfPages", s.shelfPages},
            {"readingDays", s.readingDays},
            {"highlightsCount", s.highlightsCount},
            {"syncCount", s.syncCount},
            {"sentBooks", s.sentBooks},
            {"listenSeconds", s.listenSeconds}};
  put(j, "topNarrator", s.topNarrator);
  put(j, "topDevice", s.topDevice);
  put(j, "favoriteWeekday", s.favoriteWeekday);
  put(j, "peakMonth", s.peakMonth);
  return j;
}

Json unwrapped_json(const Unwrapped& u) {
  Json j = Json::object();
  if (u.thickest) j["thickest"] = highlight_json(*u.thickest);
  if (u.fastest) j["fastest"] = highlight_json(*u.fastest);
  if (u.topAuthor)
    j["topAuthor"] = {{"id", u.topAuthor->id},
                      {"name", u.topAuthor->name},
                      {"booksCount", u.topAuthor->booksCount},
                      {"pages", u.topAuthor->pages}};
  if (u.oldestPublished) j["oldestPublished"] = highlight_json(*u.oldestPublished);
  if (u.newestPublished) j["newestPublished"] = highlight_json(*u.newestPublished);
  j["syncCount"] = u.syncCount;
  j["sentBooks"] = u.sentBooks;
  j["syncDevices"] = u.syncDevices;
  j["listenSeconds"] = u.listenSeconds;
  put(j, "topNarrator", u.topNarrator);
  return j;
}

template <class T, class F>
Json list_json(const std::vector<T>& items, F one) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(one(item));
  return out;
}

}  // namespace

Json reading_stats_json(const ReadingStats& s) {
  Json j = {{"years", s.years}, {"summary", summary_json(s.summary)}};
  j["onDesk"] = list_json(s.onDesk, desk_json);
  j["finished"] = list_json(s.finished, finished_json);
  j["calendar"] = list_json(s.calendar, [](const CalendarDay& d) {
    return Json{{"day", d.day},
                {"level", d.level},
                {"finishedCount", d.finishedCount},
                {"seconds", d.seconds},
                {"events", d.events}};
  });
  j["portrait"] = {{"byTag", entries_json(s.portrait.byTag)},
                   {"byFormat", entries_json(s.portrait.byFormat)},
                   {"byDevice", entries_json(s.portrait.byDevice)},
                   {"byStatus", entries_json(s.portrait.byStatus)},
                   {"byLanguage", entries_json(s.portrait.byLanguage)}};
  j["highlights"] = {{"total", s.highlights.total},
                     {"byColor", list_json(s.highlights.byColor,
                                           [](const ColorCount& c) {
                                             return Json{{"color", c.color}, {"count", c.count}};
                                           })},
                     {"samples", list_json(s.highlights.samples, [](const HighlightSample& h) {
                        return Json{{"color", h.color},         {"text", h.text},       {"bookId", h.bookId},
                                    {"bookTitle", h.bookTitle}, {"authors", h.authors}, {"source", h.source},
                                    {"createdAt", h.createdAt}};
                      })}};
  j["unwrapped"] = unwrapped_json(s.unwrapped);
  j["dayOneSpines"] = list_json(s.dayOneSpines, spine_json);
  return j;
}

}  // namespace tarno::reading
