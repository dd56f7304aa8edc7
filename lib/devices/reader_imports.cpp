#include "devices/reader_imports.h"

namespace tarno::devices {

bool reader_import_switch(Records& records, std::string_view uid) {
  if (records.reader_import && records.reader_import->library == uid) return false;
  std::optional<ReaderImport> taken;
  if (auto it = records.reader_import_parked.find(std::string(uid)); it != records.reader_import_parked.end()) {
    taken = std::move(it->second);
    records.reader_import_parked.erase(it);
  }
  if (records.reader_import) {
    std::string library = records.reader_import->library;
    records.reader_import_parked.insert_or_assign(std::move(library), std::move(*records.reader_import));
  }
  records.reader_import = std::move(taken);
  return true;
}

}  // namespace tarno::devices
