#include "book/book_meta.h"

namespace tarno::book {

std::string_view contributor_role_word(ContributorRole role) {
  switch (role) {
    case ContributorRole::translator:
      return "translator";
    case ContributorRole::editor:
      return "editor";
    case ContributorRole::illustrator:
      return "illustrator";
    case ContributorRole::author:
      break;
  }
  return "author";
}

ContributorRole contributor_role_parse(std::string_view word) {
  if (word == "translator") return ContributorRole::translator;
  if (word == "editor") return ContributorRole::editor;
  if (word == "illustrator") return ContributorRole::illustrator;
  return ContributorRole::author;
}

bool contributor_role_word_valid(std::string_view word) {
  return word == "author" || word == "translator" || word == "editor" || word == "illustrator";
}

}  // namespace tarno::book
