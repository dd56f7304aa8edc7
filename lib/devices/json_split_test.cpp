#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devices/json_split.h"
#include "devices/test_support.h"

namespace tarno::devices {
namespace {

constexpr std::string_view kDevice = R"({"key": "kobo:A", "name": "A {x}", "sent": [{"title": "}"}]})";
constexpr std::string_view kJob = R"({"id": "j", "items": [{"book": 1, "title": "a\"b"}, {"book": 2}]})";

struct ListSeen {
  std::size_t member;
  bool jobs;
  std::vector<std::string> elements;  // as laid out
  bool operator==(const ListSeen&) const = default;
};

std::vector<ListSeen> lists_in(const std::string& text, const JsonSplit& split) {
  std::vector<ListSeen> out;
  for (const SplitList& list : split.lists) {
    ListSeen seen{list.member, list.jobs, {}};
    for (const TextSpan& span : list.elements) seen.elements.push_back(text.substr(span.begin, span.end - span.begin));
    out.push_back(std::move(seen));
  }
  return out;
}

TEST(DevicesJsonSplit, FindsTheElementsOfTheLongListsAsThisProgramLaysThemOut) {
  const std::string device = testing::pretty_layout(kDevice);
  const std::string job = testing::pretty_layout(kJob);
  // The elements as they stand in a file: four blanks deeper than the root.
  auto at_depth_two = [](std::string element) {
    for (std::size_t at = element.find('\n'); at != std::string::npos; at = element.find('\n', at + 1))
      element.insert(at + 1, "    ");
    return element;
  };
  struct Case {
    std::string name;
    std::string json;
    std::vector<ListSeen> lists;
  };
  const std::vector<Case> cases = {
      {"devices and jobs",
       fmt::format(R"({{"version": 1, "devices": [{0}, {0}], "jobs": [{1}]}})", kDevice, kJob),
       {{1, false, {at_depth_two(device), at_depth_two(device)}}, {2, true, {at_depth_two(job)}}}},
      {"jobs given twice",
       fmt::format(R"({{"jobs": [{0}], "version": 1, "jobs": [{0}]}})", kJob),
       {{0, true, {at_depth_two(job)}}, {2, true, {at_depth_two(job)}}}},
      {"an import beside them",
       fmt::format(R"({{"version": 1, "reader_import": {{"kept": {{"added": [{{"book": 1}}]}}}}, "jobs": [{}]}})",
                   kJob),
       {{2, true, {at_depth_two(job)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = testing::pretty_layout(c.json);
    auto split = json_split_lists(text, 3);
    ASSERT_TRUE(split);
    EXPECT_EQ(lists_in(text, *split), c.lists);
    std::size_t zeros = 0;
    for (const ListSeen& list : c.lists) zeros += list.elements.size();
    EXPECT_LT(split->skeleton.size(), text.size());
    EXPECT_EQ(std::count(split->skeleton.begin(), split->skeleton.end(), '0'), static_cast<long>(zeros));
  }
}

TEST(DevicesJsonSplit, TextNotLaidOutSoIsLeftWhole) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one line", fmt::format(R"({{"version": 1, "jobs": [{}]}})", kJob)},
      {"empty lists", testing::pretty_layout(R"({"version": 1, "devices": [], "jobs": []})")},
      {"key written with an escape",
       testing::pretty_layout(fmt::format(R"({{"version": 1, "dev\u0069ces": [{}]}})", kDevice))},
      {"a number in the list", testing::pretty_layout(fmt::format(R"({{"version": 1, "jobs": [{}, 5]}})", kJob))},
      {"a string in the list", testing::pretty_layout(fmt::format(R"({{"version": 1, "jobs": ["j", {}]}})", kJob))},
      {"objects in a list of another name",
       testing::pretty_layout(fmt::format(R"({{"version": 1, "other": [{}]}})", kJob))},
      {"objects in an object",
       testing::pretty_layout(fmt::format(R"({{"version": 1, "reader_import": {{"a": {}}}}})", kJob))},
      {"marked object nested deeper", "{\n  \"version\": 1,\n  \"jobs\": [\n  [\n    {}\n  ]\n  ]\n}"},
      {"unmatched marked bracket",
       testing::pretty_layout(fmt::format(R"({{"version": 1, "jobs": [{}]}})", kJob)) + "\n    {"},
      {"string never closed",
       testing::pretty_layout(fmt::format(R"({{"version": 1, "jobs": [{}]}})", kJob)) + "\"open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(json_split_lists(c.text, 4));
  }
}

}  // namespace
}  // namespace tarno::devices
