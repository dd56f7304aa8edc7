// Metadata of FictionBook files, plain or zipped (FBZ, .fb2.zip): the FB2
// reader repairs and models the document, and its description is mapped onto
// an ExtractedMeta with the shared clean-up rules; the coverpage image becomes
// the cover. Never fails as a call: problems land in `failure`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fb2/model.h"
#include "meta/meta.h"

namespace tarno::meta {

[[nodiscard]] ExtractedMeta fb2_meta_read(const std::string& path);

// One FB2 author or translator as a contributor; nothing when the name
// cleans to nothing.
[[nodiscard]] std::optional<Contributor> fb2_person_to_contributor(const fb2::Fb2Person& person, ContributorRole role);

// Appends sequences as series: cleaned names, no case-insensitive repeats,
// at most 10 in the list.
void fb2_sequences_to_series(const std::vector<fb2::Fb2Sequence>& sequences, std::vector<SeriesRef>& series);

}  // namespace tarno::meta
